#include "device.h"

#include <time.h>

#include <chrono>
#include <cstring>

namespace zolbench {

namespace {

// A word past the end of the request reads as 0: with a 12-byte request, offset 12 needs 16 bytes
// and gives 0. The memcpy makes alignment irrelevant.
uint32_t WordAt(const uint8_t* bytes, uint32_t size, uint32_t offset) {
  uint32_t v = 0;
  if (offset + 4 <= size) std::memcpy(&v, bytes + offset, 4);
  return v;
}

int Put(uint8_t* out, uint32_t outSize, uint32_t* returned, uint32_t first, uint32_t second) {
  const uint32_t words[2] = {first, second};
  const uint32_t n = outSize < sizeof words ? outSize : sizeof words;
  std::memcpy(out, words, n);
  *returned = n;
  return 1;
}

constexpr uint32_t kFailed = 0x80004005;  // E_FAIL, the answer to a wait after a stop

}  // namespace

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

Device::Device() {
  device_.Record(false);
  device_.SetQuickAnswer(Answer, this);
}

void Device::Record(bool on) {
  if (on) device_.ClearRecords();
  device_.Record(on);
  if (on) return;
  const std::vector<zoltest::Request> seen = device_.requests();
  if (seen.empty()) return;
  last_request = seen.back().bytes;
  last_reply_size = seen.back().replySize;
}

int Device::Answer(void* context, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                   uint32_t* returned) {
  Device& d = *static_cast<Device*>(context);
  const uint32_t code = WordAt(in, inSize, 0), method = WordAt(in, inSize, 4), handle = WordAt(in, inSize, 8);
  switch (code) {
    case 0xC0:  // driver level: method 4 names the plug-in manager
      return Put(out, outSize, returned, method == 4 ? kManagerHandle : 0, 0);
    case kUnknownCode:
      if (method != 0) return Put(out, outSize, returned, 1, 0);  // counts stay above 0
      if (handle == kRootHandle) return Put(out, outSize, returned, 0, kTagHandle);
      // The root names the tag; the tag (its low word) the callback manager.
      return Put(out, outSize, returned, 0, handle == kRootHandle ? kTagHandle : kCallbackHandle);
    case kManagerCode:
      // GetPluginByValue: the plug-in's handle is the value asked for.
      if (method == 1) return Put(out, outSize, returned, 0, WordAt(in, inSize, 12));
      break;
    case kPluginCode:
      if (method == 10 || method == 11) return Put(out, outSize, returned, 0, kPortHandle);
      break;
    case kCallbackCode:
      switch (method) {
        case 0:
          return Put(out, outSize, returned, 0, 0x7701);  // the registration's id
        case 3:
          return d.Wait(handle, out, outSize, returned);
        case 4: {
          std::lock_guard<std::mutex> lock(d.gate_mutex_);
          d.stopped_ = true;
          d.gate_.notify_all();
          break;
        }
        case 5: {
          std::lock_guard<std::mutex> lock(d.gate_mutex_);
          d.stopped_ = false;
          break;
        }
      }
      return Put(out, outSize, returned, 0, 0);
  }
  std::memset(out, 0, outSize);
  *returned = outSize;
  return 1;
}

// With Pass(4), the blocked worker wakes, notes started_ and takes the first credit. Its next
// three waits find credits and do not block. The fifth finds none and notes ended_, so the
// difference spans the handling of four batches.
int Device::Wait(uint32_t handle, uint8_t* out, uint32_t outSize, uint32_t* returned) {
  if (handle != kReferenceHandle) {
    std::unique_lock<std::mutex> lock(gate_mutex_);
    if (!stopped_ && credits_ == 0) {
      // Both times are read here, on the waiting thread, because the clock is per thread; read in
      // Pass it would give the benchmark thread's time.
      ended_ = ThreadSeconds();
      at_gate_ = true;
      gate_.notify_all();
      gate_.wait(lock, [this] { return credits_ > 0 || stopped_; });
      at_gate_ = false;
      started_ = ThreadSeconds();
    }
    // A stop wins over remaining credits, so a stopped worker gets the failure and no further
    // batch.
    if (stopped_) return Put(out, outSize, returned, kFailed, 0);
    --credits_;
  }
  const uint32_t n = wait_reply_.size() < outSize ? uint32_t(wait_reply_.size()) : outSize;
  std::memcpy(out, wait_reply_.data(), n);
  *returned = n;
  return 1;
}

bool Device::AwaitWorker(int timeoutMs) {
  std::unique_lock<std::mutex> lock(gate_mutex_);
  return gate_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return at_gate_ && credits_ == 0; });
}

double Device::Pass(int waits) {
  std::unique_lock<std::mutex> lock(gate_mutex_);
  credits_ = waits;
  gate_.notify_all();
  // at_gate_ may still be true from before the wake-up, but credits_ is not 0 until the worker has
  // used them, so a positive count cannot return early. A stop ends the wait as well.
  gate_.wait(lock, [this] { return (at_gate_ && credits_ == 0) || stopped_; });
  return ended_ - started_;
}

}  // namespace zolbench
