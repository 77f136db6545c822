// The interface tables as a C client sees them: slot N of lpVtbl reaches
// the operation of slot N, and a sink written in C is called back.
#include <gtest/gtest.h>

#include "notify_fixture.h"

extern "C" {
HRESULT CClientGetPortA(IPlugin* plugin, uint32_t index, IPluginPort** port);
HRESULT CClientListPlugins(IPlugin2* plugin, const void* chunk, uint32_t* count, PluginListEntry** cursor);
HRESULT CClientSendValueE(IPlugin2* plugin, uint32_t value);
ULONG CClientRelease(IUnknown* object);
HRESULT CClientAdviseSink(IPlugin* plugin, uint32_t value, uint32_t* cookie);
uint32_t CClientSinkCalls(uint32_t last[3]);
}

namespace zoltest {
namespace {

class CClientTest : public LibraryTest {};

TEST_F(CClientTest, SlotsReachTheirOperations) {
  IPlugin* plugin = Wrap<IPlugin>(0x31, IID_IPlugin);
  device.ClearRecords();
  device.QueueWords({0, 0x32});
  IPluginPort* port = nullptr;
  EXPECT_EQ(CClientGetPortA(plugin, 5, &port), S_OK);
  ASSERT_NE(port, nullptr);
  ASSERT_GE(device.requests().size(), 1u);
  EXPECT_EQ(device.requests()[0].interfaceCode(), 0xC5u);
  EXPECT_EQ(device.requests()[0].method(), 10u);
  EXPECT_EQ(device.requests()[0].Word(12), 5u);
  EXPECT_EQ(CClientRelease(reinterpret_cast<IUnknown*>(port)), 0u);
  EXPECT_EQ(CClientRelease(reinterpret_cast<IUnknown*>(plugin)), 0u);
}

TEST_F(CClientTest, DerivedInterfacesKeepTheBaseSlotsAndAppendTheirOwn) {
  void* p = nullptr;
  if (FAILED(zol::GetProxy(0x41, IID_IPlugin2, &p))) GTEST_SKIP() << "no IPlugin2 proxy class yet";
  auto* plugin = static_cast<IPlugin2*>(p);
  device.ClearRecords();
  EXPECT_EQ(CClientListPlugins(plugin, nullptr, nullptr, nullptr), S_OK);  // slot 17, method 14
  EXPECT_EQ(CClientSendValueE(plugin, 9), S_OK);                           // slot 39, method 35
  auto sent = device.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].interfaceCode(), 0xD8u);
  EXPECT_EQ(sent[0].method(), 14u);
  EXPECT_EQ(sent[1].method(), 35u);
  EXPECT_EQ(sent[1].Word(12), 9u);
  CClientRelease(reinterpret_cast<IUnknown*>(plugin));
}

// The worker calls a sink through its table alone: a C sink has no C++
// type behind its table.
class CSinkTest : public NotifyTest {};

TEST_F(CSinkTest, ACSinkTakesNotifyOnTheWorker) {
  IPlugin* plugin = Wrap<IPlugin>(0x51, IID_IPlugin);
  uint32_t cookie = 0;
  ASSERT_EQ(CClientAdviseSink(plugin, 0x77, &cookie), S_OK);
  WaitReply reply;
  reply.entries = {{cookie, {0xF1, 0xF2}}, {cookie, {0xE1, 0xE2}}};
  ASSERT_TRUE(driver.Deliver(reply));
  uint32_t last[3];
  EXPECT_EQ(CClientSinkCalls(last), 2u);
  EXPECT_EQ(std::vector<uint32_t>(last, last + 3), (std::vector<uint32_t>{0xE1, 0xE2, 0x77}));
  EXPECT_EQ(plugin->UnadviseSink(cookie), S_OK);
  CClientRelease(reinterpret_cast<IUnknown*>(plugin));
}

}  // namespace
}  // namespace zoltest
