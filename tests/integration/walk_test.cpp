// The every-slot walk (tests/support/every_slot_walk.h) on the host: the reference
// driver behind zolproxy.so, the requests read back from the device trace,
// then the checks every session ends with (nothing refused, no reference
// and no device handle left in the driver).
#include "session.h"
#include "every_slot_walk.h"

namespace zolit {
namespace {

class WalkTest : public Session {
 protected:
  class HostWalk final : public zoltest::EverySlotWalk {
   public:
    explicit HostWalk(WalkTest& test) : test_(test) {}

   private:
    HRESULT CreateManager(REFIID iid, void** out) override { return test_.CreateManager(iid, out); }
    std::vector<Sent> Take() override {
      std::vector<Sent> sent;
      for (const TraceRecord& r : test_.Take()) sent.push_back({RequestName(r), !r.ok, !Session::Own({r}).empty()});
      return sent;
    }
    void Fail(const std::string& what) override { ADD_FAILURE() << what; }
    IPluginNotifySink* Client() override { return &sink_; }

    WalkTest& test_;
    Sink sink_;
  };
};

TEST_F(WalkTest, EverySlotOfEveryProxyClass) {
  {
    HostWalk walk(*this);
    walk.Run();
    EXPECT_GT(walk.slotsWalked(), 0u);
  }
  Unload();
}

}  // namespace
}  // namespace zolit
