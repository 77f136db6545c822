/* Heaps, failure injection and global memory. */
#include <gtest/gtest.h>

#include "zolhost/zolhost.h"

namespace {

// With 2 armed, the first HeapAlloc succeeds, the second returns null and the third succeeds
// again, so an injected failure is spent once it has hit.
TEST(Heap, FailureInjectionHitsTheNthHeapAllocOnly) {
  HANDLE heap = HeapCreate(0, 0x10000, 0);
  ASSERT_NE(heap, nullptr);
  ZolHostFailHeapAlloc(2);
  HGLOBAL global = GlobalAlloc(GMEM_FIXED, 16); /* does not count */
  EXPECT_NE(global, nullptr);
  void* first = HeapAlloc(heap, 0, 16);
  void* second = HeapAlloc(heap, 0, 16);
  void* third = HeapAlloc(heap, 0, 16);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);

  ZolHostFailHeapAlloc(1);
  ZolHostFailHeapAlloc(0); /* cancels */
  void* fourth = HeapAlloc(heap, 0, 16);
  EXPECT_NE(fourth, nullptr);

  EXPECT_TRUE(HeapFree(heap, 0, first));
  GlobalFree(global);
  /* third and fourth are left for HeapDestroy (the leak checker would see them). */
  EXPECT_TRUE(HeapDestroy(heap));
}

TEST(Heap, GlobalAllocFailsOnItsOwnCount) {
  HANDLE heap = HeapCreate(0, 0x10000, 0);
  uint32_t injected = ZolHostInjectedFailures();
  ZolHostFailGlobalAlloc(2);
  void* block = HeapAlloc(heap, 0, 16); /* does not count */
  EXPECT_NE(block, nullptr);
  HGLOBAL first = GlobalAlloc(GMEM_FIXED, 16);
  SetLastError(0);
  HGLOBAL second = GlobalAlloc(GMEM_MOVEABLE, 16);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  HGLOBAL third = GlobalAlloc(GMEM_FIXED, 16);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(ZolHostInjectedFailures(), injected + 1);
  GlobalFree(first);
  GlobalFree(third);
  EXPECT_TRUE(HeapDestroy(heap));
}

TEST(Heap, BlocksBelongToTheirHeap) {
  HANDLE a = HeapCreate(0, 0, 0), b = HeapCreate(0, 0, 0);
  auto* zeroed = static_cast<unsigned char*>(HeapAlloc(a, HEAP_ZERO_MEMORY, 64));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 64; i++) ASSERT_EQ(zeroed[i], 0);
  // Heap b refuses a block it did not hand out and leaves it alone, so the free through a that
  // follows still succeeds.
  EXPECT_FALSE(HeapFree(b, 0, zeroed));
  EXPECT_TRUE(HeapFree(a, 0, zeroed));
  EXPECT_FALSE(HeapFree(a, 0, zeroed)); /* already freed: refused, not freed twice */
  EXPECT_TRUE(HeapFree(a, 0, nullptr));
  // A request for zero bytes still yields a block, which is left for HeapDestroy.
  EXPECT_NE(HeapAlloc(a, 0, 0), nullptr);

  EXPECT_TRUE(HeapDestroy(a));
  EXPECT_EQ(HeapAlloc(a, 0, 8), nullptr);
  EXPECT_FALSE(HeapDestroy(a));
  EXPECT_TRUE(HeapDestroy(b));
}

TEST(Heap, FixedMaximumLimitsTheHeap) {
  HANDLE heap = HeapCreate(0, 0, 100);
  void* a = HeapAlloc(heap, 0, 60);
  EXPECT_NE(a, nullptr);
  // 60 + 60 = 120 exceeds the maximum of 100. Once the first block is freed, the same request
  // fits.
  EXPECT_EQ(HeapAlloc(heap, 0, 60), nullptr);
  HeapFree(heap, 0, a);
  EXPECT_NE(HeapAlloc(heap, 0, 60), nullptr);
  HeapDestroy(heap);
}

TEST(Global, LockAndHandleMapBothWays) {
  for (UINT flags : {GMEM_FIXED | GMEM_ZEROINIT, GMEM_MOVEABLE | GMEM_ZEROINIT}) {
    HGLOBAL h = GlobalAlloc(flags, 0x18000);
    ASSERT_NE(h, nullptr);
    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 0x18000; i += 997) ASSERT_EQ(p[i], 0) << i;
    // The loop samples the zero fill every 997 bytes; this writes the last of the 0x18000 bytes to
    // show that the whole size is usable.
    p[0x17FFF] = 1;
    EXPECT_EQ(GlobalHandle(p), h);
    GlobalUnlock(h);
    EXPECT_EQ(GlobalFree(h), nullptr);
    // Clearing the error first proves that the code read below was set by GlobalHandle. The freed
    // p serves only as an address here.
    SetLastError(0);
    EXPECT_EQ(GlobalHandle(p), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  }
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
  int stack;
  EXPECT_EQ(GlobalHandle(&stack), nullptr);
}

}  // namespace
