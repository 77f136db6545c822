// IPlugin, and the IPlugin slots that IPlugin2 keeps at the same places.
#pragma once

#include "interface_proxy.h"
#include "plugin_lists.h"

namespace zol {

// Slots 3 to 19 of the plug-in interfaces. Each stub is its table row:
// method number, then the request fields in wire order.
template <class Interface>
class PluginSlots : public WithAdvise<InterfaceProxy<Interface>> {
  using Base = WithAdvise<InterfaceProxy<Interface>>;

 public:
  HRESULT STDMETHODCALLTYPE SendObjectPair(IUnknown* first, IUnknown* second) override {
    return this->Row(0).Object(first).Object(second).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangePluginBlock(PluginBlock* block) override {
    return this->Row(1).InOut(block).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeData(DataSelector selector, uint32_t size, void* data) override {
    return this->Row(2, Storage::Heap).Selector(selector).Data(size, data).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeValue(uint32_t* value) override { return this->Row(3).InOutWord(value).Send(); }
  HRESULT STDMETHODCALLTYPE GetEngine(IPluginEngine** engine) override {
    return this->Row(4).Result(engine).Send();
  }
  HRESULT STDMETHODCALLTYPE SendObjectA(IUnknown* object) override { return this->Row(5).Object(object).Send(); }
  HRESULT STDMETHODCALLTYPE SendObjectB(IUnknown* object) override { return this->Row(6).Object(object).Send(); }
  HRESULT STDMETHODCALLTYPE SignalA() override { return this->Row(7).Send(); }
  HRESULT STDMETHODCALLTYPE SignalB() override { return this->Row(8).Send(); }
  HRESULT STDMETHODCALLTYPE SignalC() override { return this->Row(9).Send(); }
  HRESULT STDMETHODCALLTYPE GetPortA(uint32_t index, IPluginPort** port) override {
    return this->Row(10).Word(index).Result(port).Send();
  }
  HRESULT STDMETHODCALLTYPE GetPortB(uint32_t index, IPluginPort** port) override {
    return this->Row(11).Word(index).Result(port).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeFourWords(FourWordBlock* block) override {
    return this->Row(12).InOut(block).Send();
  }
  HRESULT STDMETHODCALLTYPE Reserved(uint32_t, uint32_t, uint32_t, uint32_t) override { return NotServed(); }
  HRESULT STDMETHODCALLTYPE ListPlugins(const void* chunk, uint32_t* count, PluginListEntry** cursor) override {
    return ListPluginsByCursorValue(this->List(14), chunk, count, cursor);
  }

 protected:
  using Base::Base;
};

class PluginProxy final : public PluginSlots<IPlugin> {
 public:
  static constexpr uint32_t kCode = 0xC5;
  PluginProxy(const IID& iid, uint32_t handle) : PluginSlots(iid, handle, kCode) {}
};

}  // namespace zol
