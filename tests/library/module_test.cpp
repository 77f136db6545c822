// Module lifecycle, the class object and self-registration.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "core/interface_kind.h"
#include "fail_new.h"
#include "library_fixture.h"

namespace zoltest {
namespace {

// Drives the library's exported entry points directly and checks the returned HRESULTs together
// with what the simulated device, message box and registry hosts recorded. Lock counts, the WOW64
// mode, the allocation failure switch and the registry are process-wide, so the tests undo what
// they change before they end. The registration fixtures build on each other: one unregisters
// after a test, the next also moves the registry into a file whose text can be compared. The WOW64
// tests call DllMain themselves and use no fixture.
class ModuleTest : public LibraryTest {};

TEST_F(ModuleTest, CanUnloadOnlyWithoutProxiesAndLocks) {
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  IPlugin* plugin = Wrap<IPlugin>(1, IID_IPlugin);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  plugin->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_PluginManager, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  // The lock must outlive the class object that took it: the factory is gone here, yet unloading
  // is still refused.
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  ASSERT_EQ(DllGetClassObject(CLSID_PluginManager, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  // A second class object undoes the lock of the first, which works because the count belongs to
  // the module and not to the object.
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// A class object is in use while it is referenced: its CreateInstance must
// still find the module.
TEST_F(ModuleTest, AHeldClassObjectKeepsTheModuleLoaded) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_PluginManager, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  factory->AddRef();
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  void* out = nullptr;
  EXPECT_EQ(DllGetClassObject(CLSID_PluginManager, IID_IPluginManager, &out), E_NOINTERFACE);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);  // the refused one is gone again
}

// The manager's handle carries a reference: when no proxy can be had for
// it, that reference goes back on the class object's channel.
TEST_F(ModuleTest, AManagerThatCannotBeWrappedIsGivenBack) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_PluginManager, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  for (const WrapFailure& c : kWrapFailures) {
    SCOPED_TRACE(c.name);
    device.ClearRecords();
    device.QueueWords({0x4D, 0});
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(WhileWrapFails(c.refuseOpens, c.failNew,
                             [&] { return factory->CreateInstance(nullptr, IID_IPluginManager, &out); }),
              c.result);
    EXPECT_EQ(out, nullptr);
    std::vector<Request> sent;  // leaving out the callback manager's reference counting
    for (Request& r : device.requests())
      if (r.interfaceCode() == 0xC0 || r.handle() == 0x4D) sent.push_back(std::move(r));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].bytes, WordBytes({0xC3, 2, 0x4D, zol::kKindPluginManager}));
    EXPECT_EQ(sent[1].connection, sent[0].connection);
  }
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(ModuleTest, ClassObjectRefusals) {
  // A non-null marker tells an output left alone from one set to null.
  void* out = reinterpret_cast<void*>(1);
  // An interface id serves as a class id the module doesn't know. The class is checked before the
  // output is written, unlike the interface check below, which clears it.
  EXPECT_EQ(DllGetClassObject(IID_IPlugin, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, reinterpret_cast<void*>(1));  // untouched

  int before = device.openConnections();
  EXPECT_EQ(DllGetClassObject(CLSID_PluginManager, IID_IPluginManager, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(device.openConnections(), before);  // destroyed again, channel closed

  // Even with the right class and interface, a class object that can't open its channel is
  // reported as an unavailable class.
  device.RefuseOpens(true);
  EXPECT_EQ(DllGetClassObject(CLSID_PluginManager, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(ModuleTest, ClassObjectHasItsOwnOpenChannel) {
  int before = device.openConnections();  // the callback manager's own channel, if any
  IClassFactory* factory = nullptr;
  // Asking for IUnknown yields the same object, and just AddRef and Release are called through the
  // pointer.
  ASSERT_EQ(DllGetClassObject(CLSID_PluginManager, IID_IUnknown, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(device.openConnections(), before + 1);
  // DllGetClassObject hands over one reference, so this makes two. The second Release below
  // reaches zero, which destroys the object and closes its channel.
  EXPECT_EQ(factory->AddRef(), 2u);
  EXPECT_EQ(factory->Release(), 1u);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(device.openConnections(), before);
}

TEST_F(ModuleTest, CreateInstanceRefusals) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_PluginManager, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  int outer = 0;  // never called: aggregation is refused before
  void* out = reinterpret_cast<void*>(1);
  device.ClearRecords();
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(&outer), IID_IPluginManager, &out),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPlugin, &out), E_FAIL);
  EXPECT_TRUE(device.requests().empty());  // nothing asked of the driver

  device.QueueWords({0, 0});  // no manager
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPluginManager, &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
  device.Queue(Answer::Failed());  // a failed transfer reads as no manager
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPluginManager2, &out), E_FAIL);
  ASSERT_EQ(device.requests().size(), 2u);
  EXPECT_EQ(device.requests()[0].bytes, WordBytes({0xC0, 4, 0}));
  factory->Release();
}

TEST(Wow64Test, AttachIsRefusedWithAMessageBox) {
  // With null buffers the call just returns the count. It runs on over the whole process, so the
  // tests compare against this starting value instead of zero.
  int boxes = ZolHostMessageBoxes(nullptr, 0, nullptr, 0, nullptr);
  ZolHostSetWow64(1);
  EXPECT_FALSE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
  ZolHostSetWow64(0);
  char text[128], caption[32];
  uint32_t style = 0;
  EXPECT_EQ(ZolHostMessageBoxes(text, sizeof text, caption, sizeof caption, &style), boxes + 1);
  EXPECT_STREQ(text, "This DLL can only be loaded in the native 32-bit environment.");
  EXPECT_STREQ(caption, "zolproxy.dll");
  EXPECT_EQ(style, 0x10u);

  ZolHostSetWow64(2);  // no IsWow64Process at all: the check passes
  EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
  // Detaching after a successful attach returns TRUE; after a refused one, in the next test, it
  // returns FALSE.
  EXPECT_TRUE(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
  ZolHostSetWow64(0);
  EXPECT_EQ(ZolHostMessageBoxes(nullptr, 0, nullptr, 0, nullptr), boxes + 1);
}

// The mingw runtime calls DllMain again, to detach, after a refused attach:
// the refusal still shows one box.
TEST(Wow64Test, TheDetachAfterARefusedAttachShowsNoSecondBox) {
  int boxes = ZolHostMessageBoxes(nullptr, 0, nullptr, 0, nullptr);
  ZolHostSetWow64(1);
  EXPECT_FALSE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
  // The WOW64 mode is still on, so the detach runs under the same conditions as the refused
  // attach.
  EXPECT_FALSE(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
  ZolHostSetWow64(0);
  EXPECT_EQ(ZolHostMessageBoxes(nullptr, 0, nullptr, 0, nullptr), boxes + 1);
}

// Registration against the host registry.
std::string ReadDefault(const char* key, const char* name = nullptr) {
  HKEY hkey;
  // Failures come back as marker texts, so a failed comparison shows whether the key or the value
  // was absent.
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &hkey) != ERROR_SUCCESS) return "<missing>";
  // Leaves room for the 512-byte module path; a value that doesn't fit would make the query fail
  // and read as "<no value>".
  char data[600] = "";
  DWORD size = sizeof data, type = 0;
  LONG error = RegQueryValueExA(hkey, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(hkey);
  if (error != ERROR_SUCCESS) return "<no value>";
  EXPECT_EQ(type, REG_SZ);
  // "Apartment" has 9 characters, so its stored size must be 10.
  EXPECT_EQ(size, std::strlen(data) + 1) << key;  // stored with its terminating zero
  return data;
}

// Unlike ReadDefault, this also finds a key that has no default value.
bool KeyExists(const char* key) {
  HKEY hkey;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &hkey) != ERROR_SUCCESS) return false;
  RegCloseKey(hkey);
  return true;
}

constexpr char kClassKey[] = "CLSID\\{ABA27940-E2DC-11D2-B0CA-0000E84E5B10}";

class RegistrationTest : public LibraryTest {
 protected:
  void TearDown() override {
    // Runs after a failed assertion too, so no entries leak into the next test. Unregistering
    // twice is harmless, as the tests below show.
    DllUnregisterServer();
    LibraryTest::TearDown();
  }
};

TEST_F(RegistrationTest, WritesTheClassAndBothProgIds) {
  char path[512];
  // A null module names the running program, which is the path registration is expected to store
  // as the server.
  GetModuleFileNameA(nullptr, path, sizeof path);
  for (int round = 0; round < 2; ++round) {  // registering twice leaves the same entries
    EXPECT_EQ(DllRegisterServer(), S_OK);
    struct {
      std::string key, name, value;
    } expected[] = {
        {kClassKey, "", "Plugin Manager Test Version"},
        {std::string(kClassKey) + "\\InprocServer32", "", path},
        {std::string(kClassKey) + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {std::string(kClassKey) + "\\ProgID", "", "PluginManager.1"},
        {std::string(kClassKey) + "\\VersionIndependentProgID", "", "PluginManager"},
        {"PluginManager", "", "Plugin Manager Test Version"},
        {"PluginManager\\CLSID", "", "{ABA27940-E2DC-11D2-B0CA-0000E84E5B10}"},
        {"PluginManager\\CurVer", "", "PluginManager.1"},
        {"PluginManager.1", "", "Plugin Manager Test Version"},
        {"PluginManager.1\\CLSID", "", "{ABA27940-E2DC-11D2-B0CA-0000E84E5B10}"},
    };
    // An empty name in the table stands for the key's default value and is passed on as null.
    for (const auto& e : expected)
      EXPECT_EQ(ReadDefault(e.key.c_str(), e.name.empty() ? nullptr : e.name.c_str()), e.value) << e.key;
  }
}

TEST_F(RegistrationTest, UnregisterRemovesEverythingBelowTheKeys) {
  DllRegisterServer();
  HKEY extra;
  // Two levels of keys that registration never wrote: deleting the known subkeys, or a single
  // level, would not be enough.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "PluginManager\\Extra\\Deeper", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &extra, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(extra);
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{ABA27940-E2DC-11D2-B0CA-0000E84E5B10}\\Other", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &extra, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(extra);
  EXPECT_EQ(DllUnregisterServer(), S_OK);
  for (const char* key : {kClassKey, "PluginManager", "PluginManager.1"}) EXPECT_FALSE(KeyExists(key)) << key;
  EXPECT_EQ(DllUnregisterServer(), S_OK);  // nothing left: still fine
}

// The same, with the registry kept in a file: its text is the whole tree,
// to compare before and after.
class RegistryFileTest : public RegistrationTest {
 protected:
  void SetUp() override {
    // The process id keeps parallel test runs apart. Tests within one process share the name,
    // hence the removal of a leftover file.
    file_ = "/tmp/zolproxy-library-registry-" + std::to_string(getpid());
    std::remove(file_.c_str());
    setenv("ZOLHOST_REGISTRY", file_.c_str(), 1);
    // The variable must be set before the reload, and both must precede the base setup, so that
    // the test starts on the empty file.
    ZolHostReloadRegistry();
    RegistrationTest::SetUp();
  }
  void TearDown() override {
    // Goes first, so that unregistering still works on the file. The file is deleted last, once
    // the host has been reloaded without it.
    RegistrationTest::TearDown();
    unsetenv("ZOLHOST_REGISTRY");
    ZolHostReloadRegistry();
    std::remove(file_.c_str());
  }
  std::string Snapshot() const {
    // A file that can't be opened gives an empty string.
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string file_;
};

// A neighbour under the same CLSID tree, which would be lost if that tree were deleted.
constexpr char kOtherServerKey[] = "CLSID\\{6E1C0B2A-3D4F-4A5B-9C8D-7E6F50413223}\\InprocServer32";

// Without the class string the class key would be HKCR\CLSID itself: a failed
// conversion must neither write there nor delete that tree, nor touch the ProgIDs.
TEST_F(RegistryFileTest, AFailedClassStringTouchesNothing) {
  // Gives the failing unregister call real entries it could wrongly delete.
  ASSERT_EQ(DllRegisterServer(), S_OK);
  HKEY other;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_CLASSES_ROOT, kOtherServerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &other, nullptr),
      ERROR_SUCCESS);
  const char path[] = "/opt/other/other.so";
  // The size includes the terminating zero, 20 bytes for 19 characters, as ReadDefault expects.
  ASSERT_EQ(RegSetValueExA(other, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path), ERROR_SUCCESS);
  RegCloseKey(other);
  const std::string before = Snapshot();
  // Proves that the snapshot really holds the registry; otherwise two empty texts would compare
  // equal below.
  ASSERT_NE(before.find("other.so"), std::string::npos);

  for (auto call : {DllRegisterServer, DllUnregisterServer}) {
    ZolHostFailTaskMemAlloc(1);  // StringFromCLSID's allocation
    EXPECT_EQ(call(), E_OUTOFMEMORY);
    // Switched off again before the next round and before the final unregister, which needs the
    // allocation to succeed.
    ZolHostFailTaskMemAlloc(0);
    EXPECT_EQ(Snapshot(), before);
  }
  // With the class string available again, unregistering removes its own class and leaves the
  // neighbour intact.
  EXPECT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_FALSE(KeyExists(kClassKey));
  EXPECT_EQ(ReadDefault(kOtherServerKey), path);
}

}  // namespace
}  // namespace zoltest
