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
  // The second generation keeps slot 3 but does not serve it (method 0 is never sent).
  HRESULT STDMETHODCALLTYPE SendObjectPair(IUnknown* first, IUnknown* second) override {
    if constexpr (std::is_same_v<Interface, IPlugin2>)
      return NotServed();
    else
      return Row<0>(this).Object(first).Object(second).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangePluginBlock(PluginBlock* block) override {
    return Row<1>(this).InOut(block).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeData(DataSelector selector, uint32_t size, void* data) override {
    return Row<2, Storage::Heap>(this).Selector(selector).Data(size, data).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeValue(uint32_t* value) override { return Row<3>(this).InOutWord(value).Send(); }
  HRESULT STDMETHODCALLTYPE GetEngine(IPluginEngine** engine) override { return Row<4>(this).Result(engine).Send(); }
  HRESULT STDMETHODCALLTYPE SendObjectA(IUnknown* object) override { return Row<5>(this).Object(object).Send(); }
  HRESULT STDMETHODCALLTYPE SendObjectB(IUnknown* object) override { return Row<6>(this).Object(object).Send(); }
  HRESULT STDMETHODCALLTYPE SignalA() override { return Row<7>(this).Send(); }
  HRESULT STDMETHODCALLTYPE SignalB() override { return Row<8>(this).Send(); }
  HRESULT STDMETHODCALLTYPE SignalC() override { return Row<9>(this).Send(); }
  HRESULT STDMETHODCALLTYPE GetPortA(uint32_t index, IPluginPort** port) override {
    return Row<10>(this).Word(index).Result(port).Send();
  }
  HRESULT STDMETHODCALLTYPE GetPortB(uint32_t index, IPluginPort** port) override {
    return Row<11>(this).Word(index).Result(port).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeFourWords(FourWordBlock* block) override {
    return Row<12>(this).InOut(block).Send();
  }
  HRESULT STDMETHODCALLTYPE Reserved(uint32_t, uint32_t, uint32_t, uint32_t) override { return NotServed(); }
  HRESULT STDMETHODCALLTYPE ListPlugins(const void* chunk, uint32_t* count, PluginListEntry** cursor) override {
    return ListPluginsByCursorValue(Row<14, Storage::Heap>(this), chunk, count, cursor);
  }

 protected:
  using Base::Base;
};

class PluginProxy final : public PluginSlots<IPlugin> {
 public:
  PluginProxy(const IID& iid, uint32_t handle) : PluginSlots(iid, handle) {}
};

}  // namespace zol
