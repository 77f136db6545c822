/*
 * Heaps and global memory. Every block is its own malloc() allocation so
 * that AddressSanitizer and valgrind see an overrun of any single buffer;
 * the heap and HGLOBAL bookkeeping only records which blocks exist.
 */
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "internal.h"

namespace zolhost {

namespace {

// Implements the Windows heap and global memory calls over malloc, with tables that tell which
// handles and blocks are valid. A heap handle is a Heap pointer and is looked up in the set of
// live heaps before it is dereferenced. Global blocks are found by handle or by address through
// two maps that must change together. One mutex guards the tables, the heap contents and the lock
// counts, while the failure countdowns are atomics that work without it.
struct Heap {
  explicit Heap(SIZE_T maximum) : maximum(maximum) {}
  const SIZE_T maximum; /* 0: growable */
  SIZE_T used = 0;
  std::unordered_map<void*, SIZE_T> blocks;
};

// Bookkeeping for one global block; for a moveable block the address of this entry is the handle.
// The lock count changes for moveable blocks only.
struct GlobalBlock {
  void* memory;
  bool moveable;
  DWORD locks = 0;
};

struct Memory {
  std::mutex lock;
  std::unordered_set<Heap*> heaps;
  std::unordered_map<void*, GlobalBlock*> globals; /* by HGLOBAL */
  std::unordered_map<void*, void*> globalOfMemory; /* block pointer -> HGLOBAL */
};

// Allocated once and never deleted, so calls made while static objects are being destroyed still
// find the tables and the mutex.
Memory& memory() {
  static Memory* m = new Memory;
  return *m;
}

/* Countdowns of ZolHostFailHeapAlloc and ZolHostFailGlobalAlloc. */
std::atomic<uint32_t> failCountdown{0};
std::atomic<uint32_t> globalFailCountdown{0};
std::atomic<uint32_t> injectedFailures{0};

void* Allocate(SIZE_T bytes, bool zero) {
  /* Zero-byte requests still get a distinct, freeable block. */
  SIZE_T size = bytes ? bytes : 1;
  return zero ? calloc(1, size) : malloc(size);
}

}  // namespace

// Lowers the countdown and returns true for the call that replaces 1 with 0: set to 2, the first
// call passes and the second fails. At 0 nothing is changed. The compare-exchange lets only one of
// several racing threads take the failing turn.
bool InjectedFailure(std::atomic<uint32_t>& countdown) {
  uint32_t n = countdown.load();
  while (n != 0 && !countdown.compare_exchange_weak(n, n - 1)) {
  }
  if (n != 1) return false;
  injectedFailures.fetch_add(1);
  return true;
}

}  // namespace zolhost

using namespace zolhost;

uint32_t ZolHostInjectedFailures(void) { return injectedFailures.load(); }

void ZolHostFailHeapAlloc(uint32_t nth) { failCountdown.store(nth); }
void ZolHostFailGlobalAlloc(uint32_t nth) { globalFailCountdown.store(nth); }

// Options and initial size are ignored; only the maximum has an effect.
HANDLE WINAPI HeapCreate(DWORD, SIZE_T, SIZE_T maximumSize) {
  return Guarded<HANDLE>(nullptr, [&]() -> HANDLE {
    Heap* heap = new Heap(maximumSize);
    Memory& m = memory();
    std::lock_guard<std::mutex> guard(m.lock);
    m.heaps.insert(heap);
    return heap;
  });
}

LPVOID WINAPI HeapAlloc(HANDLE handle, DWORD flags, SIZE_T bytes) {
  return Guarded<LPVOID>(nullptr, [&]() -> LPVOID {
    if (InjectedFailure(failCountdown)) return nullptr;
    void* block = Allocate(bytes, flags & HEAP_ZERO_MEMORY);
    if (!block) return nullptr;
    Heap* heap = static_cast<Heap*>(handle);
    Memory& m = memory();
    std::lock_guard<std::mutex> guard(m.lock);
    // The set lookup comes first so that an unknown handle is never dereferenced. The limit counts
    // requested bytes and may be reached exactly: with a maximum of 100 and 60 used, 40 fits and
    // 41 does not.
    bool fits = m.heaps.count(heap) && (!heap->maximum || heap->used + bytes <= heap->maximum);
    if (!fits) {
      free(block);
      return nullptr;
    }
    try {
      heap->blocks.emplace(block, bytes);
    } catch (...) {
      // The block is in no table yet, so nothing else would ever free it.
      free(block);
      throw;
    }
    heap->used += bytes;
    return block;
  });
}

