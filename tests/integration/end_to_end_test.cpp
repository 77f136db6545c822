// What the driver does, seen through the library: records kept by the driver
// object whatever proxy reaches it, notifications reaching an advised sink on
// the worker thread, and lists whose entries come back as IPlugin pointers.
#include <string.h>

#include <set>

#include "session.h"

namespace zolit {
namespace {

class EndToEnd : public Session {
 protected:
  void SetUp() override {
    Session::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(CreateManager(IID_IPluginManager, reinterpret_cast<void**>(&manager)), S_OK);
    ASSERT_EQ(manager->GetPluginByValue(1, &filter), S_OK);
  }
  void TearDown() override {
    if (filter) filter->Release();
    if (manager) manager->Release();
    Session::TearDown();
  }

  IPluginManager* manager = nullptr;
  IPlugin* filter = nullptr;
};

FourWordBlock Words(uint32_t base) { return {{base, base + 1, base + 2, base + 3}}; }

TEST_F(EndToEnd, TheDriverObjectKeepsRecordsAndValuesForEveryProxy) {
  // Each exchange answers what the one before left, whichever proxy sent it.
  FourWordBlock block = Words(10);
  ASSERT_EQ(filter->ExchangeFourWords(&block), S_OK);
  FourWordBlock zeros = {};  // nothing was kept before
  EXPECT_EQ(memcmp(&block, &zeros, sizeof block), 0);

  IPlugin2* second = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IPlugin2, reinterpret_cast<void**>(&second)), S_OK);
  block = Words(20);
  ASSERT_EQ(second->ExchangeFourWords(&block), S_OK);
  FourWordBlock first = Words(10);
  EXPECT_EQ(memcmp(&block, &first, sizeof block), 0);

  uint32_t value = 41;
  ASSERT_EQ(filter->ExchangeValue(&value), S_OK);
  EXPECT_EQ(value, 0u);
  value = 7;
  ASSERT_EQ(second->ExchangeValue(&value), S_OK);
  EXPECT_EQ(value, 41u);

  // The driver object goes with its last reference; what it kept does not.
  second->Release();
  filter->Release();
  filter = nullptr;
  for (const zoldrv::ObjectReport& o : driver.Objects())
    EXPECT_NE(o.type, zoldrv::EntityType::kPlugin) << "the filter's object is still there";
  ASSERT_EQ(manager->GetPluginByValue(1, &filter), S_OK);
  block = Words(30);
  ASSERT_EQ(filter->ExchangeFourWords(&block), S_OK);
  FourWordBlock last = Words(20);
  EXPECT_EQ(memcmp(&block, &last, sizeof block), 0);
}

TEST_F(EndToEnd, EngineStartReachesTheAdvisedSinksOnTheWorkerThread) {
  Sink sink;
  uint32_t onPlugin = 0, onManager = 0;
  ASSERT_EQ(filter->AdviseSink(&sink, 9, &onPlugin), S_OK);
  ASSERT_EQ(manager->AdviseSink(&sink, 4, &onManager), S_OK);
  EXPECT_NE(onPlugin, onManager);
  IPluginEngine* engine = nullptr;
  ASSERT_EQ(filter->GetEngine(&engine), S_OK);

  ASSERT_EQ(engine->Start(), S_OK);
  std::vector<Sink::Note> notes = sink.Await(2);
  ASSERT_EQ(notes.size(), 2u);
  // The filter runs on engine 0; both registrations hear it, with their own values.
  std::set<uint32_t> values;
  for (const Sink::Note& n : notes) {
    EXPECT_EQ(n.first, uint32_t(zoldrv::kEventEngineStarted));
    EXPECT_EQ(n.second, 0u);
    EXPECT_NE(n.thread, std::this_thread::get_id());
    values.insert(n.value);
  }
  EXPECT_EQ(values, (std::set<uint32_t>{9, 4}));

  ASSERT_EQ(engine->Stop(), S_OK);
  notes = sink.Await(4);
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(notes[2].first, uint32_t(zoldrv::kEventEngineStopped));
  EXPECT_EQ(notes[3].first, uint32_t(zoldrv::kEventEngineStopped));

  EXPECT_EQ(manager->UnadviseSink(onManager), S_OK);
  EXPECT_EQ(filter->UnadviseSink(onPlugin), S_OK);
  EXPECT_EQ(driver.RegistrationCount(), 0u);
  engine->Release();
}

TEST_F(EndToEnd, ListPluginsFillsEntriesWithPluginPointers) {
  const struct {
    const char* type;
    std::vector<uint32_t> tags;  // the plug-in numbers listed, in order
  } cases[] = {
      {"ALL ", {0, 1, 2, 3}},
      {"FILT", {1}},
      {"RACK", {2}},
      {"NONE", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    uint8_t chunk[8] = {};
    memcpy(chunk, c.type, 4);
    PluginListEntry entries[8] = {};
    PluginListEntry* cursor = entries;
    uint32_t count = 8;
    ASSERT_TRUE(SUCCEEDED(filter->ListPlugins(chunk, &count, &cursor)));
    ASSERT_EQ(count, c.tags.size());
    ASSERT_EQ(cursor, entries + c.tags.size());
    for (size_t i = 0; i < c.tags.size(); ++i) {
      EXPECT_EQ(entries[i].tag, c.tags[i]);
      IPlugin* plugin = reinterpret_cast<IPlugin*>(uintptr_t(entries[i].plugin));
      ASSERT_NE(plugin, nullptr);
      // A pointer to a working proxy of that plug-in; the caller's own one when it is the caller.
      uint32_t number = 99;
      EXPECT_EQ(manager->GetObjectValue(plugin, &number), S_OK);
      EXPECT_EQ(number, c.tags[i]);
      if (c.tags[i] == 1) {
        EXPECT_EQ(plugin, filter);
      }
      plugin->Release();
    }
    EXPECT_EQ(entries[c.tags.size()].plugin, 0u);
  }

  // Without a list the driver only counts.
  const uint8_t all[8] = {'A', 'L', 'L', ' ', 0, 0, 0, 0};
  uint32_t count = 0;
  ASSERT_TRUE(SUCCEEDED(filter->ListPlugins(all, &count, nullptr)));
  EXPECT_EQ(count, 4u);
}

}  // namespace
}  // namespace zolit
