// Registration lasts across processes: `zolctl register` writes the host
// registry file in a process of its own, and a client then reaches the
// manager by ProgID through CoCreateInstance.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include <zolhost/zolhost.h>
#include <zolproxy.h>

#include "host/zoldriver.h"

namespace {

std::u16string Wide(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = "/tmp/zolproxy-registry-" + std::to_string(getpid());
    setenv("ZOLHOST_REGISTRY", file_.c_str(), 1);
    ZolHostReloadRegistry();
    ASSERT_TRUE(driver_.Install());
  }
  void TearDown() override {
    driver_.Remove();
    unsetenv("ZOLHOST_REGISTRY");
    ZolHostReloadRegistry();
    std::remove(file_.c_str());
  }
  // Runs zolctl in a process of its own, on the same registry file.
  static int Zolctl(const char* command) {
    return std::system((std::string(ZOLCTL_PATH) + " " + command + " --library " ZOLPROXY_PATH " >/dev/null").c_str());
  }
  HRESULT ProgId(const char* name, CLSID* clsid) {
    ZolHostReloadRegistry();  // what the other process wrote
    std::u16string wide = Wide(name);
    return CLSIDFromProgID(reinterpret_cast<LPCOLESTR>(wide.c_str()), clsid);
  }

  std::string file_;
  zoldrv::HostDriver driver_;
};

TEST_F(RegistrationTest, ARegisteredServerIsReachedByProgId) {
  ASSERT_EQ(Zolctl("register"), 0);
  for (const char* name : {"PluginManager", "PluginManager.1"}) {
    CLSID clsid{};
    ASSERT_EQ(ProgId(name, &clsid), S_OK) << name;
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_PluginManager)) << name;
  }

  CLSID clsid{};
  ASSERT_EQ(ProgId("PluginManager", &clsid), S_OK);
  IPluginManager* manager = nullptr;
  ASSERT_EQ(
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPluginManager, reinterpret_cast<void**>(&manager)),
      S_OK);
  IPlugin* plugin = nullptr;
  EXPECT_EQ(manager->GetPluginByValue(0, &plugin), S_OK);
  ASSERT_NE(plugin, nullptr);
  plugin->Release();
  EXPECT_EQ(manager->Release(), 0u);
  CoFreeUnusedLibraries();  // DllCanUnloadNow answers S_OK now, so the module goes
  EXPECT_EQ(driver_.OutstandingReferences(), 0u);

  ASSERT_EQ(Zolctl("unregister"), 0);
  EXPECT_NE(ProgId("PluginManager", &clsid), S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_PluginManager, nullptr, CLSCTX_INPROC_SERVER, IID_IPluginManager,
                             reinterpret_cast<void**>(&manager)),
            REGDB_E_CLASSNOTREG);
}

}  // namespace