BOOL WINAPI HeapFree(HANDLE handle, DWORD, LPVOID block) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    if (!block) return TRUE;
    Heap* heap = static_cast<Heap*>(handle);
    Memory& m = memory();
    std::lock_guard<std::mutex> guard(m.lock);
    if (!m.heaps.count(heap)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // The block must belong to this very heap; one from another heap, or already freed and not
    // handed out again, is refused before it can reach free().
    auto it = heap->blocks.find(block);
    if (it == heap->blocks.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    heap->used -= it->second;
    heap->blocks.erase(it);
    free(block);
    return TRUE;
  });
}

BOOL WINAPI HeapDestroy(HANDLE handle) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    Heap* heap = static_cast<Heap*>(handle);
    Memory& m = memory();
    {
      std::lock_guard<std::mutex> guard(m.lock);
      // Taking the heap out of the set under the lock makes later calls reject the handle, and of
      // two racing destroyers only one goes on. The other heap calls use a Heap only under this
      // lock, so the blocks can then be freed without it.
      if (!m.heaps.erase(heap)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
      }
    }
    for (auto& block : heap->blocks) free(block.first);
    delete heap;
    return TRUE;
  });
}

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  return Guarded<HGLOBAL>(nullptr, [&]() -> HGLOBAL {
    void* block = InjectedFailure(globalFailCountdown) ? nullptr : Allocate(bytes, flags & GMEM_ZEROINIT);
    if (!block) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    auto* entry = new (std::nothrow) GlobalBlock{block, (flags & GMEM_MOVEABLE) != 0};
    if (!entry) {
      free(block);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    /* A fixed block is its own handle, as on Windows; a moveable one is
       named by its bookkeeping entry. */
    void* handle = entry->moveable ? static_cast<void*>(entry) : block;
    Memory& m = memory();
    try {
      std::lock_guard<std::mutex> guard(m.lock);
      m.globals.emplace(handle, entry);
      m.globalOfMemory.emplace(block, handle);
    } catch (...) {
      // Unwinding has already released the lock taken in the try block, so this non-recursive
      // mutex can be locked again. Erasing the handle does nothing if the first insertion was the
      // one that threw.
      std::lock_guard<std::mutex> guard(m.lock);
      m.globals.erase(handle);
      free(block);
      delete entry;
      throw;
    }
    return handle;
  });
}

LPVOID WINAPI GlobalLock(HGLOBAL handle) {
  Memory& m = memory();
  std::lock_guard<std::mutex> guard(m.lock);
  auto it = m.globals.find(handle);
  if (it == m.globals.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A fixed block has no lock count; its memory address is simply returned.
  if (it->second->moveable) it->second->locks++;
  return it->second->memory;
}

BOOL WINAPI GlobalUnlock(HGLOBAL handle) {
  Memory& m = memory();
  std::lock_guard<std::mutex> guard(m.lock);
  auto it = m.globals.find(handle);
  if (it == m.globals.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  GlobalBlock* entry = it->second;
  if (!entry->moveable) return TRUE;
  if (entry->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  // Dropping the last lock returns FALSE with ERROR_SUCCESS, so callers must check the last error.
  // After two locks, the first unlock returns TRUE, the second FALSE with ERROR_SUCCESS, and a
  // third FALSE with ERROR_NOT_LOCKED.
  if (--entry->locks == 0) {
    SetLastError(ERROR_SUCCESS);
    return FALSE;
  }
  return TRUE;
}

HGLOBAL WINAPI GlobalHandle(LPCVOID block) {
  Memory& m = memory();
  std::lock_guard<std::mutex> guard(m.lock);
  // Only the start address of a block is known here; a pointer into its middle is not found.
  auto it = m.globalOfMemory.find(const_cast<void*>(block));
  if (it == m.globalOfMemory.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

// Returns null on success and the handle itself on failure. The lock count is not consulted.
HGLOBAL WINAPI GlobalFree(HGLOBAL handle) {
  if (!handle) return nullptr;
  GlobalBlock* entry;
  {
    Memory& m = memory();
    std::lock_guard<std::mutex> guard(m.lock);
    auto it = m.globals.find(handle);
    if (it == m.globals.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return handle;
    }
    entry = it->second;
    m.globals.erase(it);
    // Both entries must go before the memory is freed: malloc may reuse the address at once, and
    // emplace in another thread's GlobalAlloc would keep a stale entry under the same key.
    m.globalOfMemory.erase(entry->memory);
  }
  free(entry->memory);
  delete entry;
  return nullptr;
}
