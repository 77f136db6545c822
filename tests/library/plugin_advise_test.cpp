// Where the notification pair sits in the plug-in and port interfaces: an
// advise through slot N reaches the held callback manager's Register for
// this proxy, and slot N + 1 its Unregister.
#include <gtest/gtest.h>

#include "library_fixture.h"
#include "recording_callbacks.h"
#include "slot_table.h"

namespace zoltest {
namespace {

class PluginAdviseTest : public LibraryTest {
 protected:
  template <class I>
  void ExpectPairAt(unsigned adviseSlot, const IID& iid) {
    constexpr uint32_t kHandle = 0x90;
    I* p = Wrap<I>(kHandle, iid);
    int client = 0;  // the sink is only passed along, never called here
    IPluginNotifySink* sink = reinterpret_cast<IPluginNotifySink*>(&client);
    RecordingCallbacks manager;
    uint32_t cookie = 0;
    {
      HoldCallbacks<I> held(p, &manager);
      EXPECT_EQ(CallSlot(p, adviseSlot, sink, 0x77u, &cookie), S_OK);
      EXPECT_EQ(CallSlot(p, adviseSlot + 1, cookie), S_OK);
    }
    const uint8_t* id = reinterpret_cast<const uint8_t*>(&iid);
    using Call = RecordingCallbacks::Forwarded;
    EXPECT_EQ(manager.calls,
              (std::vector<Call>{{9, {kHandle, Addr(sink), 0, 0x77, 12}, Bytes(id, id + 16)}, {10, {cookie}, {}}}));
    EXPECT_EQ(cookie, 1u);
    p->Release();
  }
};

TEST_F(PluginAdviseTest, ThePairSitsWhereEachInterfaceKeepsIt) {
  struct Case {
    const char* name;
    std::function<void()> check;
  } cases[] = {
      {"IPlugin 18/19", [this] { ExpectPairAt<IPlugin>(18, IID_IPlugin); }},
      {"IPlugin2 18/19", [this] { ExpectPairAt<IPlugin2>(18, IID_IPlugin2); }},
      {"IPluginPort 11/12", [this] { ExpectPairAt<IPluginPort>(11, IID_IPluginPort); }},
      {"IPluginPort2 11/12", [this] { ExpectPairAt<IPluginPort2>(11, IID_IPluginPort2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

}  // namespace
}  // namespace zoltest
