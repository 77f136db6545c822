#include "fake_device.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace zoltest {

Bytes WordBytes(std::initializer_list<uint32_t> words) {
  Bytes bytes(words.size() * 4);
  size_t at = 0;
  // Words are stored in host byte order. For {1, 2} the second word lands at offset 4 of 8 bytes.
  for (uint32_t w : words) std::memcpy(&bytes[at], &w, 4), at += 4;
  return bytes;
}

uint32_t WordAt(const Bytes& bytes, size_t offset) {
  uint32_t w = 0;
  // A word that doesn't fit entirely reads as 0: with 6 bytes, offset 4 gives 0 although two bytes
  // remain there.
  if (offset + 4 <= bytes.size()) std::memcpy(&w, &bytes[offset], 4);
  return w;
}

FakeDevice::FakeDevice(std::string path) : path_(std::move(path)) {
  // Passing this as the context lets the static callbacks find their object again.
  ZolHostDevice device{this, &FakeDevice::Open, &FakeDevice::Control, &FakeDevice::Close};
  ZolHostInstallDevice(path_.c_str(), &device);
}

FakeDevice::~FakeDevice() {
  ZolHostRemoveDevice(path_.c_str());
  // Release anything still held so no thread stays blocked on a dead device.
  std::unique_lock<std::mutex> lock(mutex_);
  hold_ = nullptr;
  for (Held* h : held_) h->answer = Answer::Failed();
  held_.clear();
  for (std::optional<bool>* o : held_opens_) *o = false;
  held_opens_.clear();
  changed_.notify_all();
}

void FakeDevice::SetFixed(uint32_t interfaceCode, const std::vector<uint32_t>& words) {
  fixed_size_ = static_cast<uint32_t>(std::min(words.size(), sizeof fixed_ / 4) * 4);
  std::memcpy(fixed_, words.data(), fixed_size_);
  fixed_code_.store(interfaceCode, std::memory_order_relaxed);
}

void FakeDevice::SetQuickAnswer(QuickAnswer answer, void* context) {
  quick_context_ = context;
  quick_ = answer;
}

void FakeDevice::Note(const Request& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(request);
  changed_.notify_all();
}

// Answers are used in order, one per request that reaches the queue, whatever its code.
void FakeDevice::Queue(Answer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_.push_back(std::move(answer));
}

void FakeDevice::SetResponder(std::function<std::optional<Answer>(const Request&)> responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responder_ = std::move(responder);
}

void FakeDevice::RefuseOpens(bool refuse) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuse_ = refuse;
}

// The predicate is tested once, as a request arrives, so changing it doesn't free requests already
// held. It runs under mutex_ and must not call this object's locking methods, or it deadlocks.
void FakeDevice::HoldWhen(std::function<bool(const Request&)> predicate) {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_ = std::move(predicate);
}

bool FakeDevice::WaitForHeld(int count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return static_cast<int>(held_.size()) >= count; });
}

void FakeDevice::CompleteHeld(Answer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With nothing held the answer is dropped, not kept for the next request.
  if (held_.empty()) return;
  held_.front()->answer = std::move(answer);
  held_.pop_front();
  changed_.notify_all();
}

int FakeDevice::HeldCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(held_.size());
}

FakeDevice::Held* FakeDevice::OldestHeld(const Match& match) {
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (!match((*it)->request)) continue;
    Held* h = *it;
    // Once erased, the entry can't be reached through held_, so the caller must set answer or pass
    // before unlocking, or its thread keeps waiting.
    held_.erase(it);
    return h;
  }
  return nullptr;
}

bool FakeDevice::WaitForHeldWhere(const Match& match, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (Held* h : held_)
      if (match(h->request)) return true;
    return false;
  });
}

void FakeDevice::CompleteHeldWhere(const Match& match, Answer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Held* h = OldestHeld(match)) h->answer = std::move(answer);
  changed_.notify_all();
}

void FakeDevice::PassHeldWhere(const Match& match) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The blocked thread wakes in Decide and falls through to the queue and responder.
  if (Held* h = OldestHeld(match)) h->pass = true;
  changed_.notify_all();
}

int FakeDevice::HeldCount(const Match& match) {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (Held* h : held_) n += match(h->request) ? 1 : 0;
  return n;
}

void FakeDevice::HoldOpens(int n) {
  // Replaces the remaining count rather than adding to it; opens already waiting stay held.
  std::lock_guard<std::mutex> lock(mutex_);
  hold_opens_ = n;
}

bool FakeDevice::WaitForHeldOpens(int count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return static_cast<int>(held_opens_.size()) >= count; });
}

void FakeDevice::ReleaseOpen(bool accept) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (held_opens_.empty()) return;
  *held_opens_.front() = accept;
  held_opens_.pop_front();
  changed_.notify_all();
}

std::vector<Request> FakeDevice::requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<OpenCall> FakeDevice::opens() {
  std::lock_guard<std::mutex> lock(mutex_);
  return opens_;
}

int FakeDevice::closes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closes_;
}

int FakeDevice::openConnections() {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

// open_ and serial_ are kept, so live connections still count and numbering continues.
// WaitForRequests counts from zero again.
void FakeDevice::ClearRecords() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
  opens_.clear();
  closes_ = 0;
}

bool FakeDevice::WaitForRequests(size_t n, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= n; });
}

