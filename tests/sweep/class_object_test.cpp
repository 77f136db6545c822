// The module's lifetime seen through the host's COM: a class object the
// client holds keeps the library loaded. Whether the library was detached is
// read from the driver: attached, it keeps its callback manager's channel open.
#include <gtest/gtest.h>

#include <zolhost/zolhost.h>
#include <zolproxy.h>

#include "host/zoldriver.h"

namespace {

TEST(ClassObject, AHeldFactoryKeepsTheLibraryLoadedAndStillCreates) {
  zoldrv::HostDriver driver;
  ASSERT_TRUE(driver.Install());
  HMODULE module = LoadLibraryA(ZOLPROXY_PATH);
  ASSERT_NE(module, nullptr);
  using Register = HRESULT(STDAPICALLTYPE*)(void);
  auto reg = reinterpret_cast<Register>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
  ASSERT_EQ(reg(), S_OK);
  FreeLibrary(module);
  ASSERT_EQ(driver.OpenConnections(), 0u);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_PluginManager, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  const uint32_t attached = driver.OpenConnections();  // the class object's and the callback manager's
  CoFreeUnusedLibraries();
  EXPECT_EQ(driver.OpenConnections(), attached) << "detached while its class object is held";
  IPluginManager* manager = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPluginManager, reinterpret_cast<void**>(&manager)), S_OK);
  ASSERT_NE(manager, nullptr);
  manager->Release();
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(driver.OpenConnections(), 0u) << "not detached once everything was released";
  EXPECT_EQ(driver.OutstandingReferences(), 0u);
}

}  // namespace
