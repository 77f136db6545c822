// The IUnknown of a sink its owner keeps alive, as a client's sink usually
// is: the library holds no reference on a sink, so the counts answer 1, and
// QueryInterface answers the sink's two interfaces. Tests add their Notify.
#pragma once

#include <zolproxy.h>

namespace zoltest {

class PlainSink : public IPluginNotifySink {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    const bool mine = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPluginNotifySink);
    *ppv = mine ? this : nullptr;
    return mine ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

}  // namespace zoltest
