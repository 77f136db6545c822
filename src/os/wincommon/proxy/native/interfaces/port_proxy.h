// IPluginPort, and the port slots 3 to 12 that IPluginPort2 keeps at the same
// places. Neither generation numbers its methods in slot order, and the two
// number them differently: the method numbers and GetPlugin's result-slot
// form are data, one row per generation, below.
#pragma once

#include "interface_proxy.h"

namespace zol {

struct PortMethods {
  uint32_t getPlugin;
  Slot getPluginResult;
  uint32_t exchangeSixWords, exchangeData, exchangeValue, sendPort, sendObjectA, sendObjectB, getPortByIndex;
};

// clang-format off
//                                       GetPlugin          SixWords Data Value SendPort ObjectA ObjectB PortByIndex
inline constexpr PortMethods kPortMethods{0, Slot::Address,  1,       9,   2,    3,       4,      5,      6};
inline constexpr PortMethods kPort2Methods{0, Slot::Zero,    1,       2,   3,    4,       5,      6,      7};
// clang-format on

template <class Interface, const PortMethods& M>
class PortSlots : public WithAdvise<InterfaceProxy<Interface>> {
  using Base = WithAdvise<InterfaceProxy<Interface>>;

 public:
  HRESULT STDMETHODCALLTYPE GetPlugin(IPlugin** plugin) override {
    return Row<M.getPlugin>(this).Result(plugin, M.getPluginResult).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeSixWords(SixWordBlock* block) override {
    return Row<M.exchangeSixWords>(this).InOut(block).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeData(DataSelector selector, uint32_t size, void* data) override {
    return Row<M.exchangeData, Storage::Heap>(this).Selector(selector).Data(size, data).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeValue(uint32_t* value) override {
    return Row<M.exchangeValue>(this).InOutWord(value).Send();
  }
  HRESULT STDMETHODCALLTYPE SendPort(IPluginPort* port) override { return Row<M.sendPort>(this).Object(port).Send(); }
  HRESULT STDMETHODCALLTYPE SendObjectA(IUnknown* object) override {
    return Row<M.sendObjectA>(this).Object(object).Send();
  }
  HRESULT STDMETHODCALLTYPE SendObjectB(IUnknown* object) override {
    return Row<M.sendObjectB>(this).Object(object).Send();
  }
  // Both generations hand out first-generation ports here.
  HRESULT STDMETHODCALLTYPE GetPortByIndex(uint32_t index, IPluginPort** port) override {
    return Row<M.getPortByIndex>(this).Word(index).Result(port).Send();
  }

 protected:
  using Base::Base;
};

class PluginPortProxy final : public PortSlots<IPluginPort, kPortMethods> {
 public:
  PluginPortProxy(const IID& iid, uint32_t handle) : PortSlots(iid, handle) {}
};

}  // namespace zol
