// IPluginPort2: the port slots under code 0xDA with its own method numbers
// (kPort2Methods), then seven slots of its own, methods slot - 3.
#pragma once

#include "port_proxy.h"

namespace zol {

class PluginPort2Proxy final : public PortSlots<IPluginPort2, kPort2Methods> {
 public:
  PluginPort2Proxy(const IID& iid, uint32_t handle) : PortSlots(iid, handle) {}

  HRESULT STDMETHODCALLTYPE SendData(DataSelector selector, uint32_t size, const void* data) override {
    return Row<10, Storage::Heap>(this).Selector(selector).Bytes(size, data).Send();
  }
  HRESULT STDMETHODCALLTYPE GetEngine(IPluginEngine** engine) override { return Row<11>(this).Result(engine).Send(); }
  HRESULT STDMETHODCALLTYPE SendWordPairA(const WordPair* pair) override { return Row<12>(this).In(pair).Send(); }
  HRESULT STDMETHODCALLTYPE SendWordPairB(const WordPair* pair) override { return Row<13>(this).In(pair).Send(); }
  HRESULT STDMETHODCALLTYPE SendValue(uint32_t value) override { return Row<14>(this).Word(value).Send(); }
  HRESULT STDMETHODCALLTYPE ExchangeValueB(uint32_t* value) override { return Row<15>(this).InOutWord(value).Send(); }
  HRESULT STDMETHODCALLTYPE Reserved(uint32_t, uint32_t) override { return NotServed(); }
};

}  // namespace zol
