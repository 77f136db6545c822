/* The current process and the WOW64 switch tests steer. */
#include <atomic>

#include "internal.h"

namespace zolhost {

std::atomic<int> wow64Mode{0};

}  // namespace zolhost

void ZolHostSetWow64(int mode) { zolhost::wow64Mode.store(mode); }

HANDLE WINAPI GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(intptr_t(-1)); }

/* Mode 2 only hides the function from GetProcAddress (loader.cpp); a
   direct call still answers as a native process. */
BOOL WINAPI IsWow64Process(HANDLE, PBOOL wow64) {
  if (!wow64) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *wow64 = zolhost::wow64Mode.load() == 1 ? TRUE : FALSE;
  return TRUE;
}
