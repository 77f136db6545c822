// CallbackManagerProxy: the proxy of the driver's notification service. Its
// IUnknown goes to the driver like every proxy's; registrations live in a
// local slot table, and the manager owns the library's one worker thread.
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
#include "worker_thread.h"

namespace zol {

// The manager's requests: code 7 (registrations and the notification
// queue), 0xDB (one registration), 0xDC (the control request).
using zolproto::kCodeCallback;
using zolproto::kCodeControl;
using zolproto::kCodeRegistration;

class CallbackManagerProxy final : public ICallbackManager, public ICallbackManagerKeepAlive {
 public:
  CallbackManagerProxy(const IID& iid, uint32_t handle);

  // Holding its slot table.
  bool constructed() { return slots_.ok(); }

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
  LONG refs() const { return s_.refs; }
  uint32_t capacity() { return slots_.capacity(); }

 private:
  // The worker thread: RunWorker through the interface table, then the
  // thread's hold on the object is given back.
  static DWORD WINAPI WorkerMain(LPVOID worker);

  // Worker control, all under control_. Start and stop hold it across their
  // driver request, so the driver sees them in the order the state changed.
  // A start while the latest worker is still in its loop keeps that worker;
  // only one that has decided to leave is replaced by a new thread.
  enum class StopCase { Always, OnlyModuleLeft };
  HRESULT StartLocked();
  HRESULT Stop(StopCase when);
  WorkerThread* EnterWorker();
  // After each wait and pass: whether the worker goes on. `since` is the
  // count of starts when its wait went out; a failed wait with no start
  // since then is the driver's refusal, which leaves the manager stopped.
  bool KeepServing(uint32_t since, bool waitFailed);
  void LeaveWorkerLocked();

  // The outside half of destruction (registry entry, process-wide pointer,
  // channel), when the last reference and every release under way have
  // gone; the memory, the table and its mutex go when the worker thread, if
  // one still runs, has let go as well.
  void Retire();
  void DropLifetime();
  // Code 7 with no words after the header: the queue's start and stop.
  template <uint32_t Method>
  HRESULT Send() {
    return RequestTo<kCodeCallback, Method>(s_.channel, s_.handle).Send();
  }
  // Code 7 method 1 for a registration id.
  HRESULT SendUnregister(uint32_t id);

  ProxyState s_;  // count, handle, identifier, channel; it holds no callback manager
  SlotTable slots_;
  RecursiveLock control_;
  WorkerThread* worker_ = nullptr;  // the latest worker, a reference kept until the next one or the object's end
  bool worker_leaving_ = false;     // the latest worker has left its loop, or is about to
  std::atomic<uint32_t> starts_{0};
  std::atomic<uint32_t> started_{0};
  std::atomic<uint32_t> keep_alive_{0};
  LONG lifetime_ = 1;  // 1 for the object, 1 more while a worker thread runs
  bool retired_ = false;
};

}  // namespace zol
