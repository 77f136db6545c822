/*
 * A tiny in-process server for the loader and COM tests, written in C
 * against the plain C view of the interfaces. Its DllMain reports every
 * call to the test program (HostTestRecord, exported by host_tests) and
 * refuses the attach when the program asks it to.
 */
#include "zolhost/win32.h"

/* Both are defined in the test program with C linkage and default visibility, so they are bound
   when the module is loaded. */
extern void HostTestRecord(HINSTANCE module, DWORD reason, LPVOID reserved);
extern int HostTestRefuseAttach(void);

/* {6E1C0B2A-3D4F-4A5B-9C8D-7E6F50413223} */
static const CLSID CLSID_HostTestObject = {
    0x6E1C0B2A, 0x3D4F, 0x4A5B, {0x9C, 0x8D, 0x7E, 0x6F, 0x50, 0x41, 0x32, 0x23}};
/* {6E1C0B2B-3D4F-4A5B-9C8D-7E6F50413223}: IUnknown + GetValue(LONG *) */
static const IID IID_IHostTestValue = {0x6E1C0B2B, 0x3D4F, 0x4A5B, {0x9C, 0x8D, 0x7E, 0x6F, 0x50, 0x41, 0x32, 0x23}};

/* These two counts decide DllCanUnloadNow. They change through interlocked calls because objects
   may be used from several threads. */
static LONG liveObjects;
static LONG serverLocks;

typedef struct TestValue TestValue;
/* The order of the slots is the binary interface. HostTestValueSlots in testmodule_hooks.h repeats
   it, and the two must change together. */
typedef struct TestValueVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(TestValue* This, REFIID riid, void** ppv);
  ULONG(STDMETHODCALLTYPE* AddRef)(TestValue* This);
  ULONG(STDMETHODCALLTYPE* Release)(TestValue* This);
  HRESULT(STDMETHODCALLTYPE* GetValue)(TestValue* This, LONG* value);
} TestValueVtbl;
/* lpVtbl must stay first: a caller finds the table by reading the pointer at the start of the
   object. */
struct TestValue {
  const TestValueVtbl* lpVtbl;
  LONG references;
};

/* Success gives the caller a reference of its own to release. A refusal clears *ppv and leaves the
   count alone. */
static HRESULT STDMETHODCALLTYPE Value_QueryInterface(TestValue* This, REFIID riid, void** ppv) {
  if (!IsEqualIID(riid, &IID_IUnknown) && !IsEqualIID(riid, &IID_IHostTestValue)) {
    *ppv = NULL;
    return E_NOINTERFACE;
  }
  *ppv = This;
  InterlockedIncrement(&This->references);
  return S_OK;
}

static ULONG STDMETHODCALLTYPE Value_AddRef(TestValue* This) { return (ULONG)InterlockedIncrement(&This->references); }

static ULONG STDMETHODCALLTYPE Value_Release(TestValue* This) {
  /* The count is kept in a local because This may be freed before the return. liveObjects drops
     only after the memory is gone. */
  LONG left = InterlockedDecrement(&This->references);
  if (left == 0) {
    CoTaskMemFree(This);
    InterlockedDecrement(&liveObjects);
  }
  return (ULONG)left;
}

static HRESULT STDMETHODCALLTYPE Value_GetValue(TestValue* This, LONG* value) {
  (void)This;
  *value = 42;
  return S_OK;
}

static const TestValueVtbl valueVtbl = {Value_QueryInterface, Value_AddRef, Value_Release, Value_GetValue};

static HRESULT STDMETHODCALLTYPE Factory_QueryInterface(IClassFactory* This, REFIID riid, void** ppv) {
  if (!IsEqualIID(riid, &IID_IUnknown) && !IsEqualIID(riid, &IID_IClassFactory)) {
    *ppv = NULL;
    return E_NOINTERFACE;
  }
  *ppv = This;
  /* No reference is counted, since the factory is static and never freed. */
  return S_OK;
}

/* The factory is static: its references do not keep the server loaded. */
static ULONG STDMETHODCALLTYPE Factory_AddRef(IClassFactory* This) {
  (void)This;
  return 2;
}

static ULONG STDMETHODCALLTYPE Factory_Release(IClassFactory* This) {
  (void)This;
  /* Never 0, so a caller is not told that the factory is gone. */
  return 1;
}

static HRESULT STDMETHODCALLTYPE Factory_CreateInstance(IClassFactory* This, IUnknown* outer, REFIID riid, void** ppv) {
  (void)This;
  *ppv = NULL;
  if (outer) return CLASS_E_NOAGGREGATION;
  TestValue* object = (TestValue*)CoTaskMemAlloc(sizeof *object);
  if (!object) return E_OUTOFMEMORY;
  object->lpVtbl = &valueVtbl;
  /* The creator holds one reference while asking for riid. On success the count goes 1, 2, 1 and
     the caller keeps the last one. For an unknown riid it goes 1, 0, so Value_Release frees the
     object and liveObjects returns to its former value. */
  object->references = 1;
  InterlockedIncrement(&liveObjects);
  HRESULT hr = Value_QueryInterface(object, riid, ppv);
  Value_Release(object);
  return hr;
}

static HRESULT STDMETHODCALLTYPE Factory_LockServer(IClassFactory* This, BOOL lock) {
  (void)This;
  /* Locks are counted, not flagged: each lock needs its own unlock before the server may go. */
  if (lock)
    InterlockedIncrement(&serverLocks);
  else
    InterlockedDecrement(&serverLocks);
  return S_OK;
}

static const IClassFactoryVtbl factoryVtbl = {Factory_QueryInterface, Factory_AddRef, Factory_Release,
                                              Factory_CreateInstance, Factory_LockServer};
static IClassFactory factory = {&factoryVtbl};

__attribute__((visibility("default"))) BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  /* Recorded before the answer is chosen, so a refused attach shows up in the list as well. The
     refusal is asked for only on process attach; other reasons return TRUE. */
  HostTestRecord(module, reason, reserved);
  return reason == DLL_PROCESS_ATTACH && HostTestRefuseAttach() ? FALSE : TRUE;
}

__attribute__((visibility("default"))) HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  *ppv = NULL;
  /* *ppv is already null here, so an unknown class leaves no stale pointer with the caller. */
  if (!IsEqualCLSID(clsid, &CLSID_HostTestObject)) return CLASS_E_CLASSNOTAVAILABLE;
  return Factory_QueryInterface(&factory, riid, ppv);
}

__attribute__((visibility("default"))) HRESULT WINAPI DllCanUnloadNow(void) {
  /* A client holding only the factory gets S_OK here; it must call LockServer to keep the server
     loaded. */
  return liveObjects == 0 && serverLocks == 0 ? S_OK : S_FALSE;
}
