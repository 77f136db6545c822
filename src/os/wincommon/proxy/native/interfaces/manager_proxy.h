// IPluginManager, and the manager slots 3 to 17 that IPluginManager2 keeps at
// the same places with the same method numbers (0 to 12 in slot order); the
// two differ there only in their code.
#pragma once

#include "interface_proxy.h"

namespace zol {

// Converts the entries of a manager list reply. Whatever the status the
// reply's entries land in the caller's array; on success each entry the
// driver wrote that holds a plug-in handle (0 stays 0) becomes that IPlugin
// proxy, and the result is S_OK (hr, when no entry held a handle). When the
// plug-in or any entry cannot be had, nothing the reply carried stays held:
// *plugin is null, and the entries are left as WrapEntries leaves them after
// a failure (null plug-ins, the driver's tags), with that failure answered.
HRESULT ConvertPluginList(HANDLE channel, HRESULT hr, HRESULT status, uint32_t delivered, IPlugin** plugin,
                          PluginListEntry* entries, uint32_t count);

template <class Interface>
class ManagerSlots : public WithAdvise<InterfaceProxy<Interface>> {
  using Base = WithAdvise<InterfaceProxy<Interface>>;

 public:
  HRESULT STDMETHODCALLTYPE GetEngineBlock(uint32_t value, ManagerBlock* block, IPluginEngine** engine) override {
    return Row<0>(this).Word(value).InOut(block).Result(engine).Send();
  }
  HRESULT STDMETHODCALLTYPE GetPluginByValue(uint32_t value, IPlugin** plugin) override {
    return Row<1>(this).Word(value).Result(plugin).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangePluginRecord(uint32_t value, FourWordBlock* words, PluginBlock* block) override {
    return Row<2>(this).Word(value).InOut(words).InOut(block).Send();
  }
  HRESULT STDMETHODCALLTYPE GetPluginBySelector(DataSelector selector, uint32_t value, IUnknown* object,
                                                IPlugin** plugin) override {
    return Row<3>(this).Selector(selector).Word(value).Object(object).Result(plugin).Send();
  }
  HRESULT STDMETHODCALLTYPE SendObjectA(IUnknown* object) override { return Row<4>(this).Object(object).Send(); }
  HRESULT STDMETHODCALLTYPE SendObjectB(IUnknown* object) override { return Row<5>(this).Object(object).Send(); }
  HRESULT STDMETHODCALLTYPE ExchangeDataWithObject(IUnknown* object, uint32_t size, void* data, uint32_t* first,
                                                   uint32_t* second) override {
    return Row<6, Storage::Heap>(this).Object(object).Data(size, data).InOutWord(first).InOutWord(second).Send();
  }
  HRESULT STDMETHODCALLTYPE ListPluginsBySelector(DataSelector selector, uint32_t value, IUnknown* object,
                                                  const void* chunk, IPlugin** plugin, uint32_t count,
                                                  PluginListEntry* list) override {
    return SendList(ListHead<7>(selector, value, object, chunk, plugin, count).OutArray(count, list), plugin, list,
                    count);
  }
  HRESULT STDMETHODCALLTYPE ExchangeRecordA(DataSelector selector, uint32_t value, ManagerRecord* record) override {
    return Row<8>(this).Selector(selector).Word(value).InOut(record).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeData(DataSelector selector, uint32_t size, void* data) override {
    return Row<9, Storage::Heap>(this).Selector(selector).Data(size, data).Send();
  }
  HRESULT STDMETHODCALLTYPE SendSelectorPair(DataSelector first, uint32_t value, DataSelector second) override {
    return Row<10>(this).Selector(first).Word(value).Selector(second).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeRecordB(DataSelector selector, uint32_t value, ManagerRecord* record) override {
    return Row<11>(this).Selector(selector).Word(value).InOut(record).Send();
  }
  HRESULT STDMETHODCALLTYPE GetObjectValue(IUnknown* object, uint32_t* value) override {
    return Row<12>(this).Object(object).ResultValue(value).Send();
  }

 protected:
  using Base::Base;

  // The list forms: selector, value, RH(object), the chunk's length and
  // bytes, the result-slot address, count; then the entries (only back, or
  // sent and back) and, with entries, trailing data. Reply: status, the
  // plug-in's handle, count entries.
  template <uint32_t Method>
  auto ListHead(const DataSelector& selector, uint32_t value, IUnknown* object, const void* chunk, IPlugin** plugin,
                uint32_t count) const {
    return Row<Method, Storage::Heap>(this)
        .Selector(selector)
        .Word(value)
        .Object(object)
        .Chunk(chunk)
        .Result(plugin)
        .Word(count);
  }
  template <class Request>
  HRESULT SendList(Request request, IPlugin** plugin, PluginListEntry* entries, uint32_t count) const {
    Sent sent;
    HRESULT hr = request.Send(&sent);
    return ConvertPluginList(this->channel(), hr, sent.status, sent.delivered, plugin, entries, count);
  }
};

class PluginManagerProxy final : public ManagerSlots<IPluginManager> {
 public:
  PluginManagerProxy(const IID& iid, uint32_t handle) : ManagerSlots(iid, handle) {}
};

}  // namespace zol
