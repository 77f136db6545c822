/* Mutexes, threads, the last error and the interlocked operations. */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zolhost/zolhost.h"

namespace {

/* Runs body on another thread and hands back its answer. */
template <class F>
auto OnOtherThread(F body) {
  // The join comes before the return, so the other thread's write is complete and visible when
  // result is read. The answer's type must be default constructible.
  decltype(body()) result{};
  std::thread([&] { result = body(); }).join();
  return result;
}

TEST(Mutex, OwnerMayTakeItAgainOthersWait) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(m, nullptr);
  // Two successful waits by the owner need two releases before another thread can get in.
  ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); /* recursive */

  // The wait has to run on another thread, because the owner itself would simply take the mutex
  // again.
  EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(m, 50); }), WAIT_TIMEOUT);
  EXPECT_EQ(OnOtherThread([&] {
              BOOL released = ReleaseMutex(m);
              // The error is read on the thread whose release failed, as the last error is kept
              // per thread.
              return std::pair(released, GetLastError());
            }),
            std::pair(BOOL(FALSE), DWORD(ERROR_NOT_OWNER)));

  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(m, 0); }), WAIT_TIMEOUT); /* still held once */
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m)); /* not owned any more */

  EXPECT_EQ(OnOtherThread([&] {
              DWORD r = WaitForSingleObject(m, 1000);
              // Gives the mutex back before the thread ends, so it is not left owned by a finished
              // thread.
              ReleaseMutex(m);
              return r;
            }),
            WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(m));
}

TEST(Mutex, InitialOwnerAndWaiterWakesOnRelease) {
  // TRUE makes this thread the owner from the start, so the waiter cannot get in before the
  // release below.
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    if (WaitForSingleObject(m, 5000) == WAIT_OBJECT_0) {
      got = true;
      ReleaseMutex(m);
    }
  });
  // Gives the waiter time to block. If it starts late, got is still false, so the check does not
  // fail by chance.
  Sleep(20);
  EXPECT_FALSE(got.load());
  EXPECT_TRUE(ReleaseMutex(m));
  waiter.join();
  EXPECT_TRUE(got.load());
  CloseHandle(m);
}

// Shared by a test and DeepThread: the thread publishes its id, and the test sets open to let it
// finish. It must outlive the thread.
struct Gate {
  std::atomic<bool> open{false};
  std::atomic<DWORD> id{0};
};

/* Uses far more stack than the 4096 bytes it is created with. */
DWORD WINAPI DeepThread(LPVOID parameter) {
  auto* gate = static_cast<Gate*>(parameter);
  // Volatile keeps the compiler from dropping the writes that touch the 64 KiB.
  volatile char big[64 * 1024];
  for (size_t i = 0; i < sizeof big; i += 512) big[i] = char(i);
  // Published after the stack was used, so a nonzero id also says that the large array worked.
  gate->id = GetCurrentThreadId();
  while (!gate->open) Sleep(1);
  // big[0] received char(0), so the exit code is 1234 unless the stack contents were damaged.
  return big[0] == 0 ? 1234 : 1;
}

TEST(Thread, SmallStackExitCodeAndWait) {
  Gate gate;
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 4096, DeepThread, &gate, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());

  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  // The gate is still shut, so the thread cannot have ended, and both this check and the timed
  // wait are certain.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 10), WAIT_TIMEOUT);

  gate.open = true;
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(gate.id.load(), id);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 1234u);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0); /* stays signalled */

  EXPECT_TRUE(CloseHandle(t));
  SetLastError(0);
  EXPECT_FALSE(GetExitCodeThread(t, &code));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST(Thread, MayOutliveItsHandle) {
  Gate gate;
  HANDLE t = CreateThread(nullptr, 4096, DeepThread, &gate, 0, nullptr);
  ASSERT_NE(t, nullptr);
  // The thread is still held by the gate here, so closing the handle must not end it.
  EXPECT_TRUE(CloseHandle(t));
  while (gate.id == 0) Sleep(1);
  gate.open = true;
  /* The thread finishes on its own; nothing to wait on but time. */
  Sleep(50);
}

TEST(LastError, IsPerThread) {
  SetLastError(5);
  EXPECT_EQ(OnOtherThread([] {
              SetLastError(7);
              return GetLastError();
            }),
            7u);
  EXPECT_EQ(GetLastError(), 5u);
}

TEST(Interlocked, ResultsAndAtomicity) {
  LONG v = 5;
  // Increment and decrement return the new value, whereas both exchanges return the old one. In
  // InterlockedCompareExchange the new value comes before the one compared with.
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9); /* no match: unchanged */
  EXPECT_EQ(v, 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
  EXPECT_EQ(v, 1);

  LONG counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100000; i++) InterlockedIncrement(&counter);
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads times 100000 steps; a single lost update would leave the total short.
  EXPECT_EQ(counter, 400000);
}

}  // namespace
