#include "engine_proxy.h"

namespace zol {

HRESULT PluginEngineProxy::Start() {
  if (started_) return S_OK;
  HRESULT hr = Row(1).Send();
  started_ = hr == S_OK;  // S_FALSE and other successes do not count as started
  return hr;
}

HRESULT PluginEngineProxy::Stop() {
  if (!started_) return S_OK;
  HRESULT hr = Row(2).Send();
  started_ = false;  // stopped whatever the driver said
  return hr;
}

}  // namespace zol
