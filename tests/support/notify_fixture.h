// The notification service against the fake device.
//
// NotifyDriver plays the driver's side: it answers the callback manager's
// acquisition (whatever tag this process was given first, the tag's handle
// names kManagerHandle), gives each registration the id kIdBase + cookie,
// and holds every notification wait until the test delivers a reply or the
// stop request (code 7 method 4) arrives, which fails that manager's held
// waits and every later one until its next start, as the driver does.
//
// NotifyTest is a LibraryTest with that driver installed before attach.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <zolproxy.h>
#include "library_fixture.h"
#include "protocol/protocol.h"

namespace zoltest {

inline constexpr uint32_t kRootHandle = ZOL_ROOT_HANDLE;
inline constexpr uint32_t kTagHandle = 0x0041C0DE;
inline constexpr uint32_t kManagerHandle = 0xCB000001;
inline constexpr uint32_t kIdBase = 0x7700;
inline constexpr uint32_t kTrailerMark = zolproto::kTrailerMagic;
inline constexpr uint32_t kWaitOffer = 0x18000;

// One notification entry: L, cookie, then the data words. L is the data's
// size less 4 unless given.
struct Entry {
  Entry(uint32_t cookie, std::vector<uint32_t> data, std::optional<uint32_t> length = std::nullopt)
      : cookie(cookie), data(std::move(data)), length(length) {}
  uint32_t cookie;
  std::vector<uint32_t> data;
  std::optional<uint32_t> length;
};

// A wait reply: status, entry count, size, the entries, the trailer. Each
// field has the well-formed default and can be spoiled.
struct WaitReply {
  std::vector<Entry> entries;
  uint32_t status = 0;
  std::optional<uint32_t> count;  // default: the number of entries
  std::optional<uint32_t> size;   // default: the data's size
  std::optional<uint16_t> tag;    // default: this process's tag
  uint32_t mark = kTrailerMark;
  Bytes Build() const;
};

bool IsWait(const Request& r);

// Reply bytes delivered as they are.
inline Answer Raw(Bytes bytes) { return {std::move(bytes), false, std::nullopt}; }

class NotifyDriver {
 public:
  explicit NotifyDriver(FakeDevice& device);

  // Consulted before the driver's own answers; nullopt falls through.
  void Override(std::function<std::optional<Answer>(const Request&)> answer);
  // Holds the matching requests too, besides the waits; a test answers them
  // or passes them on to this driver (FakeDevice::PassHeldWhere).
  void HoldAlso(FakeDevice::Match match);

  // Waits until the worker is in the driver with a wait.
  bool WaitForWorker();
  // Answers the pending wait and returns once the worker is back in the
  // driver, its pass over.
  bool Deliver(const WaitReply& reply);
  bool Deliver(Answer answer);
  // Answers the pending wait without waiting for the next one.
  bool Complete(Answer answer);
  bool Complete(const WaitReply& reply) { return Complete(Raw(reply.Build())); }

  // Per manager handle: a stop fails that manager's waits until its next start.
  bool stopped(uint32_t manager = kManagerHandle);

 private:
  std::optional<Answer> Respond(const Request& r);
  bool Holds(const Request& r) { return IsWait(r) && !stopped(r.handle()); }

  FakeDevice& device_;
  std::mutex mutex_;
  std::set<uint32_t> stopped_;
  std::function<std::optional<Answer>(const Request&)> override_;
};

// A callback that records every call, for tests that register directly.
struct SlotCall {
  uint32_t reason;
  uint32_t index;
  void* contextA;
  uint32_t value;
  uint32_t registrationId;
  std::vector<uint8_t> data;  // 8 bytes at the data pointer for notifications
  void* block;
  DWORD thread;
};

class SlotRecorder {
 public:
  static void STDMETHODCALLTYPE Callback(uint32_t reason, CallbackSlot* slot, void* data);
  static std::vector<SlotCall> Calls();
  static std::vector<SlotCall> Calls(uint32_t reason);
  static void Clear();
  // Runs inside the callback, on its thread, after the call is recorded.
  static void OnCall(std::function<void(uint32_t reason, CallbackSlot* slot, void* data)> hook);
};

// A client's sink: records Notify calls, and counts the IUnknown calls the
// library must never make.
class TestSink : public IPluginNotifySink {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Notify(uint32_t first, uint32_t second, uint32_t value) override;

  std::vector<std::vector<uint32_t>> calls();
  int unknownCalls() const { return unknown_; }
  std::function<void(uint32_t first, uint32_t second, uint32_t value)> onNotify;

 private:
  std::mutex mutex_;
  std::vector<std::vector<uint32_t>> calls_;
  std::atomic<int> unknown_{0};
};

class NotifyTest : public LibraryTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The process-wide manager, with a reference the test gives back.
  ICallbackManager* Manager();
  // Registers through the recorder: contextA = tag, value = value.
  uint32_t RegisterRecorded(ICallbackManager* m, void* tag = nullptr, uint32_t value = 0, uint32_t blockSize = 4);
  // The requests of one interface code and method, in order.
  std::vector<Request> SentOf(uint32_t code, uint32_t method);

  NotifyDriver driver{device};
};

}  // namespace zoltest
