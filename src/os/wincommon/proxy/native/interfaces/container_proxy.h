// IPluginContainer, and the container slots 3 to 26 that IPluginContainer2
// keeps at the same places. The two generations differ in a few of these
// slots; the differences are the ContainerForm rows below, nowhere else.
#pragma once

#include "interface_proxy.h"
#include "plugin_lists.h"

namespace zol {

struct ContainerForm {
  bool objectPair;           // slot 3 served (method 0), or answered E_FAIL
  uint32_t exchangeData;     // slot 5's method
  uint32_t dataPadding;      // zero bytes after ExchangeData's data, in request and reply
  uint32_t shift;            // added to the methods of slots 6 to 17 (first generation: slot - 4)
  Slot engineSlot;           // GetEngine's result-slot word
  Storage sendObjectE;       // Heap: the reply is the status alone
};

//                                         ObjectPair  Data  Padding  Shift  GetEngine      SendObjectE
inline constexpr ContainerForm kContainer{ true,        16,   8192,    0,     Slot::Zero,    Storage::Stack};
inline constexpr ContainerForm kContainer2{false,       2,    0,       1,     Slot::Address, Storage::Heap};

template <class Interface, const ContainerForm& F>
class ContainerSlots : public WithAdvise<InterfaceProxy<Interface>> {
  using Base = WithAdvise<InterfaceProxy<Interface>>;

 public:
  HRESULT STDMETHODCALLTYPE SendObjectPair(IUnknown* first, IUnknown* second) override {
    if (!F.objectPair) return NotServed();
    return this->Row(0).Object(first).Object(second).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangePluginBlock(PluginBlock* block) override {
    return this->Row(1).InOut(block).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeData(DataSelector selector, uint32_t size, void* data) override {
    return this->Row(F.exchangeData, Storage::Heap).Selector(selector).Data(size, data).Padding(F.dataPadding).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeValue(uint32_t* value) override {
    return this->Row(2 + F.shift).InOutWord(value).Send();
  }
  HRESULT STDMETHODCALLTYPE GetEngine(IPluginEngine** engine) override {
    return this->Row(3 + F.shift).Result(engine, F.engineSlot).Send();
  }
  HRESULT STDMETHODCALLTYPE SendObjectA(IUnknown* object) override {
    return this->Row(4 + F.shift).Object(object).Send();
  }
  HRESULT STDMETHODCALLTYPE SendObjectB(IUnknown* object) override {
    return this->Row(5 + F.shift).Object(object).Send();
  }
  HRESULT STDMETHODCALLTYPE SignalA() override { return this->Row(6 + F.shift).Send(); }
  HRESULT STDMETHODCALLTYPE SignalB() override { return this->Row(7 + F.shift).Send(); }
  HRESULT STDMETHODCALLTYPE SignalC() override { return this->Row(8 + F.shift).Send(); }
  HRESULT STDMETHODCALLTYPE GetPortA(uint32_t index, IPluginPort** port) override {
    return this->Row(9 + F.shift).Word(index).Result(port).Send();
  }
  HRESULT STDMETHODCALLTYPE GetPortB(uint32_t index, IPluginPort** port) override {
    return this->Row(10 + F.shift).Word(index).Result(port).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeFourWords(FourWordBlock* block) override {
    return this->Row(11 + F.shift).InOut(block).Send();
  }
  HRESULT STDMETHODCALLTYPE Reserved(uint32_t, uint32_t, uint32_t, uint32_t) override { return NotServed(); }
  HRESULT STDMETHODCALLTYPE ListPlugins(const void* chunk, uint32_t* count, PluginListEntry** cursor) override {
    return ListPluginsByCursorAddress(this->List(13 + F.shift), chunk, count, cursor);
  }
  HRESULT STDMETHODCALLTYPE SendObjectE(IUnknown* object) override {
    return this->Row(17, F.sendObjectE).Object(object).Send();
  }
  HRESULT STDMETHODCALLTYPE SendObjectF(IUnknown* object) override { return this->Row(18).Object(object).Send(); }
  HRESULT STDMETHODCALLTYPE GetPluginByIndex(uint32_t index, IPlugin** plugin) override {
    return this->Row(19).Word(index).Result(plugin).Send();
  }
  HRESULT STDMETHODCALLTYPE GetPortByIdA(GUID id, IPluginPort** port) override {
    return this->Row(20).Guid(id).Result(port).Send();
  }
  HRESULT STDMETHODCALLTYPE GetPortByIdB(GUID id, IPluginPort** port) override {
    return this->Row(21).Guid(id).Result(port).Send();
  }
  HRESULT STDMETHODCALLTYPE SendObjectG(IUnknown* object) override { return this->Row(22).Object(object).Send(); }
  HRESULT STDMETHODCALLTYPE GetPortC(uint32_t index, IPluginPort** port) override {
    return this->Row(23).Word(index).Result(port).Send();
  }

 protected:
  using Base::Base;
};

class PluginContainerProxy final : public ContainerSlots<IPluginContainer, kContainer> {
 public:
  static constexpr uint32_t kCode = 0xC9;
  PluginContainerProxy(const IID& iid, uint32_t handle) : ContainerSlots(iid, handle, kCode) {}
};

}  // namespace zol
