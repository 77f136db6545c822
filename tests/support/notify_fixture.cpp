/*
 * Plays the driver's half of the notification exchange and records what reaches callbacks and
 * sinks. Two functions are hooked into the fake device: Holds keeps a wait pending while its
 * manager is not stopped, and Respond supplies answers. The stopped set links them: a stop marks
 * the manager and then fails its pending waits, and a start clears the mark. Tests complete a
 * pending wait with the bytes WaitReply builds. The recorder's calls and hook are process-wide, so
 * NotifyTest clears them before and after each test.
 */
#include "notify_fixture.h"

#include <cstring>

#include "notify/callback_manager.h"

namespace zoltest {

namespace {

void Put(Bytes& bytes, uint32_t word) {
  uint8_t b[4];
  std::memcpy(b, &word, 4);
  bytes.insert(bytes.end(), b, b + 4);
}

bool AsksForCallbackManager(const Request& r) {
  // The interface ID occupies bytes 12 to 27, so the size test of 28 keeps memcmp inside the
  // request.
  return r.interfaceCode() == 0xC3 && r.method() == 0 && r.bytes.size() >= 28 &&
         std::memcmp(&r.bytes[12], &IID_ICallbackManager, 16) == 0;
}

}  // namespace

Bytes WaitReply::Build() const {
  Bytes data;
  for (const Entry& e : entries) {
    // Three data words are 12 bytes and give a length of 8. Empty data would wrap to 0xFFFFFFFC
    // unless a length is given.
    Put(data, e.length ? *e.length : static_cast<uint32_t>(e.data.size() * 4) - 4);
    Put(data, e.cookie);
    for (uint32_t w : e.data) Put(data, w);
  }
  Put(data, tag ? *tag : zol::CallbackManagerTag());
  Put(data, mark);
  Put(data, 0);
  Bytes reply;
  Put(reply, status);
  Put(reply, count ? *count : static_cast<uint32_t>(entries.size()));
  // The size covers the entries and the 12-byte trailer but not the three words in front: one
  // entry with three data words gives 20 + 12 = 32, in a reply of 44 bytes.
  Put(reply, size ? *size : static_cast<uint32_t>(data.size()));
  reply.insert(reply.end(), data.begin(), data.end());
  return reply;
}

bool IsWait(const Request& r) { return r.interfaceCode() == 7 && r.method() == 3; }

NotifyDriver::NotifyDriver(FakeDevice& device) : device_(device) {
  device_.SetResponder([this](const Request& r) { return Respond(r); });
  device_.HoldWhen([this](const Request& r) { return Holds(r); });
}

bool NotifyDriver::stopped(uint32_t manager) {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_.count(manager) != 0;
}

void NotifyDriver::HoldAlso(FakeDevice::Match match) {
  device_.HoldWhen([this, match](const Request& r) { return Holds(r) || (match && match(r)); });
}

void NotifyDriver::Override(std::function<std::optional<Answer>(const Request&)> answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  override_ = std::move(answer);
}

std::optional<Answer> NotifyDriver::Respond(const Request& r) {
  // The override is copied under the lock and called outside it, because mutex_ is not recursive
  // and an override may itself call stopped or Override.
  std::function<std::optional<Answer>(const Request&)> answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    answer = override_;
  }
  if (answer)
    if (auto a = answer(r)) return a;
  if (AsksForCallbackManager(r)) return Answer::Words({0, r.handle() == kRootHandle ? kTagHandle : kManagerHandle});
  if (r.interfaceCode() == 0xC3 && r.method() != 0) return Answer::Words({1, 0});  // counts stay above 0
  if (r.interfaceCode() != 7) return std::nullopt;
  switch (r.method()) {
    case 0: {
      // The cookie lies behind the variable block, so its offset moves with the block size: a
      // 4-byte block puts it at byte 40, and cookie 3 is answered with 0x7703.
      uint32_t blockSize = r.Word(28);
      return Answer::Words({0, kIdBase + r.Word(36 + blockSize)});
    }
    case 3:  // a wait after the stop
      return Answer::Words({static_cast<uint32_t>(E_FAIL), 0, 0});
    case 4: {
      {
        // The mark must come before the draining below: from here on Holds rejects this manager's
        // waits, so a late one gets the failure of case 3 and is not left pending. The lock ends
        // before the device is used because Holds takes it too.
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_.insert(r.handle());
      }
      const uint32_t manager = r.handle();
      auto waitOf = [manager](const Request& w) { return IsWait(w) && w.handle() == manager; };
      while (device_.HeldCount(waitOf) > 0)
        device_.CompleteHeldWhere(waitOf, Answer::Words({static_cast<uint32_t>(E_FAIL), 0, 0}));
      return Answer::Words({0, 0});
    }
    case 5: {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_.erase(r.handle());
      return Answer::Words({0, 0});
    }
    default:
      return std::nullopt;
  }
}

