/* What the test module (testmodule.c) reports to the program. */
#ifndef HOST_TESTMODULE_HOOKS_H
#define HOST_TESTMODULE_HOOKS_H

#include <vector>

#include "zolhost/win32.h"

struct DllMainCall {
  HINSTANCE module;
  DWORD reason;
  bool reservedNull;
};

/* The module's DllMain calls since the last reset. */
std::vector<DllMainCall> DllMainCalls();
void ResetDllMainCalls(bool refuseAttach = false);

/* Same as in testmodule.c. */
constexpr CLSID CLSID_HostTestObject = {0x6E1C0B2A, 0x3D4F, 0x4A5B, {0x9C, 0x8D, 0x7E, 0x6F, 0x50, 0x41, 0x32, 0x23}};
constexpr IID IID_IHostTestValue = {0x6E1C0B2B, 0x3D4F, 0x4A5B, {0x9C, 0x8D, 0x7E, 0x6F, 0x50, 0x41, 0x32, 0x23}};
/* The module is C, so it is called through its table of slots. */
struct HostTestValueSlots {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(void* self, const IID* iid, void** object);
  ULONG(STDMETHODCALLTYPE* AddRef)(void* self);
  ULONG(STDMETHODCALLTYPE* Release)(void* self);
  HRESULT(STDMETHODCALLTYPE* GetValue)(void* self, LONG* value);
};
inline const HostTestValueSlots* Slots(void* object) { return *static_cast<const HostTestValueSlots* const*>(object); }

#endif
