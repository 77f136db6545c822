// A test case with the library attached to a fresh fake device: SetUp
// installs the device and runs the module's process attach, TearDown runs
// process detach (which releases whatever proxies a test left behind).
#pragma once

#include <gtest/gtest.h>

#include "core/registry.h"
#include <zolproxy.h>
#include "module/module.h"
#include "fail_new.h"
#include "fake_device.h"

namespace zoltest {

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The proxy for (handle, interface) through the proxy core, as a reply
  // carrying that handle would give it.
  template <class Interface>
  Interface* Wrap(uint32_t handle, const IID& iid) {
    void* p = nullptr;
    EXPECT_EQ(zol::GetProxy(handle, iid, &p), S_OK);
    return static_cast<Interface*>(p);
  }

  // The requests sent since the last ClearRecords, without the remote
  // reference counting (0xC3 AddRef and Release) unless asked for.
  std::vector<Request> Sent(bool withRefCounting = true);
  // Remote Releases of that handle since the last ClearRecords.
  int RemoteReleasesOf(uint32_t handle);

  // The call while making a proxy for a handle fails: the device refuses
  // the new proxy's open, or the library's nth nothrow new fails.
  template <class Call>
  auto WhileWrapFails(bool refuseOpens, uint32_t failNew, Call call) {
    device.RefuseOpens(refuseOpens);
    FailNthNew(failNew);
    auto result = call();
    FailNthNew(0);
    device.RefuseOpens(false);
    return result;
  }

  FakeDevice device;
};

// Every way making a proxy for a handle fails, with the answer it gives.
struct WrapFailure {
  const char* name;
  bool refuseOpens;
  uint32_t failNew;
  HRESULT result;
};
inline const WrapFailure kWrapFailures[] = {
    {"no memory for the proxy", false, 1, E_OUTOFMEMORY},
    {"no memory for its registry entry", false, 2, E_OUTOFMEMORY},
    {"its channel cannot be opened", true, 0, E_FAIL},
};

}  // namespace zoltest
