// Two client processes at once on one driver. Both listen on the same
// plug-in; each sends messages to its own registration, one exchanges data
// (which both hear, each under its own cookie), and then one leaves: its
// stop must not end the other's wait.
#include <stdlib.h>

#include "harness.h"

namespace zolwin {

namespace {

constexpr uint32_t kEventDataExchanged = 4, kEventMessage = 5;
constexpr DWORD kStepMs = 20000;

std::string EventName(int peer, const char* step) { return "zolwine-peer" + std::to_string(peer) + "-" + step; }

// Where each peer tells the parent its callback manager: a process sees only
// its own line of the driver's statistics.
uint32_t* SharedManagers() {
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, "zolwine-peers-managers");
  return mapping ? static_cast<uint32_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 8)) : nullptr;
}

bool Await(HANDLE event, const char* what) {
  bool ok = WaitForSingleObject(event, kStepMs) == WAIT_OBJECT_0;
  CHECK(ok, "no %s within %lu ms", what, kStepMs);
  return ok;
}

}  // namespace

// `peer N`: N is 0 or 1. Steps are driven by the parent's named events.
int Peer(const std::vector<std::string>& arguments) {
  const int me = arguments.empty() ? 0 : atoi(arguments[0].c_str());
  const uint32_t value = 10 + me, message = 100 + me;
  Com com;
  Device device;
  HANDLE ready = NamedEvent(EventName(me, "ready").c_str());
  HANDLE go = NamedEvent("zolwine-peers-go");
  HANDLE left = NamedEvent("zolwine-peer0-left");

  IPluginManager* manager = nullptr;
  IPlugin* filter = nullptr;
  IPlugin2* filter2 = nullptr;
  CHECK_EQ(CreateManager(IID_IPluginManager, reinterpret_cast<void**>(&manager)), S_OK, "CoCreateInstance");
  if (manager) CHECK_EQ(manager->GetPluginByValue(1, &filter), S_OK, "GetPluginByValue");
  if (filter) CHECK_EQ(filter->QueryInterface(IID_IPlugin2, reinterpret_cast<void**>(&filter2)), S_OK, "IPlugin2");
  if (!filter2) return 1;
  Sink sink;
  uint32_t cookie = 0;
  CHECK_EQ(filter->AdviseSink(&sink, value, &cookie), S_OK, "AdviseSink");
  // Its worker waits a moment after the advise returned.
  ZolProcessStatistics mine = device.Process();
  for (int i = 0; i < 100 && mine.pending != 1; ++i) {
    Sleep(20);
    mine = device.Process();
  }
  CHECK_EQ(mine.pending, 1, "the peer's held wait");
  Note("peer %d: process %lu, tag 0x%04lX", me, GetCurrentProcessId(), (unsigned long)(mine.callbackManager & 0xFFFF));
  if (uint32_t* managers = SharedManagers()) managers[me] = mine.callbackManager;
  SetEvent(ready);

  // Step 1: two messages to its own registration; peer 0 also exchanges data.
  if (!Await(go, "go")) return 1;
  CHECK_EQ(filter2->SendToRegistration(cookie, message), S_OK, "SendToRegistration");
  CHECK_EQ(filter2->SendToRegistration(cookie, message), S_OK, "SendToRegistration");
  if (me == 0) {
    char data[4] = {1, 2, 3, 4};
    DataSelector selector = {{0, 0, 0, 0}};
    CHECK_EQ(filter->ExchangeData(selector, 4, data), S_OK, "ExchangeData");
  }
  // Its two messages and the one exchange, and nothing of the other's.
  std::vector<Sink::Note> notes = sink.Await(3);
  Sleep(300);
  notes = sink.Notes();
  int messages = 0, exchanges = 0;
  for (const Sink::Note& n : notes) {
    CHECK_EQ(n.value, value, "a notification under another process's cookie");
    if (n.first == kEventMessage) {
      CHECK_EQ(n.second, message, "a message of the other process");
      ++messages;
    } else if (n.first == kEventDataExchanged) {
      ++exchanges;
    } else {
      Fail(__FILE__, __LINE__, "unexpected event %lu", (unsigned long)n.first);
    }
  }
  CHECK_EQ(messages, 2, "own messages received");
  CHECK_EQ(exchanges, 1, "data exchanges heard");
  Note("peer %d: %d messages, %d exchange, %u in all", me, messages, exchanges, unsigned(notes.size()));

  if (me == 0) {
    // Leaves: its stop and its unload must leave peer 1 waiting.
    CHECK_EQ(filter->UnadviseSink(cookie), S_OK, "UnadviseSink");
    filter2->Release();
    filter->Release();
    manager->Release();
    CoFreeUnusedLibraries();
    CHECK(!LibraryLoaded(), "zolproxy.dll still loaded");
    SetEvent(left);
    return 0;
  }
  // Peer 1: still listening after peer 0's stop.
  if (!Await(left, "peer 0's leaving")) return 1;
  // The worker waits again after each delivery: give it a moment.
  ZolProcessStatistics after = device.Process();
  for (int i = 0; i < 100 && after.pending != 1; ++i) {
    Sleep(20);
    after = device.Process();
  }
  CHECK_EQ(after.pending, 1, "peer 1's wait after peer 0 stopped");
  CHECK_EQ(after.started, 1, "peer 1's notifications after peer 0 stopped");
  CHECK_EQ(filter2->SendToRegistration(cookie, message + 10), S_OK, "SendToRegistration");
  notes = sink.Await(notes.size() + 1);
  CHECK(!notes.empty() && notes.back().first == kEventMessage && notes.back().second == message + 10,
        "peer 1 heard nothing after peer 0 left");
  CHECK_EQ(filter->UnadviseSink(cookie), S_OK, "UnadviseSink");
  filter2->Release();
  filter->Release();
  manager->Release();
  return 0;
}

