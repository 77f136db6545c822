#include "library_fixture.h"

#include "fail_new.h"

namespace zoltest {

void LibraryTest::SetUp() {
  ZolHostFailHeapAlloc(0);
  ZolHostSetWow64(0);
  ASSERT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
  // Drops whatever the attach sent, so a test's records begin with its own requests.
  device.ClearRecords();
}

void LibraryTest::TearDown() {
  ZolHostFailHeapAlloc(0);
  FailNthNew(0);
  DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
  EXPECT_EQ(zol::RegisteredProxyCount(), 0);
}

std::vector<Request> LibraryTest::Sent(bool withRefCounting) {
  std::vector<Request> out;
  for (Request& r : device.requests())
    if (withRefCounting || !(r.interfaceCode() == 0xC3 && (r.method() == 1 || r.method() == 2)))
      out.push_back(std::move(r));
  return out;
}

int LibraryTest::RemoteReleasesOf(uint32_t handle) {
  int n = 0;
  for (const Request& r : device.requests()) n += r.interfaceCode() == 0xC3 && r.method() == 2 && r.handle() == handle;
  return n;
}

}  // namespace zoltest
