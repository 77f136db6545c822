// What one client process may learn of another, and how many the driver
// serves: the kernel driver's trace and statistics answer only the caller's
// own records and the totals; the process beyond the driver's limit is
// refused at open, so its CoCreateInstance answers CLASS_E_CLASSNOTAVAILABLE.
#include <stdlib.h>

#include "engine/engine.h"
#include "harness.h"

namespace zolwin {

namespace {

constexpr DWORD kStepMs = 30000;
constexpr int kMaxProcesses = zoldrv::kMaxProcesses;

// A child that sends a recognisable request, checks its own trace holds it,
// and stays until told to go.
constexpr uint32_t kSecret = 0x5EC12E7u;

bool Await(HANDLE event, const char* what) {
  bool ok = WaitForSingleObject(event, kStepMs) == WAIT_OBJECT_0;
  CHECK(ok, "no %s within %lu ms", what, kStepMs);
  return ok;
}

}  // namespace

int PrivateChild(const std::vector<std::string>&) {
  Com com;
  Device device;
  IPluginManager* manager = nullptr;
  IPlugin* plugin = nullptr;
  CHECK_EQ(CreateManager(IID_IPluginManager, reinterpret_cast<void**>(&manager)), S_OK, "CoCreateInstance");
  if (manager) CHECK_EQ(manager->GetPluginByValue(1, &plugin), S_OK, "GetPluginByValue");
  uint32_t secret = kSecret;
  if (plugin) CHECK_EQ(plugin->ExchangeValue(&secret), S_OK, "ExchangeValue");
  bool seen = false;
  for (const ZolTraceRecord& r : device.Trace()) {
    CHECK_EQ(r.process, GetCurrentProcessId(), "a record of another process in this one's trace");
    for (uint32_t at = 0; at + 4 <= sizeof r.request && at + 4 <= r.inSize; at += 4)
      seen = seen || *reinterpret_cast<const uint32_t*>(r.request + at) == kSecret;
  }
  CHECK(seen, "the child's own request is not in its trace");
  SetEvent(NamedEvent("zolwine-private-ready"));
  Await(NamedEvent("zolwine-private-go"), "the parent's go");
  if (plugin) plugin->Release();
  if (manager) manager->Release();
  return 0;
}

// The parent reads the trace and the statistics while the child holds its
// objects: neither shows anything of the child but the totals.
int Private(const std::vector<std::string>&) {
  Device device;
  if (!device.open()) return 1;
  HANDLE ready = NamedEvent("zolwine-private-ready"), go = NamedEvent("zolwine-private-go");
  ResetEvent(ready);
  ResetEvent(go);
  const ZolDriverStatistics before = device.Statistics();
  HANDLE child = Spawn("private-child");
  if (!child) return 1;
  if (Await(ready, "the child's ready")) {
    const DWORD pid = GetProcessId(child);
    const uint32_t sync[3] = {0xC0, 5, 0};  // SyncWithLibrarian: one record of this process's own
    uint32_t reply[2] = {};
    DWORD returned = 0;
    CHECK(device.Raw(sync, sizeof sync, reply, sizeof reply, &returned), "SyncWithLibrarian refused");
    size_t records = 0;
    for (const ZolTraceRecord& r : device.Trace()) {
      ++records;
      CHECK(r.process != pid, "the child's request #%lu is in another process's trace", (unsigned long)r.sequence);
      for (uint32_t at = 0; at + 4 <= sizeof r.request; at += 4)
        CHECK(*reinterpret_cast<const uint32_t*>(r.request + at) != kSecret, "the child's data is readable");
    }
    const ZolDriverStatistics s = device.Statistics();
    CHECK_EQ(s.processCount, 1, "process lines shown");
    CHECK_EQ(s.processes[0].process, GetCurrentProcessId(), "the line shown");
    CHECK(device.Process(pid).process == 0, "the child's line is shown to another process");
    CHECK_EQ(s.liveProcesses - before.liveProcesses, 1, "the child counted among the processes");
    CHECK(s.references > before.references, "the child's references not in the totals");
    CHECK(records >= 1, "this process's own request is not in its trace");
    Note("another process's trace: %u records, its own, none of the child's; statistics: its own line and the totals",
         unsigned(records));
  }
  SetEvent(go);
  CHECK_EQ(Reap(child, kStepMs, "private-child"), 0, "private-child's failures");
  return 0;
}

// `crowd-child N`: opens the device and stays until told to go; N = -1 is
// the one beyond the limit, which finds no device.
int CrowdChild(const std::vector<std::string>& arguments) {
  const int me = arguments.empty() ? 0 : atoi(arguments[0].c_str());
  if (me < 0) {
    // Refused at open. Windows fails the CreateFile, and the library answers
    // as without a driver; Wine does not wait for the driver's answer to an
    // open, so the handle opens but the driver refuses every request on it.
    Com com;
    Device device;
    IPluginManager* manager = nullptr;
    const HRESULT hr = CreateManager(IID_IPluginManager, reinterpret_cast<void**>(&manager));
    CHECK(manager == nullptr, "a manager beyond the limit");
    if (!device.open()) {
      CHECK_EQ(hr, CLASS_E_CLASSNOTAVAILABLE, "CoCreateInstance beyond the limit");
      Note("beyond the limit: no device, CoCreateInstance 0x%08lX", (unsigned long)hr);
    } else {
      const uint32_t request[3] = {0xC0, 4, 0};  // GetManagerHandle
      uint32_t reply[2] = {};
      DWORD returned = 0;
      CHECK(!device.Raw(request, sizeof request, reply, sizeof reply, &returned), "a request beyond the limit served");
      CHECK(FAILED(hr), "CoCreateInstance beyond the limit answered 0x%08lX", (unsigned long)hr);
      Note("beyond the limit: the device opens (Wine), every request refused, CoCreateInstance 0x%08lX",
           (unsigned long)hr);
    }
    if (manager) manager->Release();
    return 0;
  }
  Device device;
  CHECK(device.open(), "crowd child %d cannot open the device (error %lu)", me, GetLastError());
  SetEvent(NamedEvent(("zolwine-crowd-" + std::to_string(me)).c_str()));
  Await(NamedEvent("zolwine-crowd-go"), "the parent's go");
  return 0;
}

// As many processes as the driver serves, this one included; the next is
// refused at open, and once they have gone a new one is served again.
int Crowd(const std::vector<std::string>&) {
  Device device;
  if (!device.open()) return 1;
  HANDLE go = NamedEvent("zolwine-crowd-go");
  ResetEvent(go);
  const uint32_t others = device.Statistics().liveProcesses - 1;  // zero when the suite runs alone
  std::vector<HANDLE> children;
  const int wanted = kMaxProcesses - 1 - int(others);
  for (int i = 0; i < wanted; ++i) {
    HANDLE ready = NamedEvent(("zolwine-crowd-" + std::to_string(i)).c_str());
    ResetEvent(ready);
    HANDLE child = Spawn("crowd-child " + std::to_string(i));
    if (!child) break;
    children.push_back(child);
    const bool up = Await(ready, "a crowd child's open");
    CloseHandle(ready);
    if (!up) break;
  }
  const ZolDriverStatistics full = device.Statistics();
  CHECK_EQ(full.liveProcesses, kMaxProcesses, "processes served at once");
  Note("%u processes connected at once", unsigned(full.liveProcesses));
  CHECK_EQ(Reap(Spawn("crowd-child -1"), kStepMs, "the process beyond the limit"), 0,
           "the process beyond the limit's failures");
  SetEvent(go);
  int failed = 0;
  for (HANDLE child : children) failed += Reap(child, kStepMs, "a crowd child") != 0;
  CHECK_EQ(failed, 0, "crowd children failed");
  // Served again once the crowd has gone.
  for (int i = 0; i < 250 && device.Statistics().liveProcesses > 1 + others; ++i) Sleep(20);
  ResetEvent(go);
  HANDLE ready = NamedEvent("zolwine-crowd-0");
  ResetEvent(ready);
  HANDLE late = Spawn("crowd-child 0");
  CHECK(late && WaitForSingleObject(ready, kStepMs) == WAIT_OBJECT_0, "a process after the crowd is not served");
  SetEvent(go);
  CHECK_EQ(Reap(late, kStepMs, "the process after the crowd"), 0, "the process after the crowd's failures");
  return 0;
}

}  // namespace zolwin
