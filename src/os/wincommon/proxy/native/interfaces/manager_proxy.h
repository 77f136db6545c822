// IPluginManager, and the manager slots 3 to 17 that IPluginManager2 keeps at
// the same places with the same method numbers (0 to 12 in slot order); the
// two differ there only in their code.
#pragma once

#include "interface_proxy.h"

namespace zol {

// Sends a manager list request and converts its entries. Whatever the status
// the reply's entries land in the caller's array; on success each entry the
// driver wrote that holds a plug-in handle (0 stays 0) becomes that IPlugin
// proxy. The result is that of the last GetProxy made (the out-parameter's
// when no entry held a handle); the first failing entry stops the walk, it
// and those after it keep their handles.
HRESULT SendPluginList(Call& call, PluginListEntry* entries, uint32_t count);

template <class Interface>
class ManagerSlots : public WithAdvise<InterfaceProxy<Interface>> {
  using Base = WithAdvise<InterfaceProxy<Interface>>;

 public:
  HRESULT STDMETHODCALLTYPE GetEngineBlock(uint32_t value, ManagerBlock* block, IPluginEngine** engine) override {
    return this->Row(0).Word(value).InOut(block).Result(engine).Send();
  }
  HRESULT STDMETHODCALLTYPE GetPluginByValue(uint32_t value, IPlugin** plugin) override {
    return this->Row(1).Word(value).Result(plugin).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangePluginRecord(uint32_t value, FourWordBlock* words, PluginBlock* block) override {
    return this->Row(2).Word(value).InOut(words).InOut(block).Send();
  }
  HRESULT STDMETHODCALLTYPE GetPluginBySelector(DataSelector selector, uint32_t value, IUnknown* object,
                                                IPlugin** plugin) override {
    return this->Row(3).Selector(selector).Word(value).Object(object).Result(plugin).Send();
  }
  HRESULT STDMETHODCALLTYPE SendObjectA(IUnknown* object) override { return this->Row(4).Object(object).Send(); }
  HRESULT STDMETHODCALLTYPE SendObjectB(IUnknown* object) override { return this->Row(5).Object(object).Send(); }
  HRESULT STDMETHODCALLTYPE ExchangeDataWithObject(IUnknown* object, uint32_t size, void* data, uint32_t* first,
                                                   uint32_t* second) override {
    return this->Row(6, Storage::Heap).Object(object).Data(size, data).InOutWord(first).InOutWord(second).Send();
  }
  HRESULT STDMETHODCALLTYPE ListPluginsBySelector(DataSelector selector, uint32_t value, IUnknown* object,
                                                  const void* chunk, IPlugin** plugin, uint32_t count,
                                                  PluginListEntry* list) override {
    return ListBySelector(7, selector, value, object, chunk, plugin, count, list);
  }
  HRESULT STDMETHODCALLTYPE ExchangeRecordA(DataSelector selector, uint32_t value, ManagerRecord* record) override {
    return this->Row(8).Selector(selector).Word(value).InOut(record).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeData(DataSelector selector, uint32_t size, void* data) override {
    return this->Row(9, Storage::Heap).Selector(selector).Data(size, data).Send();
  }
  HRESULT STDMETHODCALLTYPE SendSelectorPair(DataSelector first, uint32_t value, DataSelector second) override {
    return this->Row(10).Selector(first).Word(value).Selector(second).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeRecordB(DataSelector selector, uint32_t value, ManagerRecord* record) override {
    return this->Row(11).Selector(selector).Word(value).InOut(record).Send();
  }
  HRESULT STDMETHODCALLTYPE GetObjectValue(IUnknown* object, uint32_t* value) override {
    return this->Row(12).Object(object).ResultValue(value).Send();
  }

 protected:
  using Base::Base;

  // Request: selector, value, RH(object), the chunk's length and bytes, the
  // result-slot address, count; with entries, then the caller's count
  // entries and the trailing data. Reply: status, the plug-in's handle, count
  // entries.
  HRESULT ListBySelector(uint32_t method, const DataSelector& selector, uint32_t value, IUnknown* object,
                         const void* chunk, IPlugin** plugin, uint32_t count, PluginListEntry* entries,
                         bool withEntries = false, uint32_t size = 0, const void* data = nullptr) const {
    Call call = this->Row(method, Storage::Heap);
    call.Selector(selector).Word(value).Object(object).Chunk(chunk).Result(plugin).Word(count);
    if (withEntries)
      call.InOutArray(count, entries).Bytes(size, data);
    else
      call.OutArray(count, entries);
    return SendPluginList(call, entries, count);
  }
};

class PluginManagerProxy final : public ManagerSlots<IPluginManager> {
 public:
  static constexpr uint32_t kCode = 0xCB;
  PluginManagerProxy(const IID& iid, uint32_t handle) : ManagerSlots(iid, handle, kCode) {}
};

}  // namespace zol
