// IPlugin2: IPlugin's slots under code 0xD8, then twenty slots of its own.
// Method numbers run slot - 3 up to slot 31; slot 32 is forwarded to the
// callback manager and takes no number, so slots 33 to 39 are slot - 4.
#pragma once

#include "plugin_proxy.h"

namespace zol {

class Plugin2Proxy final : public PluginSlots<IPlugin2> {
 public:
  Plugin2Proxy(const IID& iid, uint32_t handle) : PluginSlots(iid, handle) {}

  HRESULT STDMETHODCALLTYPE SendBytes(uint32_t size, const void* data) override {
    return Row<17, Storage::HeapRequest>(this).Bytes(size, data).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeValueB(uint32_t* value) override { return Row<18>(this).InOutWord(value).Send(); }
  HRESULT STDMETHODCALLTYPE ExchangeSixteenWords(uint32_t selector, SixteenWordBlock* block) override {
    return Row<19>(this).Word(selector).InOut(block).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeFourWordsAt(uint32_t first, uint32_t second, FourWordBlock* block) override {
    return Row<20>(this).Word(first).Word(second).InOut(block).Send();
  }
  HRESULT STDMETHODCALLTYPE SendObjectC(IUnknown* object) override { return Row<21>(this).Object(object).Send(); }
  HRESULT STDMETHODCALLTYPE SignalD() override { return Row<22>(this).Send(); }
  HRESULT STDMETHODCALLTYPE ListPluginsWithData(const void* chunk, uint32_t* count, PluginListEntry** cursor,
                                                uint32_t size, const void* data) override {
    return ListPluginsByCursorValue(Row<23, Storage::Heap>(this), chunk, count, cursor, size, data);
  }
  HRESULT STDMETHODCALLTYPE SendValueA(uint32_t value) override { return Row<24>(this).Word(value).Send(); }
  HRESULT STDMETHODCALLTYPE SignalE() override { return Row<25>(this).Send(); }
  HRESULT STDMETHODCALLTYPE ExchangeDataB(DataSelector selector, uint32_t size, void* data) override {
    return Row<26, Storage::Heap>(this).Selector(selector).Data(size, data).Send();
  }
  HRESULT STDMETHODCALLTYPE SendObjectD(IUnknown* object) override { return Row<27>(this).Object(object).Send(); }
  HRESULT STDMETHODCALLTYPE SendWordPair(const WordPair* pair) override { return Row<28>(this).In(pair).Send(); }
  HRESULT STDMETHODCALLTYPE SendToRegistration(uint32_t cookie, uint32_t value) override {
    return ToCallbacks([&](ICallbackManager* m) { return m->SendToRegistration(cookie, value); });
  }
  HRESULT STDMETHODCALLTYPE SendValueB(uint32_t value) override { return Row<29>(this).Word(value).Send(); }
  HRESULT STDMETHODCALLTYPE ExchangeValueC(uint32_t* value) override { return Row<30>(this).InOutWord(value).Send(); }
  HRESULT STDMETHODCALLTYPE SendBytesWithValue(uint32_t size, const void* data, uint32_t value) override {
    return Row<31, Storage::HeapRequest>(this).Bytes(size, data).Word(value).Send();
  }
  HRESULT STDMETHODCALLTYPE SendValueC(uint32_t value) override { return Row<32>(this).Word(value).Send(); }
  HRESULT STDMETHODCALLTYPE SendValueD(uint32_t value) override { return Row<33>(this).Word(value).Send(); }
  HRESULT STDMETHODCALLTYPE SignalF() override { return Row<34>(this).Send(); }
  HRESULT STDMETHODCALLTYPE SendValueE(uint32_t value) override { return Row<35>(this).Word(value).Send(); }
};

}  // namespace zol
