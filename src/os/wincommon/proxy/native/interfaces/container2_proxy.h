// IPluginContainer2: the container slots under code 0xE0 in their second
// form (kContainer2), then four slots of its own; slot 29 is forwarded to the
// callback manager, the others are methods slot - 3. Methods 0, 13, 15, 16
// and 26 are never sent.
#pragma once

#include "container_proxy.h"

namespace zol {

class PluginContainer2Proxy final : public ContainerSlots<IPluginContainer2, kContainer2> {
 public:
  PluginContainer2Proxy(const IID& iid, uint32_t handle) : ContainerSlots(iid, handle) {}

  HRESULT STDMETHODCALLTYPE GetPlugin2WithBytes(uint32_t first, uint32_t size, const void* data, IPlugin2** plugin,
                                                uint32_t last) override {
    return Row<24, Storage::Heap>(this).Word(first).Bytes(size, data).Result(plugin).Word(last).Send();
  }
  HRESULT STDMETHODCALLTYPE ExchangeValueWithBytes(uint32_t size, const void* data, uint32_t* value,
                                                   uint32_t last) override {
    return Row<25, Storage::Heap>(this).Bytes(size, data).InOutWord(value).Word(last).Send();
  }
  // The container's own handle plays no part.
  HRESULT STDMETHODCALLTYPE SendBlockToRegistration(uint32_t cookie, uint32_t first, uint32_t size, const void* bytes,
                                                    uint32_t second) override {
    return ToCallbacks(
        [&](ICallbackManager* m) { return m->SendBlockToRegistration(cookie, first, size, bytes, second); });
  }
  HRESULT STDMETHODCALLTYPE SendBytesWithValue(uint32_t size, const void* data, uint32_t value) override {
    return Row<27, Storage::HeapRequest>(this).Bytes(size, data).Word(value).Send();
  }
};

}  // namespace zol
