// The every-slot walk (tests/support/every_slot_walk.h) under Wine: the kernel driver's
// request trace stands in for the host's device trace, then the driver's
// statistics show that every reference, registration and handle came back.
#include "harness.h"
#include "every_slot_walk.h"

namespace zolwin {

namespace {

class WineWalk final : public zoltest::EverySlotWalk {
 public:
  explicit WineWalk(Device& device) : device_(device) {}
  size_t notifications() { return sink_.Count(); }

 private:
  HRESULT CreateManager(REFIID iid, void** out) override {
    const HRESULT hr = ::zolwin::CreateManager(iid, out);
    callbackManager_ = device_.Process().callbackManager;
    return hr;
  }
  // This process's requests; the callback manager's counting is not an operation's own.
  std::vector<Sent> Take() override {
    std::vector<Sent> sent;
    for (const ZolTraceRecord& r : device_.Trace()) {
      if (r.process != GetCurrentProcessId()) continue;
      const bool wait = r.interfaceCode == 7 && r.method == 3;
      const bool counting = r.interfaceCode == 0xC3 && (r.method == 1 || r.method == 2) && r.handle == callbackManager_;
      sent.push_back({RequestName(r.interfaceCode, r.method), r.result == ZOL_TRACE_REFUSED, !wait && !counting});
    }
    return sent;
  }
  void Fail(const std::string& what) override { ::zolwin::Fail(__FILE__, __LINE__, "%s", what.c_str()); }
  IPluginNotifySink* Client() override { return &sink_; }

  Device& device_;
  uint32_t callbackManager_ = 0;
  Sink sink_;
};

}  // namespace

int Walk(const std::vector<std::string>&) {
  Com com;
  Device device;
  CHECK(device.open(), "cannot open the driver's device");
  if (!device.open()) return 1;
  const ZolDriverStatistics before = device.Statistics();
  device.SkipTrace();
  {
    WineWalk walker(device);
    walker.Run();
    Note("%u slots walked, %u notifications", walker.slotsWalked(), unsigned(walker.notifications()));
  }
  CoFreeUnusedLibraries();
  CHECK(!LibraryLoaded(), "zolproxy.dll still loaded: a proxy was left alive");
  const ZolProcessStatistics left = device.Process();
  CHECK_EQ(left.references, 0, "references left after the walk");
  CHECK_EQ(left.registrations, 0, "registrations left after the walk");
  CHECK_EQ(left.connections, 1, "handles left open after the walk (this client's own)");
  const ZolDriverStatistics after = device.Statistics();
  CHECK_EQ(after.rejected, before.rejected, "requests refused during the walk");
  return 0;
}

}  // namespace zolwin
