/* Class identifier strings and in-process activation through the registry. */
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "testmodule_hooks.h"
#include "zolhost/zolhost.h"

namespace {

// Checks how class identifiers turn into text and back, and how a class is found and created from
// the test module through the registry. Before each activation test the fixture reloads the
// registry and writes the two keys that the lookups follow. Loading is judged from the recorded
// DllMain calls, which SetUp clears, and from the module handle. An idle server leaves on
// CoFreeUnusedLibraries, so that call has to come after the last Release.
std::u16string Wide(const char* text) { return std::u16string(text, text + strlen(text)); }

// The pointer refers to the string's own buffer. A temporary from Wide lives until the end of the
// full expression, which is long enough for the call it is passed to.
const OLECHAR* W(const std::u16string& text) { return reinterpret_cast<const OLECHAR*>(text.c_str()); }

constexpr const char* TestClsidText = "{6E1C0B2A-3D4F-4A5B-9C8D-7E6F50413223}";

TEST(Clsid, StringFormAndParsing) {
  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(CLSID_HostTestObject, &text), S_OK);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text)), Wide(TestClsidText));
  CoTaskMemFree(text);

  CLSID parsed = {};
  EXPECT_EQ(CLSIDFromString(W(Wide("{6e1c0b2a-3d4f-4a5b-9c8d-7e6f50413223}")), &parsed), S_OK);
  EXPECT_TRUE(IsEqualCLSID(parsed, CLSID_HostTestObject));

  // Besides the empty string, these have no braces, one digit too few, a G among the hex digits, a
  // plus for the first dash, and a character after the closing brace.
  for (const char* bad : {"", "6E1C0B2A-3D4F-4A5B-9C8D-7E6F50413223", "{6E1C0B2A-3D4F-4A5B-9C8D-7E6F5041322}",
                          "{6E1C0B2A-3D4F-4A5B-9C8D-7E6F5041322G}", "{6E1C0B2A+3D4F-4A5B-9C8D-7E6F50413223}",
                          "{6E1C0B2A-3D4F-4A5B-9C8D-7E6F50413223}x"})
    EXPECT_EQ(CLSIDFromString(W(Wide(bad)), &parsed), CO_E_CLASSSTRING) << bad;
}

TEST(Clsid, InjectedTaskMemoryFailure) {
  // A count of 2 lets one allocation pass and fails the next, so the first conversion succeeds and
  // the second does not.
  ZolHostFailTaskMemAlloc(2);
  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(CLSID_HostTestObject, &text), S_OK);
  CoTaskMemFree(text);
  // A junk non-null value proves that the failing call itself wrote the null.
  text = reinterpret_cast<LPOLESTR>(&text);
  EXPECT_EQ(StringFromCLSID(CLSID_HostTestObject, &text), E_OUTOFMEMORY);
  EXPECT_EQ(text, nullptr);
  ASSERT_EQ(StringFromCLSID(CLSID_HostTestObject, &text), S_OK); /* one failure only */
  CoTaskMemFree(text);

  ZolHostFailTaskMemAlloc(1);
  ZolHostFailTaskMemAlloc(0); /* cancelled */
  void* block = CoTaskMemAlloc(8);
  EXPECT_NE(block, nullptr);
  CoTaskMemFree(block);
}

/* Registers the test module as an in-process server with a ProgID. */
class Activation : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ZOLHOST_REGISTRY");
    ZolHostReloadRegistry();
    ResetDllMainCalls();
    // The first key leads from the class to the module file, the second from the ProgID to the
    // class.
    SetDefault(std::string("CLSID\\") + TestClsidText + "\\InprocServer32", HOST_TESTMODULE_PATH);
    SetDefault("HostTest.Object\\CLSID", TestClsidText);
  }
  void TearDown() override {
    // Some tests end with the server idle but loaded, while the next may count on a fresh attach.
    CoFreeUnusedLibraries();
    ZolHostReloadRegistry();
  }

  // A null value name writes the key's default value, and the size includes the terminating zero.
  static void SetDefault(const std::string& path, const std::string& value) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1));
    RegCloseKey(key);
  }

  static bool ModuleLoaded() { return GetModuleHandleA(strrchr(HOST_TESTMODULE_PATH, '/') + 1) != nullptr; }
};

TEST_F(Activation, ProgIdLeadsToTheClass) {
  CLSID clsid = {};
  EXPECT_EQ(CLSIDFromProgID(W(Wide("hosttest.object")), &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_HostTestObject));
  EXPECT_EQ(CLSIDFromProgID(W(Wide("HostTest.Missing")), &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromString(W(Wide("HostTest.Object")), &clsid), S_OK); /* a ProgID is accepted there too */
}

TEST_F(Activation, CreateInstanceLoadsTheServerUntilItMayUnload) {
  void* object = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_HostTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IHostTestValue, &object), S_OK);
  ASSERT_NE(object, nullptr);
  LONG value = 0;
  EXPECT_EQ(Slots(object)->GetValue(object, &value), S_OK);
  EXPECT_EQ(value, 42);
  ASSERT_EQ(DllMainCalls().size(), 1u);

  /* A second activation reuses the loaded server. */
  void* second = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_HostTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &second), S_OK);
  EXPECT_EQ(DllMainCalls().size(), 1u);
  Slots(second)->Release(second);

  CoFreeUnusedLibraries(); /* one object still alive */
  EXPECT_TRUE(ModuleLoaded());
  // This drops the last reference; the unload and its detach call come with CoFreeUnusedLibraries.
  Slots(object)->Release(object);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ModuleLoaded());
  ASSERT_EQ(DllMainCalls().size(), 2u);
  EXPECT_EQ(DllMainCalls()[1].reason, DWORD(DLL_PROCESS_DETACH));
}

TEST_F(Activation, FailuresLeaveTheOutParameterNull) {
  constexpr CLSID unknown = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  void* ppv = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &ppv), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(ppv, nullptr);

  ppv = reinterpret_cast<void*>(1);
  // The class is found here, but its object lacks this interface; the class object below does
  // offer it.
  EXPECT_EQ(CoCreateInstance(CLSID_HostTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &ppv),
            E_NOINTERFACE);
  EXPECT_EQ(ppv, nullptr);

  ppv = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoGetClassObject(CLSID_HostTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &ppv), S_OK);
  ASSERT_NE(ppv, nullptr);
  Slots(ppv)->Release(ppv);
}

}  // namespace
