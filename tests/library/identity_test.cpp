// COM identity and the answers a proxy gives without the driver: every proxy
// of one driver object answers one IUnknown, which is itself a proxy (its
// references the driver's, its handle what an IUnknown* argument carries);
// IMarshal and IAgileObject come back with no QueryInterface sent.
#include <gtest/gtest.h>

#include <thread>

#include <zolhost/zolhost.h>

#include "core/registry.h"
#include "library_fixture.h"

namespace zoltest {
namespace {

using zol::LiveObjectCount;
using zol::RemoteHandleOf;

constexpr uint32_t kUnknownBit = 0x1000;  // the driver's handle for an object's IUnknown

class IdentityTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // A driver whose objects name their IUnknown with a handle of its own
    // (object | kUnknownBit), and every other interface with the object's.
    device.SetResponder([](const Request& r) -> std::optional<Answer> {
      if (r.bytes.size() < 12 || r.interfaceCode() != 0xC3) return std::nullopt;
      if (r.method() != 0) return Answer::Words({1, 0});  // a count, never 0
      const uint32_t object = r.handle() & ~kUnknownBit;
      const bool unknown = r.bytes.size() == 36 && GuidAt(r, 12) == IID_IUnknown;
      return Answer::Words({0, unknown ? object | kUnknownBit : object});
    });
  }

  static GUID GuidAt(const Request& r, size_t offset) {
    GUID g;
    memcpy(&g, r.bytes.data() + offset, sizeof g);
    return g;
  }

  static IUnknown* UnknownOf(IUnknown* object) {
    void* out = nullptr;
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, &out), S_OK);
    return static_cast<IUnknown*>(out);
  }

  // The local count, read the only way a client can (two requests).
  static ULONG RefsOf(IUnknown* object) {
    object->AddRef();
    return object->Release();
  }

  size_t QueryInterfacesSent() {
    size_t n = 0;
    for (const Request& r : device.requests()) n += r.interfaceCode() == 0xC3 && r.method() == 0;
    return n;
  }
};

TEST_F(IdentityTest, EveryProxyOfAnObjectAnswersOneIUnknownAndOtherObjectsAnother) {
  IPlugin* plugin = Wrap<IPlugin>(0x10, IID_IPlugin);
  IPlugin2* plugin2 = Wrap<IPlugin2>(0x10, IID_IPlugin2);
  IPlugin* other = Wrap<IPlugin>(0x11, IID_IPlugin);
  device.ClearRecords();

  IUnknown* a = UnknownOf(plugin);
  IUnknown* b = UnknownOf(plugin2);
  IUnknown* c = UnknownOf(a);  // the identity's own IUnknown is itself
  IUnknown* d = UnknownOf(other);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_NE(a, d);
  EXPECT_NE(static_cast<void*>(a), static_cast<void*>(plugin));
  EXPECT_NE(static_cast<void*>(a), static_cast<void*>(plugin2));

  // Each QueryInterface is one request as before, from the asking proxy with
  // its own kind, and nothing is given back: the identity keeps the reference.
  auto sent = device.requests();
  ASSERT_EQ(sent.size(), 4u);
  for (const Request& r : sent) EXPECT_EQ(r.method(), 0u);
  EXPECT_EQ(sent[0].handle(), 0x10u);
  EXPECT_EQ(sent[0].Word(32), 3u);   // IPlugin
  EXPECT_EQ(sent[1].Word(32), 17u);  // IPlugin2
  EXPECT_EQ(sent[2].handle(), 0x10u | kUnknownBit);
  EXPECT_EQ(sent[2].Word(32), 1u);  // IUnknown
  EXPECT_EQ(RemoteHandleOf(a), 0x10u | kUnknownBit);
  EXPECT_EQ(RemoteHandleOf(d), 0x11u | kUnknownBit);

  // One local reference per driver reference, given back under IUnknown's kind.
  device.ClearRecords();
  EXPECT_EQ(a->Release(), 2u);
  EXPECT_EQ(b->Release(), 1u);
  EXPECT_EQ(c->Release(), 0u);
  EXPECT_EQ(d->Release(), 0u);
  sent = device.requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].bytes, WordBytes({0xC3, 2, 0x10 | kUnknownBit, 1}));
  EXPECT_EQ(zol::FindProxy(0x10 | kUnknownBit, 1), nullptr);
  plugin->Release();
  plugin2->Release();
  other->Release();
}

TEST_F(IdentityTest, TheIdentityLeadsBackToTheInterfacesAndTravelsAsItsHandle) {
  IPlugin* plugin = Wrap<IPlugin>(0x20, IID_IPlugin);
  IUnknown* unknown = UnknownOf(plugin);
  void* again = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IPlugin, &again), S_OK);
  EXPECT_EQ(again, plugin);
  static_cast<IPlugin*>(again)->Release();

  device.ClearRecords();
  EXPECT_EQ(plugin->SendObjectA(unknown), S_OK);
  ASSERT_EQ(device.requests().size(), 1u);
  EXPECT_EQ(device.requests()[0].Word(12), 0x20u | kUnknownBit);
  unknown->Release();
  plugin->Release();
}

