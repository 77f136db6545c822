// Register and Unregister: a slot of the table, its private block and the
// driver's registration. The table's mutex is never held while the driver
// is asked or while Register's and Unregister's own callbacks run.
#include <new>

#include "../channel/request.h"
#include "callback_manager_proxy.h"

namespace zol {

namespace {

// A registration that did not come about gives its callback the release
// that pairs with the ReasonRegister it had, and frees its block.
void Withdraw(CallbackSlot& record) {
  if (record.callback) record.callback(ReasonRelease, &record, record.block);
  delete[] static_cast<uint8_t*>(record.block);
}

// The words the table relies on, in a record not yet in the table: in use,
// busy and ready; active once the driver has been asked.
void Seal(CallbackSlot& record, SlotCallback callback, uint8_t* block, uint32_t blockSize, uint32_t index) {
  record.callback = callback;
  record.block = block;
  record.blockSize = blockSize;
  record.registrationId = 0;
  record.reserved = 0;
  record.inUse = record.busy = record.ready = 1;
  record.active = 0;
  record.index = index;
}

}  // namespace

HRESULT CallbackManagerProxy::SendUnregister(uint32_t id) {
  return RequestTo<kCodeCallback, zolproto::kMethodUnregister>(s_.channel, s_.handle).Word(id).Send();
}

HRESULT CallbackManagerProxy::Register(uint32_t objectHandle, void* contextA, uint32_t contextB, uint32_t value,
                                       uint32_t* cookie, const IID* interfaceId, SlotCallback callback,
                                       uint32_t blockSize) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!interfaceId) return E_POINTER;
  // Asked every time: the answer is decided under the worker's lock, so a
  // stop racing this registration is seen. A registration no worker would
  // serve is not made: success means notifications arrive.
  HRESULT hr = StartWorker();
  if (FAILED(hr)) return hr;

  SizeSum requestSize;
  requestSize.Add(FixedRequestSize<kCodeCallback, zolproto::kMethodRegister>()).Add(blockSize);
  if (!requestSize.Fits()) return E_OUTOFMEMORY;
  uint32_t index = 0;
  hr = slots_.Take(&index);
  if (FAILED(hr)) return hr;
  // Zero-filled, so a callback that leaves it alone sends zeros, not stale memory.
  auto* block = new (std::nothrow) uint8_t[blockSize]();
  if (!block) {
    slots_.GiveBack(index);
    return E_OUTOFMEMORY;
  }

  CallbackSlot record{};
  record.contextA = contextA;
  record.value = value;
  record.contextB = contextB;
  Seal(record, callback, block, blockSize, index);
  if (callback) callback(ReasonRegister, &record, block);
  Seal(record, callback, block, blockSize, index);  // it may fill the block, not move it

  uint32_t id = 0;
  Sent sent;
  hr = RequestTo<kCodeCallback, zolproto::kMethodRegister, Storage::HeapRequest>(s_.channel, s_.handle)
           .Guid(*interfaceId)
           .Bytes(blockSize, block)
           .Handle(objectHandle)
           .Word(index)
           .Word(value)
           .Answer(&id)
           .Send(&sent);
  // Not sent (no buffer), or a success without its id, which nothing could
  // ever be sent to or withdraw: nothing is registered.
  if (!sent.transacted || (SUCCEEDED(sent.status) && FAILED(hr))) {
    slots_.GiveBack(index);
    Withdraw(record);
    return sent.transacted ? E_FAIL : hr;
  }
  hr = sent.status;
  record.registrationId = id;
  record.active = 1;

  // Committed whatever the driver answered: a failed registration stays in
  // the table until it is unregistered.
  if (!slots_.Commit(record)) {
    // An Unregister of this cookie came in meanwhile and could not know the
    // id; the driver's registration is withdrawn here, and only then is the
    // cookie given back.
    if (SUCCEEDED(hr) && record.registrationId) SendUnregister(record.registrationId);
    Withdraw(record);
    slots_.GiveBack(index);
    return E_FAIL;
  }
  *cookie = index;
  return hr;
}

HRESULT CallbackManagerProxy::Unregister(uint32_t cookie) {
  uint32_t withdrawn;
  return UnregisterSerial(cookie, 0, &withdrawn);
}

HRESULT CallbackManagerProxy::UnregisterSerial(uint32_t cookie, uint32_t serial, uint32_t* withdrawn) {
  *withdrawn = 0;
  if (cookie == 0) return S_OK;
  CallbackSlot record;
  HRESULT hr = slots_.BeginUnregister(cookie, serial, &record, withdrawn);
  if (FAILED(hr)) return hr;
  // No Notify starts for the slot from here; one that began before is
  // waited for, so none is running once Unregister has returned.
  slots_.AwaitNotify(cookie);
  // A registration still on its way to the driver (not committed: index 0)
  // has no id yet; its Register withdraws it once the driver has answered.
  const bool committed = record.index != 0;
  hr = committed ? SendUnregister(record.registrationId) : S_OK;
  if (record.callback) record.callback(ReasonRelease, &record, record.block);
  slots_.EndUnregister(cookie);
  return hr;
}

}  // namespace zol
