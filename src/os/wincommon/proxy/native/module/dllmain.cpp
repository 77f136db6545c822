#include "../heap.h"
#include "../core/registry.h"
#include "../notify/apartment.h"
#include "../notify/callback_manager.h"
#include "../notify/worker_thread.h"
#include "module.h"

namespace zol {

HINSTANCE ModuleHandle = nullptr;
LONG ServerLockCount = 0;
LONG ClassObjectCount = 0;

namespace {

ICallbackManager* module_callbacks = nullptr;  // the module's own reference

typedef BOOL(WINAPI* IsWow64ProcessFn)(HANDLE, PBOOL);

bool RunningUnderWow64() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto isWow64 =
      kernel ? reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")))
             : nullptr;
  BOOL wow64 = FALSE;
  if (isWow64) isWow64(GetCurrentProcess(), &wow64);
  return wow64 != FALSE;
}

}  // namespace

}  // namespace zol

using namespace zol;

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  // Under WOW64 nothing is set up. The box goes with the refused attach only:
  // the runtime's entry point calls DllMain once more after a refusal (reason
  // 0, detach), and one refusal is one box.
  if (RunningUnderWow64()) {
    if (reason == DLL_PROCESS_ATTACH)
      MessageBoxA(nullptr, "This DLL can only be loaded in the native 32-bit environment.", "zolproxy.dll",
                  MB_ICONERROR);
    return FALSE;
  }
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      // Failures are not fatal here: without a heap every variable-size
      // request answers E_OUTOFMEMORY; without a callback manager
      // notifications are unavailable.
      SetModuleDetaching(false);
      SetPrivateHeap(HeapCreate(0, 0x10000, 0));
      ModuleHandle = module;
      GetCallbackManager(&module_callbacks);
      break;
    case DLL_PROCESS_DETACH:
      SetModuleDetaching(true);  // under the loader lock: no wait dispatches, no worker leaves its apartment
      if (module_callbacks) {
        module_callbacks->Release();
        module_callbacks = nullptr;
      }
      // A non-null reserved: the process is ending, its other threads ended.
      ReleaseAllProxies(reserved != nullptr);
      AwaitWorkersLeft();  // a worker uses the heap, and runs this module's code
      if (PrivateHeap()) {
        HeapDestroy(PrivateHeap());
        SetPrivateHeap(nullptr);
      }
      break;
    default:
      break;
  }
  return TRUE;
}

// The callback manager the module keeps from attach to detach counts 1, so
// 1 means no proxy of the application is left. A class object a client
// still holds is in use too: its CreateInstance must still find the module.
extern "C" HRESULT WINAPI DllCanUnloadNow(void) {
  return (LiveObjectCount > 1 || ServerLockCount != 0 || ClassObjectCount != 0) ? S_FALSE : S_OK;
}