bool NotifyDriver::WaitForWorker() { return device_.WaitForHeld(1); }

bool NotifyDriver::Deliver(const WaitReply& reply) { return Deliver(Raw(reply.Build())); }

bool NotifyDriver::Deliver(Answer answer) { return Complete(std::move(answer)) && device_.WaitForHeld(1); }

bool NotifyDriver::Complete(Answer answer) {
  // When no request comes to be held, the answer is dropped and Deliver returns false without
  // waiting a second time.
  if (!device_.WaitForHeld(1)) return false;
  device_.CompleteHeld(std::move(answer));
  return true;
}

namespace {

std::mutex recorder_mutex;
std::vector<SlotCall> recorded;
std::function<void(uint32_t, CallbackSlot*, void*)> recorder_hook;

}  // namespace

void STDMETHODCALLTYPE SlotRecorder::Callback(uint32_t reason, CallbackSlot* slot, void* data) {
  SlotCall call{reason, slot->index, slot->contextA,      slot->value, slot->registrationId,
                {},     slot->block, GetCurrentThreadId()};
  // A notification's data must point to at least 8 bytes. For other reasons the pointer is not
  // read and the recorded data stays empty.
  if (reason == ReasonNotify) call.data.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + 8);
  std::function<void(uint32_t, CallbackSlot*, void*)> hook;
  {
    // Recording first lets a hook find its own call in Calls. The hook is copied here and run
    // after the lock is released, so it can use the recorder without deadlock.
    std::lock_guard<std::mutex> lock(recorder_mutex);
    recorded.push_back(std::move(call));
    hook = recorder_hook;
  }
  if (hook) hook(reason, slot, data);
}

std::vector<SlotCall> SlotRecorder::Calls() {
  std::lock_guard<std::mutex> lock(recorder_mutex);
  return recorded;
}

std::vector<SlotCall> SlotRecorder::Calls(uint32_t reason) {
  std::vector<SlotCall> out;
  // Calls returns a copy, so moving elements out of it leaves the recorded list intact.
  for (SlotCall& c : Calls())
    if (c.reason == reason) out.push_back(std::move(c));
  return out;
}

void SlotRecorder::Clear() {
  std::lock_guard<std::mutex> lock(recorder_mutex);
  recorded.clear();
  recorder_hook = nullptr;
}

void SlotRecorder::OnCall(std::function<void(uint32_t, CallbackSlot*, void*)> hook) {
  std::lock_guard<std::mutex> lock(recorder_mutex);
  recorder_hook = std::move(hook);
}

HRESULT TestSink::QueryInterface(REFIID, void** ppv) {
  ++unknown_;
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The returned count is constant because the test owns the sink; the call only leaves its mark in
// unknown_.
ULONG TestSink::AddRef() { return ++unknown_, 1; }
ULONG TestSink::Release() { return ++unknown_, 1; }

HRESULT TestSink::Notify(uint32_t first, uint32_t second, uint32_t value) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({first, second, value});
  }
  // Runs without the lock, so the handler may call calls().
  if (onNotify) onNotify(first, second, value);
  return S_OK;
}

std::vector<std::vector<uint32_t>> TestSink::calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void NotifyTest::SetUp() {
  SlotRecorder::Clear();
  LibraryTest::SetUp();
}

// A test that leaves a worker in the driver would leave it to the next one.
void NotifyTest::TearDown() {
  // Detach has to run before the counts are checked, and the recorder is cleared last so that
  // calls made during detach do not reach the next test.
  LibraryTest::TearDown();
  EXPECT_EQ(zol::RunningManagerCount(), 0);
  EXPECT_EQ(device.HeldCount(), 0);
  SlotRecorder::Clear();
}

ICallbackManager* NotifyTest::Manager() {
  ICallbackManager* m = nullptr;
  EXPECT_EQ(zol::GetCallbackManager(&m), S_OK);
  return m;
}

uint32_t NotifyTest::RegisterRecorded(ICallbackManager* m, void* tag, uint32_t value, uint32_t blockSize) {
  uint32_t cookie = 0;
  EXPECT_EQ(m->Register(0x0B1E, tag, 0, value, &cookie, &IID_IPlugin, SlotRecorder::Callback, blockSize), S_OK);
  return cookie;
}

std::vector<Request> NotifyTest::SentOf(uint32_t code, uint32_t method) {
  std::vector<Request> out;
  for (Request& r : device.requests())
    if (r.interfaceCode() == code && r.method() == method) out.push_back(std::move(r));
  return out;
}

}  // namespace zoltest
