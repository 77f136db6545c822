#include "driver_gate.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace zoltest {

namespace {

constexpr char kBehindGate[] = "\\\\.\\ZolGate\\Driver";

uint32_t WordOf(const void* in, uint32_t size, uint32_t offset) {
  uint32_t w = 0;
  if (size >= offset + 4) std::memcpy(&w, static_cast<const uint8_t*>(in) + offset, 4);
  return w;
}

constexpr uint32_t kHeadBytes = 64;

}  // namespace

uint32_t GateRequest::Word(size_t offset) const { return WordOf(head.data(), uint32_t(head.size()), uint32_t(offset)); }

DriverGate::DriverGate(zoldrv::HostDriver& driver) : driver_(driver) {
  driver_.Remove();
  driver_.Install(kBehindGate);
  ZolHostDevice device{this, Open, Control, Close};
  ZolHostInstallDevice(zoldrv::kDevicePath, &device);
}

DriverGate::~DriverGate() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  ZolHostRemoveDevice(zoldrv::kDevicePath);
  driver_.Remove();
  driver_.Install();
}

void DriverGate::On(Match match, Step step, int times, uint32_t ms) {
  std::lock_guard<std::mutex> guard(mutex_);
  rules_.push_back({std::move(match), step, times, ms});
}

void DriverGate::HoldCloseOf(Match match) {
  std::lock_guard<std::mutex> guard(mutex_);
  close_rules_.push_back(std::move(match));
}

// First come, first let go: each hold takes a ticket.
void DriverGate::Hold(std::unique_lock<std::mutex>& lock, int* counter) {
  const bool isClose = counter == &held_closes_;
  uint64_t& taken = isClose ? close_holds_ : holds_;
  uint64_t& let = isClose ? let_closes_ : lets_;
  const uint64_t ticket = taken++;
  ++*counter;
  changed_.notify_all();
  changed_.wait(lock, [&] { return open_ || let > ticket; });
  --*counter;
}

bool DriverGate::AwaitHeld(int n, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return held_ >= n; });
}

bool DriverGate::AwaitHeldCloses(int n, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return held_closes_ >= n; });
}

void DriverGate::Let() {
  std::lock_guard<std::mutex> guard(mutex_);
  ++lets_;
  changed_.notify_all();
}

void DriverGate::LetCloses() {
  std::lock_guard<std::mutex> guard(mutex_);
  let_closes_ = close_holds_ + 1000000;
  changed_.notify_all();
}

int DriverGate::held() {
  std::lock_guard<std::mutex> guard(mutex_);
  return held_;
}

int DriverGate::heldCloses() {
  std::lock_guard<std::mutex> guard(mutex_);
  return held_closes_;
}

std::vector<GateRequest> DriverGate::seen() {
  std::lock_guard<std::mutex> guard(mutex_);
  return seen_;
}

int DriverGate::Open(void* context, const char*, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags,
                     void** connection) {
  auto* self = static_cast<DriverGate*>(context);
  HANDLE driver = CreateFileA(kBehindGate, access, share, nullptr, disposition, flags, nullptr);
  if (driver == INVALID_HANDLE_VALUE) return 0;
  std::lock_guard<std::mutex> guard(self->mutex_);
  *connection = new Connection{++self->serial_, driver};
  return 1;
}

int DriverGate::Control(void* context, void* connection, uint32_t code, const void* in, uint32_t inSize, void* out,
                        uint32_t outSize, uint32_t* bytesReturned) {
  auto* self = static_cast<DriverGate*>(context);
  auto* c = static_cast<Connection*>(connection);
  const auto* bytes = static_cast<const uint8_t*>(in);
  const GateRequest r{c->serial, WordOf(in, inSize, 0), WordOf(in, inSize, 4), WordOf(in, inSize, 8),
                      std::vector<uint8_t>(bytes, bytes + (inSize < kHeadBytes ? inSize : kHeadBytes))};
  Step step = Step::Slow;
  uint32_t ms = 0;
  bool caught = false;
  {
    std::unique_lock<std::mutex> lock(self->mutex_);
    self->seen_.push_back(r);
    for (const Match& m : self->close_rules_)
      if (m(r)) c->holdClose = true;
    for (Rule& rule : self->rules_)
      if (rule.times != 0 && rule.match(r)) {
        if (rule.times > 0) --rule.times;
        step = rule.step;
        ms = rule.ms;
        caught = true;
        break;
      }
    if (caught && step == Step::HoldRequest) self->Hold(lock, &self->held_);
  }
  if (caught && step == Step::Fail) {
    *bytesReturned = 0;
    return 0;
  }
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(c->driver, code, const_cast<void*>(in), inSize, out, outSize, &returned, nullptr);
  *bytesReturned = returned;
  if (caught && step == Step::Slow) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  if (caught && step == Step::HoldReply) {
    std::unique_lock<std::mutex> lock(self->mutex_);
    self->Hold(lock, &self->held_);
  }
  return ok;
}

void DriverGate::Close(void* context, void* connection) {
  auto* self = static_cast<DriverGate*>(context);
  auto* c = static_cast<Connection*>(connection);
  {
    std::unique_lock<std::mutex> lock(self->mutex_);
    if (c->holdClose) self->Hold(lock, &self->held_closes_);
  }
  CloseHandle(c->driver);
  delete c;
}

}  // namespace zoltest
