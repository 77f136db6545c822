// The requests of the interface proxies: the channel's builder
// (channel/request.h) on a proxy's own object, with interface arguments and
// object results that are proxies. Each stub is its row:
//
//   // slot 13  GetPortA(index, port)  method 10: u32 index, result-slot word
//   return Row<10>(this).Word(index).Result(port).Send();
#pragma once

#include "../channel/request.h"
#include "../core/registry.h"
#include "records.h"

namespace zol {

// An interface argument travels as RH(x), the handle its proxy is registered
// under (0 for null and foreign pointers); a returned handle becomes the
// registered or a new proxy of the out-parameter's interface, and its
// reference goes back to the driver when no proxy can be had (WrapHandle).
struct ProxyObjects {
  static uint32_t HandleOf(const void* object) { return RemoteHandleOf(object); }
  static HRESULT Wrap(HANDLE channel, uint32_t handle, int32_t kind, void** out) {
    return WrapHandle(channel, handle, kind, out);
  }
};

// The request of one method of a proxy's own interface on its object.
template <uint32_t Method, Storage S = Storage::Stack, class P>
Request<ProxyObjects, InterfaceOf<typename P::InterfaceType>::kCode, Method, S> Row(const P* proxy) {
  return {proxy->channel(), proxy->handle()};
}

}  // namespace zol
