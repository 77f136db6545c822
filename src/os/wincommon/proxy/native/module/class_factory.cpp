// The class object of PluginManager. CreateInstance asks the driver for the
// manager's handle and wraps it. While it lives the library stays loaded
// (ClassObjectCount), as does any LockServer.
#include <new>

#include "../channel/channel.h"
#include "../core/interface_kind.h"
#include "../core/registry.h"
#include "../include/zolproxy.h"
#include "module.h"

namespace zol {

namespace {

class ClassFactory : public IClassFactory {
 public:
  HANDLE channel = INVALID_HANDLE_VALUE;

  ClassFactory() { InterlockedIncrement(&ClassObjectCount); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ no longer exists once delete this has run.
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (channel == INVALID_HANDLE_VALUE) return E_FAIL;
    bool unknown = IsEqualGUID(riid, IID_IUnknown);
    bool manager = unknown || IsEqualGUID(riid, IID_IPluginManager) || IsEqualGUID(riid, IID_IPluginManager2);
    uint32_t handle = manager ? GetManagerHandle(channel) : 0;
    if (handle == 0) return E_FAIL;
    if (!unknown) return WrapHandle(channel, handle, InterfaceKindOf(riid), ppv);
    // The manager's identity is the driver's to name: the one its proxies
    // answer too, whatever handle the driver gave the manager here.
    IUnknown* proxy = nullptr;
    HRESULT hr = WrapHandle(channel, handle, kKindPluginManager, reinterpret_cast<void**>(&proxy));
    if (FAILED(hr)) return hr;
    hr = proxy->QueryInterface(IID_IUnknown, ppv);
    proxy->Release();
    return hr;
  }

  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock)
      InterlockedIncrement(&ServerLockCount);
    else
      InterlockedDecrement(&ServerLockCount);
    return S_OK;
  }

  virtual ~ClassFactory() {
    if (channel != INVALID_HANDLE_VALUE) CloseDriverChannel(channel);
    InterlockedDecrement(&ClassObjectCount);
  }

 private:
  LONG refs_ = 1;
};

}  // namespace

}  // namespace zol

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  using zol::ClassFactory;
  if (!IsEqualGUID(rclsid, CLSID_PluginManager)) return CLASS_E_CLASSNOTAVAILABLE;
  if (!ppv) return E_POINTER;
  auto* factory = new (std::nothrow) ClassFactory;
  if (!factory) {
    *ppv = nullptr;  // a failure, like every other one past the class check, leaves no pointer
    return E_OUTOFMEMORY;
  }
  HRESULT hr =
      zol::OpenDriverChannel(&factory->channel) ? factory->QueryInterface(riid, ppv) : CLASS_E_CLASSNOTAVAILABLE;
  factory->Release();  // the construction reference
  return hr;
}