int Peers(const std::vector<std::string>&) {
  Device device;
  HANDLE go = NamedEvent("zolwine-peers-go");
  HANDLE left = NamedEvent("zolwine-peer0-left");
  uint32_t* managers = SharedManagers();
  if (managers) managers[0] = managers[1] = 0;
  const ZolDriverStatistics before = device.Statistics();
  HANDLE ready[2], children[2];
  ResetEvent(go);
  ResetEvent(left);
  for (int i = 0; i < 2; ++i) {
    ready[i] = NamedEvent(EventName(i, "ready").c_str());
    ResetEvent(ready[i]);
  }
  for (int i = 0; i < 2; ++i) children[i] = Spawn("peer " + std::to_string(i));
  bool both = children[0] && children[1] && WaitForMultipleObjects(2, ready, TRUE, kStepMs) == WAIT_OBJECT_0;
  CHECK(both, "the peers did not get ready");
  if (both) {
    // Each has its own callback manager, so its own tag, and its own worker
    // waiting; the parent sees only the totals, and no peer's line.
    const uint32_t m0 = managers ? managers[0] : 0, m1 = managers ? managers[1] : 0;
    CHECK(m0 && m1 && m0 != m1, "the peers share callback manager %s", Hex(m0).c_str());
    const ZolDriverStatistics both = device.Statistics();
    CHECK_EQ(both.pending - before.pending, 2, "the peers' held waits");
    CHECK_EQ(both.liveProcesses - before.liveProcesses, 2, "the peers' processes");
    CHECK(device.Process(GetProcessId(children[0])).process == 0, "a peer's line is shown to another process");
    SetEvent(go);
  }
  for (int i = 0; i < 2; ++i) {
    std::string what = "peer " + std::to_string(i);
    CHECK_EQ(Reap(children[i], 60000, what.c_str()), 0, (what + "'s failures").c_str());
  }
  return 0;
}

}  // namespace zolwin
