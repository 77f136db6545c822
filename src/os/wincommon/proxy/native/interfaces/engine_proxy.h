// IPluginEngine: four slots, no notification pair, no callback manager, and a
// started flag kept here so Start and Stop reach the driver only on a change.
#pragma once

#include "interface_proxy.h"

namespace zol {

class PluginEngineProxy final : public InterfaceProxy<IPluginEngine> {
 public:
  static constexpr uint32_t kCode = 0xCA;
  PluginEngineProxy(const IID& iid, uint32_t handle) : InterfaceProxy(iid, handle, kCode, false) {}
  // An engine let go while started is stopped on the way out; the common
  // Release has sent the remote Release by then.
  ~PluginEngineProxy() override { Stop(); }

  HRESULT STDMETHODCALLTYPE SendValue(uint32_t value) override { return Row(0).Word(value).Send(); }
  HRESULT STDMETHODCALLTYPE ExchangeData(DataSelector selector, uint32_t size, void* data) override {
    return Row(3, Storage::Heap).Selector(selector).Data(size, data).Send();
  }
  HRESULT STDMETHODCALLTYPE Start() override;
  HRESULT STDMETHODCALLTYPE Stop() override;

 private:
  bool started_ = false;
};

}  // namespace zol