bool FakeDevice::WaitForOpenConnections(int n, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return open_ == n; });
}

int FakeDevice::Open(void* context, const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                     uint32_t flags, void** connection) {
  auto* self = static_cast<FakeDevice*>(context);
  std::unique_lock<std::mutex> lock(self->mutex_);
  if (self->recording_.load(std::memory_order_relaxed))
    self->opens_.push_back({path, access, share, disposition, flags});
  if (self->hold_opens_ > 0) {
    --self->hold_opens_;
    std::optional<bool> accept;
    self->held_opens_.push_back(&accept);
    self->changed_.notify_all();
    self->changed_.wait(lock, [&] { return accept.has_value(); });
    if (!*accept) return 0;
  }
  if (self->refuse_) return 0;
  *connection = reinterpret_cast<void*>(static_cast<uintptr_t>(++self->serial_));
  ++self->open_;
  return 1;
}

void FakeDevice::Close(void* context, void*) {
  auto* self = static_cast<FakeDevice*>(context);
  std::lock_guard<std::mutex> lock(self->mutex_);
  ++self->closes_;
  --self->open_;
  self->changed_.notify_all();
}

Answer FakeDevice::Decide(const Request& request, std::unique_lock<std::mutex>& lock) {
  if (hold_ && hold_(request)) {
    Held held{request, std::nullopt};
    held_.push_back(&held);
    changed_.notify_all();
    // Waiting releases mutex_, so tests can complete this request and other calls can proceed.
    changed_.wait(lock, [&] { return held.answer.has_value() || held.pass; });
    if (held.answer) return std::move(*held.answer);
  }
  if (!queued_.empty()) {
    Answer a = std::move(queued_.front());
    queued_.pop_front();
    return a;
  }
  if (responder_) {
    // Copied because SetResponder may replace it while the lock is released. Running unlocked lets
    // the responder call this object's methods.
    auto responder = responder_;
    lock.unlock();
    std::optional<Answer> a = responder(request);
    lock.lock();
    // An empty result means the responder declines, leaving the default reply.
    if (a) return std::move(*a);
  }
  return Answer{Bytes(request.replySize, 0), false, std::nullopt};
}

// The fixed reply stays a small function of its own, the rest a call with
// the same arguments: the scripted path's locks and copies would otherwise
// cost every fixed reply their frame.
int FakeDevice::Control(void* context, void* connection, uint32_t code, const void* in, uint32_t inSize, void* out,
                        uint32_t outSize, uint32_t* bytesReturned) {
  auto* self = static_cast<FakeDevice*>(context);
  const uint32_t fixed = self->fixed_code_.load(std::memory_order_relaxed);
  if (fixed && inSize >= 4 && !self->recording_.load(std::memory_order_relaxed)) {
    uint32_t interfaceCode;
    std::memcpy(&interfaceCode, in, 4);
    if (interfaceCode == fixed) {
      const uint32_t n = self->fixed_size_ < outSize ? self->fixed_size_ : outSize;
      std::memcpy(out, self->fixed_, n);
      *bytesReturned = n;
      return 1;
    }
  }
  return Unfixed(context, connection, code, in, inSize, out, outSize, bytesReturned);
}

__attribute__((noinline)) int FakeDevice::Unfixed(void* context, void* connection, uint32_t code, const void* in,
                                                  uint32_t inSize, void* out, uint32_t outSize,
                                                  uint32_t* bytesReturned) {
  auto* self = static_cast<FakeDevice*>(context);
  if (self->quick_ && !self->recording_.load(std::memory_order_relaxed))
    return self->quick_(self->quick_context_, static_cast<const uint8_t*>(in), inSize, static_cast<uint8_t*>(out),
                        outSize, bytesReturned);
  return self->Recorded(connection, code, static_cast<const uint8_t*>(in), inSize, out, outSize, bytesReturned);
}

__attribute__((noinline)) int FakeDevice::Recorded(void* connection, uint32_t code, const uint8_t* in, uint32_t inSize,
                                                   void* out, uint32_t outSize, uint32_t* bytesReturned) {
  const bool recording = recording_.load(std::memory_order_relaxed);
  Request request{static_cast<int>(reinterpret_cast<uintptr_t>(connection)), code, Bytes(in, in + inSize), outSize};
  const uint32_t fixed = fixed_code_.load(std::memory_order_relaxed);
  if (fixed && request.interfaceCode() == fixed) {
    if (recording) Note(request);
    const uint32_t n = fixed_size_ < outSize ? fixed_size_ : outSize;
    std::memcpy(out, fixed_, n);
    if (bytesReturned) *bytesReturned = n;
    return 1;
  }
  if (quick_) {
    if (recording) Note(request);
    return quick_(quick_context_, in, inSize, static_cast<uint8_t*>(out), outSize, bytesReturned);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (recording) requests_.push_back(request);
  changed_.notify_all();
  Answer a = Decide(request, lock);
  uint32_t copied = static_cast<uint32_t>(a.bytes.size() < outSize ? a.bytes.size() : outSize);
  if (copied && out) std::memcpy(out, a.bytes.data(), copied);
  if (bytesReturned) *bytesReturned = a.returned ? *a.returned : copied;
  return a.fail ? 0 : 1;
}

}  // namespace zoltest
