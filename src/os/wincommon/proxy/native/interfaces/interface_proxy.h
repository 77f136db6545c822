// What the interface proxies share beyond the common proxy: the list and
// forwarding helpers, and the notification pair. Stubs are written with Row
// (call.h).
#pragma once

#include "../core/proxy.h"
#include "../notify/advise.h"
#include "call.h"
#include "plugin_lists.h"

namespace zol {

template <class Interface>
class InterfaceProxy : public Proxy<Interface> {
 protected:
  InterfaceProxy(const IID& iid, uint32_t handle, bool holdsCallbacks = true)
      : Proxy<Interface>(iid, handle, holdsCallbacks) {}

  // A forwarded slot: the callback manager this proxy holds does the work;
  // without one the slot answers E_FAIL and nothing is sent.
  template <class Send>
  HRESULT ToCallbacks(Send send) const {
    ICallbackManager* manager = this->callbacks();
    return manager ? send(manager) : E_FAIL;
  }
};

// The AdviseSink / UnadviseSink pair, for every interface that has it.
template <class Base>
class WithAdvise : public Base {
 public:
  HRESULT STDMETHODCALLTYPE AdviseSink(IPluginNotifySink* sink, uint32_t value, uint32_t* cookie) override {
    return zol::AdviseSink(this->s_, this, sink, value, cookie);
  }
  HRESULT STDMETHODCALLTYPE UnadviseSink(uint32_t cookie) override { return zol::UnadviseSink(this->s_, this, cookie); }

 protected:
  using Base::Base;
};

}  // namespace zol
