// The benchmarks' driver: the tests' fake device (tests/support/fake_device.h)
// with a script that answers at once.
//
// Requests of the interface code named by SetFixed get one prepared reply,
// copied as it is: the measured rows pay a load, a compare and a memcpy of
// the reply, nothing else. Everything else (the library's setup requests,
// remote reference counting, registrations) is decoded and answered from a
// short switch, still without locks or records.
//
// Notification waits of the callback manager pass a gate: the benchmark
// opens it for a number of waits, each answered with the prepared wait reply,
// and the gate measures the worker thread's CPU time from the first answered
// wait to the arrival of the one after the last. Waits addressed to
// kReferenceHandle skip the gate: they are the reference loop's.
#pragma once

#include <zolhost/zolhost.h>

#include "protocol/wire.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "fake_device.h"

namespace zolbench {

inline constexpr const char* kDevicePath = zoltest::kDriverPath;
inline constexpr DWORD kControlCode = ZOL_CONTROL_CODE;

// Handles the device gives out, in the object-table style a driver uses.
inline constexpr uint32_t kRootHandle = ZOL_ROOT_HANDLE;  // the library asks it for the callback manager's tag
inline constexpr uint32_t kTagHandle = 0x0041C0DE;
inline constexpr uint16_t kTag = 0xC0DE;
inline constexpr uint32_t kCallbackHandle = 0x00080001;
inline constexpr uint32_t kManagerHandle = 0x00010001;
inline constexpr uint32_t kPluginHandle = 0x00030004;
inline constexpr uint32_t kPortHandle = 0x00040008;
inline constexpr uint32_t kReferenceHandle = 0x00080BEE;

// Interface codes of the requests.
inline constexpr uint32_t kPluginCode = 0xC5;
inline constexpr uint32_t kManagerCode = 0xCB;
inline constexpr uint32_t kUnknownCode = 0xC3;
inline constexpr uint32_t kCallbackCode = 7;

class Device {
 public:
  Device();  // installs itself at kDevicePath
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Requests of this interface code get these reply bytes (up to the size
  // offered); 0 turns it off. Words() lets a benchmark change the reply
  // between calls, e.g. the handle it names.
  void SetFixed(uint32_t interfaceCode, const std::vector<uint32_t>& words) { device_.SetFixed(interfaceCode, words); }
  void ClearFixed() { device_.ClearFixed(); }
  uint32_t* Words() { return device_.FixedWords(); }

  // The reply of every notification wait.
  void SetWaitReply(std::vector<uint8_t> reply) { wait_reply_ = std::move(reply); }
  // Blocks until the worker waits at the closed gate.
  bool AwaitWorker(int timeoutMs = 5000);
  // Lets `waits` waits through and returns once the worker is back at the
  // closed gate: the worker's CPU seconds spent in between.
  double Pass(int waits);

  // The last request seen while recording was on (for the layout checks).
  void Record(bool on);
  std::vector<uint8_t> last_request;
  uint32_t last_reply_size = 0;

 private:
  static int Answer(void* context, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                    uint32_t* returned);
  int Wait(uint32_t handle, uint8_t* out, uint32_t outSize, uint32_t* returned);

  zoltest::FakeDevice device_;
  std::vector<uint8_t> wait_reply_;

  std::mutex gate_mutex_;
  std::condition_variable gate_;
  int credits_ = 0;
  bool at_gate_ = false;
  bool stopped_ = false;
  double started_ = 0, ended_ = 0;
};

// Seconds of CPU time of the calling thread.
double ThreadSeconds();

}  // namespace zolbench
