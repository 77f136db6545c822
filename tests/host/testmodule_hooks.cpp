/*
 * Records the DllMain calls that the test module reports through two exported C functions, and
 * tells it whether to refuse an attach. One mutex guards the list and the flag. Tests reset both
 * before a load, then read a copy of the list.
 */
#include "testmodule_hooks.h"

#include <stdio.h>

#include <mutex>

namespace {
std::mutex lock;
std::vector<DllMainCall> calls;
bool refuse;
}  // namespace

std::vector<DllMainCall> DllMainCalls() {
  std::lock_guard<std::mutex> guard(lock);
  return calls;
}

void ResetDllMainCalls(bool refuseAttach) {
  std::lock_guard<std::mutex> guard(lock);
  calls.clear();
  refuse = refuseAttach;
}

extern "C" __attribute__((visibility("default"))) void HostTestRecord(HINSTANCE module, DWORD reason, LPVOID reserved) {
  std::lock_guard<std::mutex> guard(lock);
  calls.push_back({module, reason, reserved == nullptr});
  /* The exit test watches for this line. */
  if (reason == DLL_PROCESS_DETACH && reserved) fprintf(stderr, "test module: process detach at exit\n");
}

extern "C" __attribute__((visibility("default"))) int HostTestRefuseAttach(void) {
  std::lock_guard<std::mutex> guard(lock);
  return refuse;
}
