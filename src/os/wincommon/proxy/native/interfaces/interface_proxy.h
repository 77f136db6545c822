// What the interface proxies share beyond the common proxy: their interface
// code, the Row builder every stub is written with, and the notification pair.
#pragma once

#include "../core/proxy.h"
#include "../notify/advise.h"
#include "call.h"
#include "plugin_lists.h"

namespace zol {

template <class Interface>
class InterfaceProxy : public Proxy<Interface> {
 protected:
  InterfaceProxy(const IID& iid, uint32_t handle, uint32_t code, bool holdsCallbacks = true)
      : Proxy<Interface>(iid, handle, holdsCallbacks), code_(code) {}

  // The request of one method of this interface on this proxy's object.
  Call Row(uint32_t method, Storage storage = Storage::Stack) const {
    return Call(this->s_.channel, code_, method, this->s_.handle, storage);
  }
  uint32_t code() const { return code_; }
  // The same, for the list operations that fill a caller's array.
  ListRequest List(uint32_t method) const { return {this->s_.channel, code_, method, this->s_.handle}; }

  // A forwarded slot: the callback manager this proxy holds does the work;
  // without one the slot answers E_FAIL and nothing is sent.
  template <class Send>
  HRESULT ToCallbacks(Send send) const {
    ICallbackManager* manager = this->callbacks();
    return manager ? send(manager) : E_FAIL;
  }

 private:
  const uint32_t code_;
};

// The AdviseSink / UnadviseSink pair, for every interface that has it.
template <class Base>
class WithAdvise : public Base {
 public:
  HRESULT STDMETHODCALLTYPE AdviseSink(IPluginNotifySink* sink, uint32_t value, uint32_t* cookie) override {
    return zol::AdviseSink(this->s_, this, sink, value, cookie);
  }
  HRESULT STDMETHODCALLTYPE UnadviseSink(uint32_t cookie) override {
    return zol::UnadviseSink(this->s_, this, cookie);
  }

 protected:
  using Base::Base;
};

}  // namespace zol
