// IPluginEngine: four slots, no notification pair, no callback manager, and a
// started flag kept here so Start and Stop reach the driver only on a change.
#pragma once

#include "../lock.h"
#include "interface_proxy.h"

namespace zol {

class PluginEngineProxy final : public InterfaceProxy<IPluginEngine> {
 public:
  PluginEngineProxy(const IID& iid, uint32_t handle) : InterfaceProxy(iid, handle, false) {}

  // An engine let go while started is stopped on the way out, before the
  // remote Release: after it the driver no longer knows the handle.
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseThen(StopOnLastRelease); }

  HRESULT STDMETHODCALLTYPE SendValue(uint32_t value) override { return Row<0>(this).Word(value).Send(); }
  HRESULT STDMETHODCALLTYPE ExchangeData(DataSelector selector, uint32_t size, void* data) override {
    return Row<3, Storage::Heap>(this).Selector(selector).Data(size, data).Send();
  }
  HRESULT STDMETHODCALLTYPE Start() override;
  HRESULT STDMETHODCALLTYPE Stop() override;

  bool started() const { return started_; }

 private:
  static void StopOnLastRelease(IUnknown* self);

  // Every holder of the engine shares this proxy, so the flag and the
  // request that changes it are one step under this lock (held across that
  // one request).
  RecursiveLock state_;
  bool started_ = false;
};

}  // namespace zol