TEST_F(IdentityTest, IMarshalAndIAgileObjectAreAnsweredWithoutAQueryInterface) {
  IPlugin* plugin = Wrap<IPlugin>(0x30, IID_IPlugin);
  device.ClearRecords();
  void* agile = nullptr;
  ASSERT_EQ(plugin->QueryInterface(IID_IAgileObject, &agile), S_OK);
  EXPECT_EQ(agile, plugin);
  void* marshal = nullptr;
  ASSERT_EQ(plugin->QueryInterface(IID_IMarshal, &marshal), S_OK);
  EXPECT_EQ(QueryInterfacesSent(), 0u);
  EXPECT_EQ(RefsOf(plugin), 3u);  // the marshaler counts on the proxy, as every reference does

  auto* m = static_cast<IMarshal*>(marshal);
  CLSID clsid{};
  EXPECT_EQ(m->GetUnmarshalClass(IID_IPlugin, plugin, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_InProcFreeMarshaler);
  // The marshaler is part of the proxy's object: its IUnknown is the identity.
  IUnknown* viaMarshal = UnknownOf(m);
  IUnknown* direct = UnknownOf(plugin);
  EXPECT_EQ(viaMarshal, direct);
  viaMarshal->Release();
  direct->Release();

  // One marshaler per proxy, kept until the proxy goes.
  void* second = nullptr;
  ASSERT_EQ(plugin->QueryInterface(IID_IMarshal, &second), S_OK);
  EXPECT_EQ(second, marshal);
  static_cast<IMarshal*>(second)->Release();
  m->Release();
  static_cast<IPlugin*>(agile)->Release();
  EXPECT_EQ(RefsOf(plugin), 1u);
  plugin->Release();
}

TEST_F(IdentityTest, AMarshalerThatCannotBeMadeIsOutOfMemoryAndNothingIsSent) {
  IPlugin* plugin = Wrap<IPlugin>(0x40, IID_IPlugin);
  device.ClearRecords();
  ZolHostFailMarshaler(1);
  void* marshal = reinterpret_cast<void*>(1);
  EXPECT_EQ(plugin->QueryInterface(IID_IMarshal, &marshal), E_OUTOFMEMORY);
  EXPECT_EQ(marshal, nullptr);
  EXPECT_TRUE(device.requests().empty());
  EXPECT_EQ(RefsOf(plugin), 1u);
  ASSERT_EQ(plugin->QueryInterface(IID_IMarshal, &marshal), S_OK);  // the next one is made
  static_cast<IMarshal*>(marshal)->Release();
  plugin->Release();
}

TEST_F(IdentityTest, AProxyMarshalledToAnotherThreadArrivesAsItself) {
  IPlugin* plugin = Wrap<IPlugin>(0x50, IID_IPlugin);
  const LONG live = LiveObjectCount;
  IStream* stream = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IPlugin, plugin, &stream), S_OK);
  void* received = nullptr;
  HRESULT hr = E_FAIL;
  std::thread([&] { hr = CoGetInterfaceAndReleaseStream(stream, IID_IPlugin, &received); }).join();
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(received, plugin);
  EXPECT_EQ(RefsOf(plugin), 2u);  // the stream's reference became the receiver's
  static_cast<IPlugin*>(received)->Release();
  EXPECT_EQ(LiveObjectCount, live);
  plugin->Release();
}

TEST_F(IdentityTest, TheClassObjectCreatesTheManagersIdentity) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_PluginManager, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  device.ClearRecords();
  device.QueueWords({0x60, 0});  // GetManagerHandle: the manager's handle
  void* unknown = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &unknown), S_OK);
  // The manager's handle, its QueryInterface for IUnknown, the manager given back.
  // (The manager proxy's reference to the callback manager comes and goes too.)
  std::vector<Request> sent;
  for (const Request& r : device.requests())
    if (r.bytes.size() != 16 || r.Word(12) != 8) sent.push_back(r);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].bytes, WordBytes({0xC0, 4, 0}));
  EXPECT_EQ(sent[1].method(), 0u);
  EXPECT_EQ(sent[1].Word(32), 0u);  // asked by IPluginManager
  EXPECT_EQ(sent[2].bytes, WordBytes({0xC3, 2, 0x60, 0}));
  EXPECT_EQ(RemoteHandleOf(unknown), 0x60u | kUnknownBit);

  device.QueueWords({0x60, 0});
  IPluginManager* manager = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPluginManager, reinterpret_cast<void**>(&manager)), S_OK);
  IUnknown* fromManager = UnknownOf(manager);
  EXPECT_EQ(fromManager, unknown);
  fromManager->Release();
  manager->Release();
  static_cast<IUnknown*>(unknown)->Release();
  factory->Release();
}

}  // namespace
}  // namespace zoltest
