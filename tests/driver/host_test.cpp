// The driver installed in the host layer: opened and called through
// CreateFileA and DeviceIoControl, with a wait blocking its caller's thread.
#include <atomic>
#include <chrono>
#include <thread>

#include <zolhost/zolhost.h>

#include "fixture.h"
#include "host/zoldriver.h"

namespace zoltest {
namespace {

using namespace zoldrv;

// Keeps a driver installed and one handle to it open for the length of a test. TearDown runs
// before the members are destroyed, so the handle is closed while the driver still exists;
// HandlesOutliveTheDriver takes the opposite order.
class HostDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(driver.Install());
    device = Open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
  }
  static HANDLE Open() {
    return CreateFileA(kDevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  // One exchange on `handle`; the BOOL and the bytes returned.
  static std::pair<BOOL, DWORD> Control(HANDLE handle, Bytes request, Bytes& reply) {
    // A count no test expects, so a call that leaves it unset shows up in the comparison.
    DWORD returned = 0xDEAD;
    // With no OVERLAPPED structure and a handle opened without the overlapped flag, the call
    // returns only once the request is finished. This is what makes a held wait block its thread.
    BOOL ok = DeviceIoControl(handle, zolproto::kControlCode, request.data(), DWORD(request.size()), reply.data(),
                              DWORD(reply.size()), &returned, nullptr);
    return {ok, returned};
  }

  HostDriver driver;
  HANDLE device = INVALID_HANDLE_VALUE;
};

TEST_F(HostDriverTest, RequestsReachTheEngineAndRefusalsFailTheCall) {
  Bytes reply(8);
  auto [ok, returned] = Control(device, Build(kCodeDriver, kMethodGetManagerHandle, 0), reply);
  EXPECT_TRUE(ok);
  EXPECT_EQ(returned, 8u);
  uint32_t manager = Get32(reply, 0);
  EXPECT_NE(manager, 0u);
  EXPECT_EQ(driver.OutstandingReferences(), 1u);

  // Four bytes are too few for this 8-byte reply but still take the status word, so the refusal
  // can be read from the buffer although the call fails.
  Bytes shortReply(4);
  auto [refused, bytes] = Control(device, Build(kCodeDriver, kMethodGetManagerHandle, 0), shortReply);
  EXPECT_FALSE(refused);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(Get32(shortReply, 0), kStatusBadRequest);

  Control(device, Build(kCodeUnknown, kMethodRelease, manager, {{{"kind", zolproto::kKindManager}}}), reply);
  EXPECT_EQ(Get32(reply, 0), 0u);
  EXPECT_EQ(driver.OutstandingReferences(), 0u);
  Stats stats = driver.GetStats();
  // The refused exchange counts in both totals, and its reason is still reported after the release
  // that succeeded.
  EXPECT_EQ(stats.requests, 3u);
  EXPECT_EQ(stats.rejected, 1u);
  EXPECT_EQ(stats.lastReason, zolproto::Reason::kBadReplySize);
}

TEST_F(HostDriverTest, AWaitBlocksItsThreadWhileOthersAreServed) {
  Bytes reply(8);
  Control(device, Build(kCodeDriver, kMethodGetManagerHandle, 0), reply);
  uint32_t manager = Get32(reply, 0);
  Args advise;
  advise.words = {{"object", manager}, {"cookie", 6}, {"blockSize", 12}};
  advise.blobs["iid"].assign(zolproto::IidOfKind(0).bytes, zolproto::IidOfKind(0).bytes + 16);
  Control(device, Build(kCodeCallback, kMethodRegister, kCallbackManagerHandle, advise), reply);
  Control(device, Build(kCodeCallback, kMethodStart, kCallbackManagerHandle), reply);

  // Runs on a second thread with a handle of its own, so the main thread can go on using `device`
  // while this call blocks.
  auto wait = [&](std::atomic<bool>& done, Bytes& out) {
    HANDLE own = Open();
    Control(own, Build(kCodeCallback, kMethodWait, kCallbackManagerHandle, {{{"offer", 0x1000}}}), out);
    done = true;
    CloseHandle(own);
  };
  std::atomic<bool> firstDone{false}, secondDone{false};
  // Each buffer is the offer plus 12 bytes and must outlive its thread, so both are declared
  // before the threads that fill them.
  Bytes first(0x1000 + 12), second(0x1000 + 12);
  std::thread waiter(wait, std::ref(firstDone), std::ref(first));
  while (driver.GetStats().pending == 0) std::this_thread::yield();
  EXPECT_FALSE(firstDone);

  // Served meanwhile on the main thread; the event ends the wait.
  Control(device, Build(kCodeManager, 0, manager, {{{"engine", 1}}}), reply = Bytes(2184));
  // The engine's handle is the last word of the 2184-byte reply.
  uint32_t engine1 = Get32(reply, 2180);
  EXPECT_TRUE(driver.InjectEvent(engine1, kEventInjected, 99));
  waiter.join();
  EXPECT_EQ(Get32(first, 0), kStatusOk);
  EXPECT_EQ(Get32(first, 4), 1u);
  // The first entry starts at byte 12, with the cookie 4 bytes into it and the event's argument 12
  // bytes in. The advise was on the manager, yet it hears an event of an engine obtained from it.
  EXPECT_EQ(Get32(first, 12 + 4), 6u);
  EXPECT_EQ(Get32(first, 12 + 12), 99u);

  // A stop ends the next wait with a failure.
  std::thread stopped(wait, std::ref(secondDone), std::ref(second));
  while (driver.GetStats().pending == 0) std::this_thread::yield();
  // The reply is cut back to 8 bytes because the engine call above left it at 2184.
  Control(device, Build(kCodeCallback, kMethodStop, kCallbackManagerHandle), reply = Bytes(8));
  stopped.join();
  EXPECT_EQ(Get32(second, 0), kStatusStopped);
}

TEST_F(HostDriverTest, RemovalKeepsOpenHandlesWorkingAndRefusesNewOpens) {
  driver.Remove();
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  Bytes reply(8);
  EXPECT_TRUE(Control(device, Build(kCodeDriver, kMethodSyncWithLibrarian, 0), reply).first);
  EXPECT_EQ(driver.GetStats().syncs, 1u);
  EXPECT_EQ(driver.OpenConnections(), 1u);
}

// Uses no fixture, since the driver has to be destroyed in the inner scope while the handle stays
// open. Requests then fail, but the handle can still be closed.
TEST(HostDriverLifetime, HandlesOutliveTheDriver) {
  HANDLE device;
  {
    HostDriver driver;
    ASSERT_TRUE(driver.Install());
    device =
        CreateFileA(kDevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
  }
  Bytes request = Build(kCodeDriver, kMethodSyncWithLibrarian, 0), reply(8);
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(device, zolproto::kControlCode, request.data(), DWORD(request.size()), reply.data(), 8,
                               &returned, nullptr));
  EXPECT_TRUE(CloseHandle(device));
}

}  // namespace
}  // namespace zoltest
