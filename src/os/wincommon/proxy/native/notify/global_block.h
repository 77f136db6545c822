// Zero-filled blocks from GlobalAlloc, for the slot table and the worker's
// notification buffer: allocated fixed and locked, freed through the handle
// of their address.
#pragma once

#include "../platform.h"

namespace zol {

inline void* GlobalZeroed(uint64_t bytes) {
  if (bytes == 0 || bytes > 0x7FFFFFFF) return nullptr;
  HGLOBAL memory = GlobalAlloc(GMEM_ZEROINIT, static_cast<SIZE_T>(bytes));
  if (!memory) return nullptr;
  void* block = GlobalLock(memory);
  if (!block) GlobalFree(memory);
  return block;
}

inline void GlobalRelease(void* block) {
  if (block) GlobalFree(GlobalHandle(block));
}

}  // namespace zol
