// Process-wide state of the module and its exported entry points.
#pragma once

#include "../platform.h"

namespace zol {

extern HINSTANCE ModuleHandle;  // set at process attach; registration records its path
extern LONG ServerLockCount;    // LockServer's count, read by DllCanUnloadNow
extern LONG ClassObjectCount;   // live class objects, read by DllCanUnloadNow

// Driver-level requests (code 0xC0), not addressed to any object.
uint32_t GetManagerHandle(HANDLE channel);  // 0: no manager, or the request failed
void SyncWithLibrarian(HANDLE channel);

}  // namespace zol

extern "C" {
ZOL_EXPORT BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
ZOL_EXPORT HRESULT WINAPI DllCanUnloadNow(void);
ZOL_EXPORT HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
ZOL_EXPORT HRESULT WINAPI DllRegisterServer(void);
ZOL_EXPORT HRESULT WINAPI DllUnregisterServer(void);
ZOL_EXPORT int32_t WINAPI ZOL_SyncWithLibrarian(void);
}
