// CallbackManagerProxy: the proxy of the driver's notification service. Its
// IUnknown goes to the driver like every proxy's; registrations live in a
// local slot table, and the manager's worker (worker_control.h) runs the
// thread that delivers their notifications.
//
// Two interface tables: ICallbackManager, then the local keep-alive
// interface, whose pointer is one word further on and whose IUnknown entries
// are the object's own. The virtual destructor ends the first table.
#pragma once

#include <atomic>

#include "../channel/request.h"
#include "../core/proxy.h"
#include "../include/zolproxy.h"
#include "../lock.h"
#include "../platform.h"
#include "slot_table.h"
#include "worker_control.h"

namespace zol {

// The manager's requests: code 7 (registrations and the notification
// queue), 0xDB (one registration), 0xDC (the control request).
using zolproto::kCodeCallback;
using zolproto::kCodeControl;
using zolproto::kCodeRegistration;

class CallbackManagerProxy final : public ICallbackManager, public ICallbackManagerKeepAlive {
 public:
  CallbackManagerProxy(const IID& iid, uint32_t handle);

  // Holding its slot table and its worker.
  bool constructed() { return slots_.ok() && worker_; }

  // Enters the opened manager in the registry; see Proxy::Publish.
  IUnknown* Publish();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE ReservedA(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override;
  HRESULT STDMETHODCALLTYPE ReservedB(uint32_t) override;
  HRESULT STDMETHODCALLTYPE ReservedC(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override;
  HRESULT STDMETHODCALLTYPE ReservedD(uint32_t, uint32_t, uint32_t) override;
  HRESULT STDMETHODCALLTYPE StopWorker() override;
  HRESULT STDMETHODCALLTYPE StartWorker() override;
  HRESULT STDMETHODCALLTYPE Register(uint32_t objectHandle, void* contextA, uint32_t contextB, uint32_t value,
                                     uint32_t* cookie, const IID* interfaceId, SlotCallback callback,
                                     uint32_t blockSize) override;
  HRESULT STDMETHODCALLTYPE Unregister(uint32_t cookie) override;
  HRESULT STDMETHODCALLTYPE RunWorker() override;
  HRESULT STDMETHODCALLTYPE OpenChannel() override;
  HRESULT STDMETHODCALLTYPE SendToRegistration(uint32_t cookie, uint32_t value) override;
  HRESULT STDMETHODCALLTYPE SendBlockToRegistration(uint32_t cookie, uint32_t first, uint32_t size, const void* bytes,
                                                    uint32_t second) override;
  HRESULT STDMETHODCALLTYPE SendValueToRegistration(uint32_t cookie, uint32_t first, uint32_t size, uint32_t value,
                                                    uint32_t second, uint32_t third) override;
  HRESULT STDMETHODCALLTYPE SendControlRequest(uint32_t word) override;

  HRESULT STDMETHODCALLTYPE SetKeepAlive() override;
  HRESULT STDMETHODCALLTYPE ClearKeepAlive() override;

  virtual ~CallbackManagerProxy();

  // AddRef in two steps, for GetCallbackManager: the local reference unless
  // the count already reached 0 (the manager is going), then the driver's.
  bool AddLocalRef();
  void AddDriverRef();

  // For the library's own advises: the serial names the registration a
  // cookie holds, so that withdrawing it later can never withdraw another
  // that took the cookie since (serial 0: whichever holds it); *withdrawn
  // names the registration an Unregister stopped, 0 for none.
  uint32_t SerialOf(uint32_t cookie) { return slots_.SerialOf(cookie); }
  HRESULT UnregisterSerial(uint32_t cookie, uint32_t serial, uint32_t* withdrawn);

  uint32_t handle() const { return s_.handle; }
  LONG refs() const { return s_.refs.load(); }
  uint32_t capacity() { return slots_.capacity(); }

 private:
  friend class Worker;  // sends the queue's start and stop, and tells the table its thread

  // The outside half of destruction (registry entry, process-wide pointer,
  // channel), when the last reference and every release under way have
  // gone; the memory, the table and its mutex go when the worker's thread,
  // if one is still in the manager's code, has let go as well.
  void Retire();
  // Code 7 with no words after the header: the queue's start and stop.
  template <uint32_t Method>
  HRESULT Send() {
    return RequestTo<kCodeCallback, Method>(s_.channel, s_.handle).Send();
  }
  // Code 7 method 1 for a registration id.
  HRESULT SendUnregister(uint32_t id);

  ProxyState s_;  // count, handle, identifier, channel; it holds no callback manager
  SlotTable slots_;
  Worker* worker_;                       // shared with its threads, which may outlive the manager
  std::atomic<bool> keep_alive_{false};  // Release then leaves the module's reference in place
  bool retired_ = false;
};

}  // namespace zol
