// A scripted, recording stand-in for the driver's device, installed through
// the host layer's device interface. Tests see every open and every request,
// and script the replies: queued answers first, then a responder function,
// then a default (a zero-filled reply of the size offered: status S_OK).
// Requests a test marks as held (the driver's long wait) block inside
// DeviceIoControl until the test completes them.
//
// The benchmarks drive the same device through two paths that take no lock
// and copy nothing while recording is off: a prepared reply for one
// interface code, and a plain answer function for everything else.
#pragma once

#include <zolhost/zolhost.h>

#include "protocol/wire.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zoltest {

inline constexpr char kDriverPath[] = ZOL_DEVICE_PATH;
inline constexpr char kFallbackPath[] = ZOL_FALLBACK_DEVICE_PATH;

using Bytes = std::vector<uint8_t>;

Bytes WordBytes(std::initializer_list<uint32_t> words);
uint32_t WordAt(const Bytes& bytes, size_t offset);

struct OpenCall {
  std::string path;
  uint32_t access, share, disposition, flags;
};

struct Request {
  int connection;  // 1 for the first accepted open of this device, 2 for the next ...
  uint32_t code;   // the control code
  Bytes bytes;
  uint32_t replySize;  // bytes offered for the reply

  uint32_t Word(size_t offset) const { return WordAt(bytes, offset); }
  uint32_t interfaceCode() const { return Word(0); }
  uint32_t method() const { return Word(4); }
  uint32_t handle() const { return Word(8); }
};

struct Answer {
  Bytes bytes;                       // copied into the reply, up to its size
  bool fail = false;                 // DeviceIoControl answers FALSE
  std::optional<uint32_t> returned;  // bytes reported; default: what was copied

  static Answer Words(std::initializer_list<uint32_t> words) { return {WordBytes(words), false, std::nullopt}; }
  static Answer Failed() { return {{}, true, 0}; }
  static Answer Short(Bytes bytes, uint32_t returned) { return {std::move(bytes), false, returned}; }
};

class FakeDevice {
 public:
  explicit FakeDevice(std::string path = kDriverPath);
  ~FakeDevice();
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;

  // The benchmarks' paths, tried in this order before any script. Requests
  // of the fixed interface code get the prepared reply bytes (up to the size
  // offered); code 0 turns it off. FixedWords() changes the reply in place
  // between calls.
  void SetFixed(uint32_t interfaceCode, const std::vector<uint32_t>& words);
  void ClearFixed() { fixed_code_.store(0, std::memory_order_relaxed); }
  uint32_t* FixedWords() { return fixed_; }
  // Answers every other request when set: DeviceIoControl's result.
  using QuickAnswer = int (*)(void* context, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                              uint32_t* returned);
  void SetQuickAnswer(QuickAnswer answer, void* context);
  // Whether requests are recorded (on unless turned off).
  void Record(bool on) { recording_.store(on, std::memory_order_relaxed); }

  // Scripting.
  void Queue(Answer answer);
  void QueueWords(std::initializer_list<uint32_t> words) { Queue(Answer::Words(words)); }
  void SetResponder(std::function<std::optional<Answer>(const Request&)> responder);
  void RefuseOpens(bool refuse);

  // Requests matching the predicate are held: DeviceIoControl blocks until
  // CompleteHeld answers the oldest held request.
  void HoldWhen(std::function<bool(const Request&)> predicate);
  bool WaitForHeld(int count = 1, int timeoutMs = 5000);  // until that many requests are held
  void CompleteHeld(Answer answer);
  int HeldCount();
  // The same for the held requests that match: wait for one, answer the
  // oldest, or let the oldest go on to the usual answers (queue, responder).
  using Match = std::function<bool(const Request&)>;
  bool WaitForHeldWhere(const Match& match, int timeoutMs = 5000);
  void CompleteHeldWhere(const Match& match, Answer answer);
  void PassHeldWhere(const Match& match);
  int HeldCount(const Match& match);

  // The next n opens block inside CreateFileA until ReleaseOpen decides the
  // oldest held one (accepted, or refused as a missing device would be).
  void HoldOpens(int n);
  bool WaitForHeldOpens(int count = 1, int timeoutMs = 5000);
  void ReleaseOpen(bool accept);

  // Records.
  std::vector<Request> requests();
  std::vector<OpenCall> opens();
  int closes();
  int openConnections();
  void ClearRecords();
  // Waits until at least n requests have been seen.
  bool WaitForRequests(size_t n, int timeoutMs = 5000);
  // Waits until exactly n connections are open (a thread closing its own).
  bool WaitForOpenConnections(int n, int timeoutMs = 5000);

 private:
  struct Held {
    Request request;
    std::optional<Answer> answer;
    bool pass = false;
  };
  Held* OldestHeld(const Match& match);  // mutex held; taken out of the queue
  static int Open(void* context, const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                  uint32_t flags, void** connection);
  static int Control(void* context, void* connection, uint32_t code, const void* in, uint32_t inSize, void* out,
                     uint32_t outSize, uint32_t* bytesReturned);
  static void Close(void* context, void* connection);
  static int Unfixed(void* context, void* connection, uint32_t code, const void* in, uint32_t inSize, void* out,
                     uint32_t outSize, uint32_t* bytesReturned);
  int Recorded(void* connection, uint32_t code, const uint8_t* in, uint32_t inSize, void* out, uint32_t outSize,
               uint32_t* bytesReturned);
  Answer Decide(const Request& request, std::unique_lock<std::mutex>& lock);
  void Note(const Request& request);

  std::atomic<uint32_t> fixed_code_{0};
  uint32_t fixed_size_ = 0;
  uint32_t fixed_[1024] = {};
  QuickAnswer quick_ = nullptr;
  void* quick_context_ = nullptr;
  std::atomic<bool> recording_{true};

  std::string path_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Answer> queued_;
  std::function<std::optional<Answer>(const Request&)> responder_;
  std::function<bool(const Request&)> hold_;
  std::deque<Held*> held_;
  int hold_opens_ = 0;
  std::deque<std::optional<bool>*> held_opens_;
  std::vector<Request> requests_;
  std::vector<OpenCall> opens_;
  bool refuse_ = false;
  int serial_ = 0;
  int closes_ = 0;
  int open_ = 0;
};

}  // namespace zoltest
