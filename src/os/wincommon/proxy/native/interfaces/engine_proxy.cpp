#include "engine_proxy.h"

namespace zol {

HRESULT PluginEngineProxy::Start() {
  Locked guard(state_);
  if (started_) return S_OK;
  HRESULT hr = Row<1>(this).Send();
  started_ = hr == S_OK;  // S_FALSE and other successes do not count as started
  return hr;
}

HRESULT PluginEngineProxy::Stop() {
  Locked guard(state_);
  if (!started_) return S_OK;
  HRESULT hr = Row<2>(this).Send();
  started_ = false;  // stopped whatever the driver said
  return hr;
}

void PluginEngineProxy::StopOnLastRelease(IUnknown* self) {
  static_cast<PluginEngineProxy*>(static_cast<IPluginEngine*>(self))->Stop();
}

}  // namespace zol
