// IPluginContainer, and the container slots 3 to 26 that IPluginContainer2
// keeps at the same places. The two generations differ in a few of these
// slots; the differences are the ContainerForm rows below, nowhere else.
#pragma once

#include "interface_proxy.h"
#include "plugin_lists.h"

namespace zol {

// Builds one driver request per container call, for both container generations from one template.
// A ContainerForm passed as a template argument settles the differing method numbers, padding and
// storage at compile time, so a form must stay constexpr. Each stub picks its method with Row,
// appends the arguments in request order and ends with Send, whose HRESULT it returns. Listing
// plug-ins goes through the shared list helper instead, and slots that are not served answer
// without sending. The advise pair comes from the WithAdvise base.
struct ContainerForm {
  bool objectPair;        // slot 3 served (method 0), or answered E_FAIL
  uint32_t exchangeData;  // slot 5's method
  uint32_t dataPadding;   // zero bytes after ExchangeData's data, in request and reply
  uint32_t shift;         // added to the methods of slots 6 to 17 (first generation: slot - 4)
  Slot engineSlot;        // GetEngine's result-slot word
  Storage sendObjectE;    // Heap: the reply is the status alone
};

// clang-format off
//                                         ObjectPair  Data  Padding  Shift  GetEngine      SendObjectE
inline constexpr ContainerForm kContainer{ true,        16,   8192,    0,     Slot::Zero,    Storage::Stack};
// Here ExchangeData takes method 2, which is ExchangeValue's number in the first form, so the
// following slots move up by one: ExchangeValue becomes 2 + 1 = 3 and ListPlugins 13 + 1 = 14.
inline constexpr ContainerForm kContainer2{false,       2,    0,       1,     Slot::Address, Storage::Heap};
// clang-format on

template <class Interface, const ContainerForm& F>
class ContainerSlots : public WithAdvise<InterfaceProxy<Interface>> {
  using Base = WithAdvise<InterfaceProxy<Interface>>;

 public:
  HRESULT STDMETHODCALLTYPE SendObjectPair(IUnknown* first, IUnknown* second) override {
    if constexpr (!F.objectPair)
      return NotServed();
    else
      return Row<0>(this).Object(first).Object(second).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangePluginBlock(PluginBlock* block) override {
    return Row<1>(this).InOut(block).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeData(DataSelector selector, uint32_t size, void* data) override {
    return Row<F.exchangeData, Storage::Heap>(this)
        .Selector(selector)
        .Data(size, data)
        .Padding(kZeros<F.dataPadding>)
        .Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeValue(uint32_t* value) override {
    return Row<2 + F.shift>(this).InOutWord(value).Send();
  }
  HRESULT STDMETHODCALLTYPE GetEngine(IPluginEngine** engine) override {
    return Row<3 + F.shift>(this).Result(engine, F.engineSlot).Send();
  }
  HRESULT STDMETHODCALLTYPE SendObjectA(IUnknown* object) override {
    return Row<4 + F.shift>(this).Object(object).Send();
  }
  HRESULT STDMETHODCALLTYPE SendObjectB(IUnknown* object) override {
    return Row<5 + F.shift>(this).Object(object).Send();
  }
  HRESULT STDMETHODCALLTYPE SignalA() override { return Row<6 + F.shift>(this).Send(); }
  HRESULT STDMETHODCALLTYPE SignalB() override { return Row<7 + F.shift>(this).Send(); }
  HRESULT STDMETHODCALLTYPE SignalC() override { return Row<8 + F.shift>(this).Send(); }
  HRESULT STDMETHODCALLTYPE GetPortA(uint32_t index, IPluginPort** port) override {
    return Row<9 + F.shift>(this).Word(index).Result(port).Send();
  }
  HRESULT STDMETHODCALLTYPE GetPortB(uint32_t index, IPluginPort** port) override {
    return Row<10 + F.shift>(this).Word(index).Result(port).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeFourWords(FourWordBlock* block) override {
    return Row<11 + F.shift>(this).InOut(block).Send();
  }
  HRESULT STDMETHODCALLTYPE Reserved(uint32_t, uint32_t, uint32_t, uint32_t) override { return NotServed(); }
  HRESULT STDMETHODCALLTYPE ListPlugins(const void* chunk, uint32_t* count, PluginListEntry** cursor) override {
    return ListPluginsByCursorAddress(Row<13 + F.shift, Storage::Heap>(this), chunk, count, cursor);
  }
  HRESULT STDMETHODCALLTYPE SendObjectE(IUnknown* object) override {
    return Row<17, F.sendObjectE>(this).Object(object).Send();
  }
  HRESULT STDMETHODCALLTYPE SendObjectF(IUnknown* object) override { return Row<18>(this).Object(object).Send(); }
  HRESULT STDMETHODCALLTYPE GetPluginByIndex(uint32_t index, IPlugin** plugin) override {
    return Row<19>(this).Word(index).Result(plugin).Send();
  }
  HRESULT STDMETHODCALLTYPE GetPortByIdA(GUID id, IPluginPort** port) override {
    return Row<20>(this).Guid(id).Result(port).Send();
  }
  HRESULT STDMETHODCALLTYPE GetPortByIdB(GUID id, IPluginPort** port) override {
    return Row<21>(this).Guid(id).Result(port).Send();
  }
  HRESULT STDMETHODCALLTYPE SendObjectG(IUnknown* object) override { return Row<22>(this).Object(object).Send(); }
  HRESULT STDMETHODCALLTYPE GetPortC(uint32_t index, IPluginPort** port) override {
    return Row<23>(this).Word(index).Result(port).Send();
  }

 protected:
  using Base::Base;
};

class PluginContainerProxy final : public ContainerSlots<IPluginContainer, kContainer> {
 public:
  PluginContainerProxy(const IID& iid, uint32_t handle) : ContainerSlots(iid, handle) {}
};

}  // namespace zol
