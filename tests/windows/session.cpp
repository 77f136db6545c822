// The end-to-end session and the ways a client's life can end, against the
// kernel driver: every proxy reached, notifications on the worker thread,
// the library unloaded by COM, and the driver's statistics back at 0.
#include <string.h>

#include "harness.h"
#include "protocol/protocol.h"
#include "plain_sink.h"

namespace zolwin {

namespace {

// Drives the library as a client would and judges it by the driver's counters, read through a
// separate device handle that keeps working after the library is gone. Session and Fallback share
// RunSession and differ in the device name that must open. The held, killed and busy-exit
// scenarios come in pairs: the parent spawns this program again, the child acquires objects and
// ends in its own way, and the parent judges the exit code and, for held and killed, the change in
// the totals. Comparing totals needs a driver that no other client is using meanwhile. The
// worker's wait reaches the driver late, so pending is polled before it is checked.
template <class I>
void Drop(I*& p) {
  // Null is accepted, so a pointer that a failed call left empty can be dropped like the others.
  if (p) p->Release();
  p = nullptr;
}

// Polls the driver until this process's line satisfies `done` (the worker's
// wait reaches the driver a moment after the advise returns).
template <class F>
ZolProcessStatistics AwaitProcess(Device& device, F done, DWORD pid = GetCurrentProcessId()) {
  ZolProcessStatistics p = device.Process(pid);
  // Up to 100 polls of 20 ms, about two seconds. On timeout the last line read is returned as it
  // is, so the caller has to check the field it waited for.
  for (int i = 0; i < 100 && !done(p); ++i) {
    Sleep(20);
    p = device.Process(pid);
  }
  return p;
}

// Checks `count` notifications starting at index `from`; the list holds everything since the sink
// was created. With from 2 and count 1, only notes[2] is compared. The advise value is left to the
// caller, since two registrations may be served in either order.
void CheckNotes(const std::vector<Sink::Note>& notes, size_t from, size_t count, uint32_t first, uint32_t second,
                const char* what) {
  CHECK(notes.size() >= from + count, "%s: %u notification(s), expected %u", what, unsigned(notes.size() - from),
        unsigned(count));
  // Also bounded by the list's size, so a shortfall is reported above without reading past the
  // end.
  for (size_t i = from; i < notes.size() && i < from + count; ++i) {
    CHECK_EQ(notes[i].first, first, what);
    CHECK_EQ(notes[i].second, second, what);
    // Compares with the calling thread, so this has to run on the thread that made the client's
    // calls.
    CHECK(notes[i].thread != GetCurrentThreadId(), "%s: Notify ran on the client's thread", what);
  }
}

// The whole session through the library; `device` is this process's own
// handle for the statistics.
void RunSession(Device& device) {
  // Taken before the first call into the library, so the totals at the end can be required to
  // equal these.
  const ZolDriverStatistics before = device.Statistics();
  // Without this, the Trace call at the end would reach back to the driver's start instead of
  // covering this session alone.
  device.SkipTrace();

  IPluginManager* manager = nullptr;
  IPluginManager2* manager2 = nullptr;
  CHECK_EQ(CreateManager(IID_IPluginManager, reinterpret_cast<void**>(&manager)), S_OK, "CoCreateInstance by CLSID");
  CLSID byName{};
  CHECK_EQ(CLSIDFromProgID(L"PluginManager.1", &byName), S_OK, "CLSIDFromProgID(PluginManager.1)");
  // The second manager comes by another route and as another interface, so both the ProgID
  // registration and IPluginManager2 are covered.
  CHECK_EQ(
      CoCreateInstance(byName, nullptr, CLSCTX_INPROC_SERVER, IID_IPluginManager2, reinterpret_cast<void**>(&manager2)),
      S_OK, "CoCreateInstance by ProgID");
  if (!manager || !manager2) return;
  const ZolProcessStatistics mine = device.Process();
  Note("this process: callback manager %s (tag 0x%04lX), %lu connections", Hex(mine.callbackManager).c_str(),
       (unsigned long)(mine.callbackManager & 0xFFFF), (unsigned long)mine.connections);
  // The upper bound means the value fits in 16 bits, so the tag printed above is the whole value.
  CHECK(mine.callbackManager != 0 && mine.callbackManager <= 0xFFFF, "no callback manager of its own");
  // One connection is `device`, so a count of 2 or more shows the library opened its own. After
  // the unload the count has to be back at 1.
  CHECK(mine.connections >= 2, "the library holds no handle of its own");

  // Plug-ins, ports, the engine, and the other interfaces through QueryInterface.
  IPlugin *tone = nullptr, *filter = nullptr, *rack = nullptr, *child = nullptr;
  IPluginPort *output = nullptr, *input = nullptr;
  IPluginEngine* engine = nullptr;
  IPluginContainer* container = nullptr;
  IPluginContainer2* container2 = nullptr;
  IPluginParameterSet* parameters = nullptr;
  IPlugin2* tone2 = nullptr;
  IPluginPort2* output2 = nullptr;
  CHECK_EQ(manager->GetPluginByValue(0, &tone), S_OK, "GetPluginByValue(0)");
  CHECK_EQ(manager->GetPluginByValue(1, &filter), S_OK, "GetPluginByValue(1)");
  CHECK_EQ(manager2->GetPluginByValue(2, &rack), S_OK, "IPluginManager2 GetPluginByValue(2)");
  if (!tone || !filter || !rack) return;
  CHECK_EQ(tone->GetPortB(0, &output), S_OK, "GetPortB");
  CHECK_EQ(filter->GetPortA(0, &input), S_OK, "GetPortA");
  CHECK_EQ(filter->GetEngine(&engine), S_OK, "GetEngine");
  CHECK_EQ(rack->QueryInterface(IID_IPluginContainer, reinterpret_cast<void**>(&container)), S_OK,
           "QueryInterface(IPluginContainer)");
  CHECK_EQ(rack->QueryInterface(IID_IPluginContainer2, reinterpret_cast<void**>(&container2)), S_OK,
           "QueryInterface(IPluginContainer2)");
  CHECK_EQ(tone->QueryInterface(IID_IPluginParameterSet, reinterpret_cast<void**>(&parameters)), S_OK,
           "QueryInterface(IPluginParameterSet)");
  CHECK_EQ(tone->QueryInterface(IID_IPlugin2, reinterpret_cast<void**>(&tone2)), S_OK, "QueryInterface(IPlugin2)");
  if (output)
    CHECK_EQ(output->QueryInterface(IID_IPluginPort2, reinterpret_cast<void**>(&output2)), S_OK,
             "QueryInterface(IPluginPort2)");
  // CHECK records a failure and carries on, so this return is what keeps the calls below from
  // using a null pointer.
  if (!output || !input || !engine || !container || !container2 || !parameters || !tone2 || !output2) return;
  CHECK_EQ(container->GetPluginByIndex(1, &child), S_OK, "GetPluginByIndex");
  // Pointer equality: the same driver object has to come back as the proxy already handed out. The
  // call still gives a reference of its own, dropped separately at the end.
  CHECK(child == filter, "the rack's child 1 is not the filter's own proxy");
  uint32_t value = 440;
  CHECK_EQ(parameters->ExchangeValueAtA(1, &value), S_OK, "ExchangeValueAtA");
  // The call swaps: it sends the new value and brings back the one stored before. The first call
  // left 440 in the driver, so sending 880 has to return 440.
  value = 880;
  CHECK_EQ(parameters->ExchangeValueAtA(1, &value), S_OK, "ExchangeValueAtA");
  CHECK_EQ(value, 440, "the value the driver kept");
  CHECK_EQ(tone2->SendValueA(7), S_OK, "IPlugin2 SendValueA");
  WordPair pair = {{1, 2}};
  CHECK_EQ(output2->SendWordPairA(&pair), S_OK, "IPluginPort2 SendWordPairA");

  // Notifications arrive on the worker thread, under each advise's value.
  Sink sink;
  // One sink serves both advises; the values 1 and 2 tell which registration a notification came
  // through. The sink lives on the stack and does not count references, so both must be unadvised
  // before it goes out of scope.
  uint32_t onManager = 0, onTone = 0;
  CHECK_EQ(manager->AdviseSink(&sink, 1, &onManager), S_OK, "manager AdviseSink");
  CHECK_EQ(tone->AdviseSink(&sink, 2, &onTone), S_OK, "tone AdviseSink");
  // A single held wait serves both registrations, which is why pending is expected to be 1 while
  // registrations is 2.
  ZolProcessStatistics listening = AwaitProcess(device, [](const ZolProcessStatistics& p) { return p.pending == 1; });
  CHECK_EQ(listening.registrations, 2, "registrations while advised");
  CHECK_EQ(listening.pending, 1, "the worker's wait held in the driver");
  CHECK_EQ(listening.started, 1, "notifications started");

  CHECK_EQ(engine->Start(), S_OK, "engine Start");
  // Await takes the total since the sink was created, not the number still to come, so the figures
  // below grow: 2, 3, 4, 6.
  std::vector<Sink::Note> notes = sink.Await(2);
  CheckNotes(notes, 0, 2, 1, 0, "engine started");
  // Both registrations hear the start, in no fixed order, so the sum 1 + 2 = 3 is checked instead
  // of each position.
  if (notes.size() >= 2)
    CHECK(notes[0].value + notes[1].value == 3, "engine started: values %lu and %lu, expected 1 and 2",
          (unsigned long)notes[0].value, (unsigned long)notes[1].value);
  CHECK_EQ(output->SendPort(input), S_OK, "SendPort");
  CheckNotes(notes = sink.Await(3), 2, 1, 3, 1, "port connected");
  // Eight letters and a terminator. Only the 8 bytes are exchanged, so the terminator stays in
  // place and strcmp can read the reversed answer.
  char data[9] = "ABCDEFGH";
  DataSelector selector = {{0, 0, 0, 0}};
  CHECK_EQ(tone->ExchangeData(selector, 8, data), S_OK, "ExchangeData");
  CHECK(strcmp(data, "HGFEDCBA") == 0, "ExchangeData answered \"%s\"", data);
  CheckNotes(notes = sink.Await(4), 3, 1, 4, 8, "data exchanged");
  // Heard by the tone's registration alone; had the manager's heard it too, the later total of 6
  // would not hold.
  if (notes.size() >= 4) CHECK_EQ(notes[3].value, 2, "data exchanged: the tone's advise value");

  // Every plug-in listed, each entry an IPlugin (the tone's own proxy for itself).
  const uint8_t chunk[8] = {'A', 'L', 'L', ' ', 0, 0, 0, 0};
  PluginListEntry entries[8] = {};
  // The call moves the cursor past the last entry it filled. Starting at `entries`, four plug-ins
  // leave it at entries + 4, with room for eight.
  PluginListEntry* cursor = entries;
  uint32_t count = 8;
  CHECK_EQ(tone->ListPlugins(chunk, &count, &cursor), S_OK, "ListPlugins");
  CHECK(cursor == entries + 4, "ListPlugins filled %d entries", int(cursor - entries));
  for (int i = 0; i < 4 && cursor == entries + 4; ++i) {
    CHECK_EQ(entries[i].tag, i, "entry tag");
    // The entry stores the pointer as an integer, hence the cast through uintptr_t. It carries a
    // reference that has to be released below, even where it is the tone's own proxy; otherwise
    // the library could not unload.
    IPlugin* listed = reinterpret_cast<IPlugin*>(uintptr_t(entries[i].plugin));
    CHECK(listed != nullptr, "entry %d has no plug-in", i);
    if (i == 0) CHECK(listed == tone, "entry 0 is not the tone's own proxy");
    if (listed) listed->Release();
  }

  CHECK_EQ(engine->Stop(), S_OK, "engine Stop");
  CheckNotes(notes = sink.Await(6), 4, 2, 2, 0, "engine stopped");
  CHECK_EQ(manager->UnadviseSink(onManager), S_OK, "manager UnadviseSink");
  CHECK_EQ(tone->UnadviseSink(onTone), S_OK, "tone UnadviseSink");
  CHECK_EQ(device.Process().registrations, 0, "registrations after UnadviseSink");
  // Done after both unadvises on purpose: connecting the port raised a notification earlier, and
  // the disconnect must not reach the sink now.
  CHECK_EQ(output->SendPort(nullptr), S_OK, "SendPort(null): disconnect");
  // A stray notification would arrive on another thread, so it gets a moment to show up. The
  // expected total is 2 for the start, 1 for the port, 1 for the data and 2 for the stop.
  Sleep(100);
  CHECK_EQ(sink.Count(), 6, "notifications after UnadviseSink");

  // Each pointer obtained above has to be given back: COM unloads a library only when it reports
  // no objects in use, so one reference left over would fail the LibraryLoaded check.
  Drop(child);
  Drop(output2);
  Drop(tone2);
  Drop(parameters);
  Drop(container2);
  Drop(container);
  Drop(engine);
  Drop(input);
  Drop(output);
  Drop(rack);
  Drop(filter);
  Drop(tone);
  Drop(manager2);
  Drop(manager);

  CoFreeUnusedLibraries();
  CHECK(!LibraryLoaded(), "CoFreeUnusedLibraries left zolproxy.dll loaded");
  const ZolProcessStatistics left = device.Process();
  CHECK_EQ(left.references, 0, "references this process holds after the unload");
  CHECK_EQ(left.registrations, 0, "registrations after the unload");
  CHECK_EQ(left.pending, 0, "waits held after the unload");
  CHECK_EQ(left.connections, 1, "handles open after the unload (this client's own)");
  const ZolDriverStatistics after = device.Statistics();
  CHECK_EQ(after.references, before.references, "the driver's references");
  // An unchanged reclaim count shows that the library returned its references itself; the totals
  // alone would also match if the driver had cleaned up after it.
  CHECK_EQ(after.reclaimedReferences, before.reclaimedReferences, "references the driver had to reclaim");
  CHECK_EQ(after.rejected, before.rejected, "requests refused during the session");
  size_t requests = 0;
  for (const ZolTraceRecord& r : device.Trace()) {
    if (r.process != GetCurrentProcessId()) continue;
    ++requests;
    CHECK(r.result != ZOL_TRACE_REFUSED, "refused: %s", RequestName(r.interfaceCode, r.method).c_str());
  }
  Note("%u requests, %u notifications, statistics back at 0", unsigned(requests), unsigned(sink.Count()));
}

}  // namespace

int NoDevice(const std::vector<std::string>&) {
  Com com;
  Device device;
  CHECK(!device.open(), "the driver's device opens: this scenario runs before the driver starts");
  IPluginManager* manager = nullptr;
  // The library loads and is asked for its class, but it has to refuse the class itself when there
  // is no device to talk to.
  CHECK_EQ(CreateManager(IID_IPluginManager, reinterpret_cast<void**>(&manager)), CLASS_E_CLASSNOTAVAILABLE,
           "CoCreateInstance by CLSID without the device");
  // The lookup reads only the registry, so it succeeds without the driver. This is the name
  // without a version; RunSession uses the one ending in ".1".
  CLSID byName{};
  CHECK_EQ(CLSIDFromProgID(L"PluginManager", &byName), S_OK, "CLSIDFromProgID(PluginManager)");
  CHECK(IsEqualCLSID(byName, CLSID_PluginManager), "the ProgID names another class");
  CHECK_EQ(
      CoCreateInstance(byName, nullptr, CLSCTX_INPROC_SERVER, IID_IPluginManager, reinterpret_cast<void**>(&manager)),
      CLASS_E_CLASSNOTAVAILABLE, "CoCreateInstance by ProgID without the device");
  CHECK(manager == nullptr, "a manager without the device");
  HMODULE module = LoadLibraryA("zolproxy.dll");
  CHECK(module != nullptr, "LoadLibrary(zolproxy.dll) without the device: error %lu", GetLastError());
  if (module) {
    using Sync = int32_t(WINAPI*)(void);
    // The cast goes through void* because GetProcAddress returns a generic function pointer of
    // another type.
    auto sync = reinterpret_cast<Sync>(reinterpret_cast<void*>(GetProcAddress(module, "ZOL_SyncWithLibrarian")));
    CHECK(sync != nullptr, "no ZOL_SyncWithLibrarian export");
    if (sync) CHECK_EQ(sync(), 0, "ZOL_SyncWithLibrarian without the device");
    FreeLibrary(module);
  }
  return 0;
}

int Session(const std::vector<std::string>&) {
  Com com;
  Device device;
  CHECK(device.open(), "cannot open the driver's device (error %lu)", GetLastError());
  // The check above only counts the failure; without this return the session would run on an
  // invalid handle.
  if (!device.open()) return 1;
  CHECK(strcmp(device.path(), "\\\\.\\KORZOL\\IDriver") == 0, "opened %s, not the primary name", device.path());
  RunSession(device);
  return 0;
}

int Fallback(const std::vector<std::string>&) {
  HANDLE primary = CreateFileA("\\\\.\\KORZOL\\IDriver", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  CHECK(primary == INVALID_HANDLE_VALUE, "the primary name opens: this scenario needs the fallback driver");
  // Closed at once: RunSession later requires exactly one open connection for this process.
  if (primary != INVALID_HANDLE_VALUE) CloseHandle(primary);
  Com com;
  Device device;
  CHECK(device.open() && strcmp(device.path(), "\\\\.\\korzol") == 0, "the fallback name does not open (error %lu)",
        GetLastError());
  if (!device.open()) return 1;
  RunSession(device);
  return 0;
}

int Refused(const std::vector<std::string>&) {
  Device device;
  CHECK(device.open(), "cannot open the driver's device");
  if (!device.open()) return 1;
  // A request refused only for its handle: AddRef of an object that does not exist.
  uint32_t addRef[4] = {0xC3, 1, 0x50000FFF, zolproto::kKindPlugin};
  zolproto::Layout layout;
  // Shows that the request is well formed, so its refusal below can only be put down to the
  // handle. The parsed layout also supplies the reply size for the cases that use it.
  CHECK(zolproto::ParseRequest(addRef, sizeof addRef, &layout) == zolproto::Reason::kOk, "AddRef's layout");
  uint32_t unknown[3] = {0x99, 0, 0};
  uint32_t shortHeader[1] = {0xC0};
  // The last case sends the same AddRef, whose handle is bad as well, yet expects kBadControlCode:
  // the control code has to be judged before the handle.
  const struct {
    const char* what;
    uint32_t code;
    const void* in;
    uint32_t inSize, outSize;
    zolproto::Reason reason;
  } cases[] = {
      {"unknown interface", zolproto::kControlCode, unknown, sizeof unknown, 8, zolproto::Reason::kUnknownInterface},
      {"short header", zolproto::kControlCode, shortHeader, sizeof shortHeader, 8, zolproto::Reason::kShortHeader},
      {"no such object", zolproto::kControlCode, addRef, sizeof addRef, layout.replySize,
       zolproto::Reason::kBadHeaderHandle},
      {"another control code", 0x77770004u, addRef, sizeof addRef, layout.replySize, zolproto::Reason::kBadControlCode},
  };
  for (const auto& c : cases) {
    const ZolDriverStatistics before = device.Statistics();
    uint8_t out[64];
    // A fill pattern, so that a write to the reply buffer can be noticed afterwards.
    memset(out, 0xEE, sizeof out);
    // A marker value: if it is still 12345 after the call, the count was not written, and the note
    // below says so.
    DWORD returned = 12345;
    // Cleared first so that a nonzero error has to come from this call, and read straight after
    // it, before other calls can replace it.
    SetLastError(0);
    BOOL ok =
        DeviceIoControl(device.handle(), c.code, const_cast<void*>(c.in), c.inSize, out, c.outSize, &returned, nullptr);
    DWORD error = GetLastError();
    // No bytes come back: the buffer stays as it was, and the count is not
    // even written (the library starts it at 0 and reads none of the reply).
    CHECK(!ok, "%s: DeviceIoControl answered TRUE", c.what);
    CHECK(out[0] == 0xEE && out[3] == 0xEE, "%s: the reply buffer was written", c.what);
    CHECK(error != 0, "%s: no error code", c.what);
    const ZolDriverStatistics after = device.Statistics();
    // Exactly one more refusal: the statistics requests on either side must not count as refused
    // themselves.
    CHECK_EQ(after.rejected, before.rejected + 1, c.what);
    CHECK_EQ(after.lastReason, uint32_t(c.reason), c.what);
    Note("%s: FALSE, error %lu, count %s, refused as %s", c.what, error,
         returned == 12345 ? "left unwritten" : std::to_string(returned).c_str(),
         zolproto::ReasonName(zolproto::Reason(after.lastReason)));
  }
  return 0;
}

// ---- a client's life ending with objects still held ----

namespace {

// Objects, ports, an engine and an advise (so the worker's wait is held).
struct Holdings {
  IPluginManager* manager = nullptr;
  IPlugin* plugin = nullptr;
  IPluginPort* port = nullptr;
  IPluginEngine* engine = nullptr;
  Sink sink;
  uint32_t cookie = 0;
};

// Fills the caller's struct in place because the address of its sink is registered with the
// library; a Holdings must not be moved or freed while the advise stands. Each step needs the
// object before it, so a missing manager or plug-in ends it early.
void Hold(Holdings& h) {
  CHECK_EQ(CreateManager(IID_IPluginManager, reinterpret_cast<void**>(&h.manager)), S_OK, "CoCreateInstance");
  if (!h.manager) return;
  CHECK_EQ(h.manager->GetPluginByValue(3, &h.plugin), S_OK, "GetPluginByValue");
  if (!h.plugin) return;
  CHECK_EQ(h.plugin->GetPortA(0, &h.port), S_OK, "GetPortA");
  CHECK_EQ(h.plugin->GetEngine(&h.engine), S_OK, "GetEngine");
  CHECK_EQ(h.plugin->AdviseSink(&h.sink, 5, &h.cookie), S_OK, "AdviseSink");
}

ZolProcessStatistics AwaitHolding(Device& device, DWORD pid) {
  return AwaitProcess(
      device, [](const ZolProcessStatistics& p) { return p.pending == 1; }, pid);
}

// The child's line while it holds everything.
void CheckHolding(const ZolProcessStatistics& p) {
  // At least four: the manager, the plug-in, the port and the engine. It is a lower bound, so
  // references the library may take for itself do not fail it.
  CHECK(p.references >= 4, "the child holds %lu references", (unsigned long)p.references);
  CHECK_EQ(p.registrations, 1, "the child's registrations");
  CHECK_EQ(p.pending, 1, "the child's held wait");
}

// Polls until the driver serves no more processes than `before`: another
// process's line is not shown, only the count.
bool AwaitGone(Device& device, const ZolDriverStatistics& before) {
  // Up to 250 polls of 20 ms, about five seconds. `before` has to be taken after the parent opened
  // its own device, so that the parent is counted in it.
  for (int i = 0; i < 250; ++i) {
    if (device.Statistics().liveProcesses <= before.liveProcesses) return true;
    Sleep(20);
  }
  return false;
}

}  // namespace

int HeldAtExitChild(const std::vector<std::string>&) {
  CoInitialize(nullptr);
  Device device;
  Holdings* h = new Holdings;  // never released: the process ends holding it
  Hold(*h);
  // Also makes sure the worker's wait is in the driver, so that the process really ends with a
  // request outstanding.
  CheckHolding(AwaitHolding(device, GetCurrentProcessId()));
  Note("child %lu exits holding its objects", GetCurrentProcessId());
  // ExitProcess runs the DLLs' detach but no destructors of locals, so nothing is released on the
  // way out. It also bypasses main, so the failures have to be passed as the exit code here.
  ExitProcess(DWORD(Failures()));
}

int HeldAtExit(const std::vector<std::string>&) {
  Device device;
  const ZolDriverStatistics before = device.Statistics();
  HANDLE child = Spawn("held-child");
  CHECK_EQ(Reap(child, 30000, "held-child"), 0, "held-child's failures");
  CHECK(AwaitGone(device, before), "the driver still serves the child after it exited");
  const ZolDriverStatistics after = device.Statistics();
  CHECK_EQ(after.references, before.references, "references left by the child");
  // This separates the scenario from Killed: here the library's detach has to return the
  // references, so the driver must find none to reclaim. Registrations are held to a looser rule,
  // and those the driver reclaimed are only reported below.
  CHECK_EQ(after.reclaimedReferences, before.reclaimedReferences, "references the driver had to reclaim");
  CHECK_EQ(after.pending, before.pending, "waits left by the child");
  CHECK_EQ(after.registrations, before.registrations, "registrations left by the child");
  Note("the child's references came back at detach; %lu registration(s) reclaimed by the driver",
       (unsigned long)(after.reclaimedRegistrations - before.reclaimedRegistrations));
  return 0;
}

int KilledChild(const std::vector<std::string>&) {
  CoInitialize(nullptr);
  Device device;
  Holdings* h = new Holdings;
  Hold(*h);
  CheckHolding(AwaitHolding(device, GetCurrentProcessId()));
  HANDLE ready = NamedEvent("zolwine-killed-ready");
  // Signalled after CheckHolding, so the parent's reading of the totals includes the held wait.
  SetEvent(ready);
  // Longer than the parent's 30 s wait for the event. If nobody kills the child it returns 1,
  // which the parent's check for 7 catches.
  Sleep(60000);  // until killed
  return 1;
}

int Killed(const std::vector<std::string>&) {
  Device device;
  HANDLE ready = NamedEvent("zolwine-killed-ready");
  // Reset before the child is spawned; a signal left from an earlier use of the name would let the
  // parent read the totals too early.
  ResetEvent(ready);
  const ZolDriverStatistics before = device.Statistics();
  HANDLE child = Spawn("killed-child");
  if (!child) return 1;
  CHECK(WaitForSingleObject(ready, 30000) == WAIT_OBJECT_0, "killed-child did not get ready");
  // What the child holds, from the totals (its own line is its own: it checked it).
  const ZolDriverStatistics during = device.Statistics();
  // Only the three fields that CheckHolding reads are filled in, each as the rise in the totals
  // since `before`.
  ZolProcessStatistics holding{};
  holding.references = during.references - before.references;
  holding.registrations = during.registrations - before.registrations;
  holding.pending = during.pending - before.pending;
  CheckHolding(holding);
  // Termination skips DLL detach, so the library gets no chance to give anything back and the
  // cleanup falls to the driver. The 7 tells a kill from the child's own exit codes of 0 or 1.
  TerminateProcess(child, 7);
  CHECK_EQ(Reap(child, 10000, "killed-child"), 7, "killed-child's exit code");
  CHECK(AwaitGone(device, before), "the driver still serves the killed child");
  const ZolDriverStatistics after = device.Statistics();
  CHECK_EQ(after.pending, before.pending, "waits left by the killed child (its IRP was cancelled)");
  CHECK_EQ(after.references, before.references, "references left after the driver reclaimed them");
  // Has to match exactly what the child was seen holding: if the totals rose by 6 references, 6
  // must be reclaimed.
  CHECK_EQ(after.reclaimedReferences - before.reclaimedReferences, holding.references,
           "references the driver reclaimed");
  CHECK_EQ(after.reclaimedRegistrations - before.reclaimedRegistrations, 1, "registrations the driver reclaimed");
  Note("killed child held %lu references and a wait; the driver cancelled the wait and reclaimed everything",
       (unsigned long)holding.references);
  CloseHandle(ready);
  return 0;
}

namespace {

// A Notify that takes its time; the event says it has begun.
class SlowSink final : public zoltest::PlainSink {
 public:
  explicit SlowSink(HANDLE entered) : entered_(entered) {}
  HRESULT STDMETHODCALLTYPE Notify(uint32_t, uint32_t, uint32_t) override {
    // Set before the sleep, so whoever waits on it knows the worker is inside Notify with about
    // two seconds left to run.
    SetEvent(entered_);
    Sleep(2000);
    return S_OK;
  }

 private:
  HANDLE entered_;
};

}  // namespace

// The process ends (ExitProcess, or main returning) while the worker is in
// a client's Notify: the system ends the worker there, and the library's
// detach must not wait for it.
int BusyExitChild(const std::vector<std::string>& arguments) {
  CoInitialize(nullptr);
  HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SlowSink sink(entered);
  IPluginManager* manager = nullptr;
  IPlugin* plugin = nullptr;
  IPluginEngine* engine = nullptr;
  uint32_t cookie = 0;
  CHECK_EQ(CreateManager(IID_IPluginManager, reinterpret_cast<void**>(&manager)), S_OK, "CoCreateInstance");
  if (manager) CHECK_EQ(manager->GetPluginByValue(3, &plugin), S_OK, "GetPluginByValue");
  if (plugin) CHECK_EQ(plugin->GetEngine(&engine), S_OK, "GetEngine");
  if (plugin) CHECK_EQ(plugin->AdviseSink(&sink, 5, &cookie), S_OK, "AdviseSink");
  // Starting the engine is what raises the notification that sends the worker into the slow
  // Notify.
  if (engine) CHECK_EQ(engine->Start(), S_OK, "Start");
  CHECK(WaitForSingleObject(entered, 10000) == WAIT_OBJECT_0, "no Notify began");
  Note("child %lu ends (%s) while the worker is inside Notify", GetCurrentProcessId(),
       arguments.empty() ? "ExitProcess" : arguments[0].c_str());
  // Returns 0 because main adds Failures() itself; the ExitProcess path below does not go through
  // main and has to pass the count on its own.
  if (!arguments.empty() && arguments[0] == "return") return 0;
  ExitProcess(DWORD(Failures()));
}

int BusyExit(const std::vector<std::string>&) {
  for (const char* how : {"exit", "return"}) {
    const DWORD start = GetTickCount();
    HANDLE child = Spawn(std::string("busy-exit-child ") + how);
    CHECK_EQ(Reap(child, 20000, "busy-exit-child"), 0, "busy-exit-child's failures");
    // The time is printed for the reader and not checked; a figure well under 2000 ms shows that
    // the exit did not wait for Notify to finish.
    Note("the child ended (%s) inside a 2 s Notify in %lu ms", how, (unsigned long)(GetTickCount() - start));
  }
  return 0;
}

// FreeLibrary while a proxy still holds an advise: DllMain's detach stops the
// worker under the loader lock and gives everything back. Its time is shown,
// not judged; what is judged is that the process goes on unharmed.
int Unload(const std::vector<std::string>&) {
  Device device;
  // Loaded by hand and asked for its class directly, without COM in between, so this reference is
  // the one that the single FreeLibrary below gives back.
  HMODULE module = LoadLibraryA("zolproxy.dll");
  CHECK(module != nullptr, "LoadLibrary: error %lu", GetLastError());
  if (!module) return 1;
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  IClassFactory* factory = nullptr;
  IPluginManager* manager = nullptr;
  IPlugin* plugin = nullptr;
  Sink sink;
  uint32_t cookie = 0;
  CHECK_EQ(get(CLSID_PluginManager, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK, "DllGetClassObject");
  if (factory) {
    CHECK_EQ(factory->CreateInstance(nullptr, IID_IPluginManager, reinterpret_cast<void**>(&manager)), S_OK,
             "CreateInstance");
    factory->Release();
  }
  if (manager) CHECK_EQ(manager->GetPluginByValue(0, &plugin), S_OK, "GetPluginByValue");
  if (plugin) CHECK_EQ(plugin->AdviseSink(&sink, 1, &cookie), S_OK, "AdviseSink");
  // The unload is meant to happen with a wait outstanding, so the wait has to be in the driver
  // first.
  ZolProcessStatistics holding = AwaitProcess(device, [](const ZolProcessStatistics& p) { return p.pending == 1; });
  CHECK_EQ(holding.pending, 1, "the worker's wait before FreeLibrary");

  const DWORD start = GetTickCount();
  // From here on `manager` and `plugin` point to proxies whose code is unmapped; they must not be
  // called, and that includes Release.
  CHECK(FreeLibrary(module), "FreeLibrary failed");
  const DWORD took = GetTickCount() - start;
  CHECK(!LibraryLoaded(), "zolproxy.dll still loaded after FreeLibrary");
  // The worker finishes leaving after FreeLibrary returned: give it the time
  // it would need to reach unmapped code, then look again.
  Sleep(500);
  // Read through this client's own handle, which does not depend on the library, so the query
  // still works after the unload.
  const ZolProcessStatistics left = device.Process();
  CHECK_EQ(left.references, 0, "references after FreeLibrary");
  CHECK_EQ(left.registrations, 0, "registrations after FreeLibrary");
  CHECK_EQ(left.pending, 0, "waits after FreeLibrary");
  CHECK_EQ(left.connections, 1, "handles after FreeLibrary (this client's own)");
  printf("unload: FreeLibrary with an advise held took %lu ms\n", (unsigned long)took);
  return 0;
}

}  // namespace zolwin
