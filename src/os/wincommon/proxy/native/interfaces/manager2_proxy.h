// IPluginManager2: the manager slots under code 0xD9, then eighteen slots of
// its own. Methods 13, 14 and 31 are never sent: slots 18 to 33 are methods
// 15 to 30, slot 34 is forwarded to the callback manager, slot 35 is method 32.
#pragma once

#include "../core/registry.h"
#include "manager_proxy.h"

namespace zol {

class PluginManager2Proxy final : public ManagerSlots<IPluginManager2> {
 public:
  PluginManager2Proxy(const IID& iid, uint32_t handle) : ManagerSlots(iid, handle) {}

  HRESULT STDMETHODCALLTYPE SendObjectC(IUnknown* object) override { return Row<15>(this).Object(object).Send(); }
  HRESULT STDMETHODCALLTYPE SendObjectD(IUnknown* object) override { return Row<16>(this).Object(object).Send(); }
  HRESULT STDMETHODCALLTYPE GetPluginWithData(DataSelector selector, IPlugin** plugin, IUnknown* object, uint32_t size,
                                              const void* data) override {
    return Row<17, Storage::Heap>(this).Selector(selector).Result(plugin).Object(object).Bytes(size, data).Send();
  }
  HRESULT STDMETHODCALLTYPE SendSelectorObjectValue(DataSelector selector, IUnknown* object, uint32_t value) override {
    return Row<18>(this).Selector(selector).Object(object).Word(value).Send();
  }
  HRESULT STDMETHODCALLTYPE GetPluginWithValueAndData(DataSelector selector, uint32_t value, IPlugin** plugin,
                                                      IUnknown* object, uint32_t size, const void* data) override {
    return Row<19, Storage::Heap>(this)
        .Selector(selector)
        .Word(value)
        .Result(plugin)
        .Object(object)
        .Bytes(size, data)
        .Send();
  }
  HRESULT STDMETHODCALLTYPE ListPluginsWithEntries(DataSelector selector, uint32_t value, IUnknown* object,
                                                   const void* chunk, IPlugin** plugin, uint32_t count,
                                                   PluginListEntry* entries, uint32_t size, const void* data) override {
    return SendList(
        ListHead<20>(selector, value, object, chunk, plugin, count).InOutArray(count, entries).Bytes(size, data),
        plugin, entries, count);
  }
  HRESULT STDMETHODCALLTYPE ExchangeDataPair(DataSelector first, uint32_t firstSize, const void* firstData,
                                             DataSelector second, uint32_t secondSize, void* secondData) override {
    return Row<21, Storage::Heap>(this)
        .Selector(first)
        .Bytes(firstSize, firstData)
        .Selector(second)
        .Data(secondSize, secondData)
        .Send();
  }
  HRESULT STDMETHODCALLTYPE SendValue(uint32_t value) override { return Row<22>(this).Word(value).Send(); }
  HRESULT STDMETHODCALLTYPE SignalA() override { return Row<23>(this).Send(); }
  HRESULT STDMETHODCALLTYPE GetPluginByValueAndObject(uint32_t value, IUnknown* object, IPlugin** plugin) override {
    return Row<24>(this).Word(value).Object(object).Result(plugin).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangePluginRecordForObject(uint32_t value, IUnknown* object, FourWordBlock* words,
                                                          PluginBlock* block, uint32_t size,
                                                          const void* data) override {
    return Row<25, Storage::Heap>(this).Word(value).Object(object).InOut(words).InOut(block).Bytes(size, data).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangePluginRecordWithData(uint32_t value, FourWordBlock* words, PluginBlock* block,
                                                         uint32_t size, const void* data) override {
    return Row<26, Storage::Heap>(this).Word(value).InOut(words).InOut(block).Bytes(size, data).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeSixteenWordsBySelector(DataSelector selector, uint32_t value,
                                                           SixteenWordBlock* block) override {
    return Row<27>(this).Selector(selector).Word(value).InOut(block).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeFourWordsBySelector(DataSelector selector, uint32_t first, uint32_t second,
                                                        FourWordBlock* block) override {
    return Row<28>(this).Selector(selector).Word(first).Word(second).InOut(block).Send();
  }
  HRESULT STDMETHODCALLTYPE GetPlugin2WithBytesForObject(uint32_t first, uint32_t size, const void* data,
                                                         IUnknown* object, IPlugin2** plugin, uint32_t last) override {
    return Row<29, Storage::Heap>(this).Word(first).Bytes(size, data).Object(object).Result(plugin).Word(last).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeValueWithBytesForObject(uint32_t size, const void* data, IUnknown* object,
                                                            uint32_t* value, uint32_t last) override {
    return Row<30, Storage::Heap>(this).Bytes(size, data).Object(object).InOutWord(value).Word(last).Send();
  }
  // The manager's own handle plays no part; the object goes as RH(object).
  HRESULT STDMETHODCALLTYPE SendValueToRegistration(uint32_t cookie, uint32_t first, uint32_t size, uint32_t value,
                                                    uint32_t second, IUnknown* object) override {
    return ToCallbacks([&](ICallbackManager* m) {
      return m->SendValueToRegistration(cookie, first, size, value, second, RemoteHandleOf(object));
    });
  }
  HRESULT STDMETHODCALLTYPE SignalB() override { return Row<32>(this).Send(); }
};

}  // namespace zol
