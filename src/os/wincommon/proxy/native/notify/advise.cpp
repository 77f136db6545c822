// AdviseSink and UnadviseSink for every proxy class, and the AdviseList that
// lets a proxy's last Release withdraw what its client left registered.
//
// The list's lock is recursive and never held across a driver request or a
// call out, so each search finishes (and takes its record out) before
// anything else happens.
#include "advise.h"

#include <new>

#include "../channel/protocol.h"
#include "../channel/wire.h"
#include "../core/notify_hooks.h"
#include "../lock.h"
#include "advise_list.h"
#include "callback_manager.h"

namespace zol {

namespace {

constexpr uint32_t kAdviseBlockSize = 12;  // the private block of an advise; NotifyTrampoline leaves it alone

// Lives from module load to unload; see the registry for why it is not a
// function-local static.
struct Advises {
  RecursiveLock lock;
  AdviseList list;
} advises;

// Takes a record out of the list: the first of (proxy, handle), and of
// *cookie when given. False when there is none.
bool TakeRecord(IUnknown* proxy, uint32_t handle, const uint32_t* cookie, AdviseRecord* taken) {
  Locked guard(advises.lock);
  AdviseRecord* record = cookie ? advises.list.FirstOf(proxy, handle, *cookie) : advises.list.FirstOf(proxy, handle);
  if (!record) return false;
  advises.list.Remove(record);
  *taken = *record;
  delete record;
  return true;
}

// A registration withdrawn through another proxy's UnadviseSink leaves no
// record behind for its own proxy.
void ForgetRegistration(uint32_t cookie, uint32_t serial) {
  if (!serial) return;
  Locked guard(advises.lock);
  if (AdviseRecord* record = advises.list.FirstOfRegistration(cookie, serial)) {
    advises.list.Remove(record);
    delete record;
  }
}

}  // namespace

HRESULT AdviseSink(ProxyState& s, IUnknown* proxy, IPluginNotifySink* sink, uint32_t value, uint32_t* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!s.callbacks) return E_FAIL;
  HRESULT hr = s.callbacks->Register(s.handle, sink, 0, value, cookie, &s.iid, NotifyTrampoline, kAdviseBlockSize);
  const uint32_t serial = RegistrationSerial(s.callbacks, *cookie);
  // Recorded whatever Register answered; a cookie of 0 later withdraws nothing.
  auto* record = new (std::nothrow) AdviseRecord{proxy, s.handle, *cookie, serial, {}, {}};
  bool recorded = false;
  if (record) {
    Locked guard(advises.lock);
    recorded = advises.list.Append(record);
  }
  if (!recorded) {
    // Unrecorded, the proxy's last Release could not withdraw it.
    delete record;
    s.callbacks->Unregister(*cookie);
    *cookie = 0;
    return E_OUTOFMEMORY;
  }
  return hr;
}

HRESULT UnadviseSink(ProxyState& s, IUnknown* proxy, uint32_t cookie) {
  if (!s.callbacks) return E_FAIL;
  AdviseRecord taken;
  TakeRecord(proxy, s.handle, &cookie, &taken);
  const uint32_t serial = RegistrationSerial(s.callbacks, cookie);
  HRESULT hr = s.callbacks->Unregister(cookie);
  ForgetRegistration(cookie, serial);
  return hr;
}

// Each record withdraws only the registration it was made for: its cookie
// may belong to a later advise by now.
void DropAdvises(IUnknown* proxy, uint32_t handle) {
  AdviseRecord record;
  while (TakeRecord(proxy, handle, nullptr, &record)) {
    ICallbackManager* manager = nullptr;
    if (FAILED(GetCallbackManager(&manager))) continue;
    UnregisterRegistration(manager, record.cookie, record.serial);
    manager->Release();
  }
}

void STDMETHODCALLTYPE NotifyTrampoline(uint32_t reason, CallbackSlot* slot, void* data) {
  if (reason != ReasonNotify || !slot || !data) return;
  auto* sink = static_cast<IPluginNotifySink*>(slot->contextA);
  if (!sink || !*reinterpret_cast<void* const*>(sink)) return;
  if (!slot->ready || !slot->active || !slot->inUse) return;
  // data is the entry's data: its first two words, whatever the entry's length.
  const auto* words = static_cast<const uint8_t*>(data);
  sink->Notify(LoadWord(words + (zolproto::kWaitEntryEventAt - zolproto::kWaitEntryDataAt)),
               LoadWord(words + (zolproto::kWaitEntryArgAt - zolproto::kWaitEntryDataAt)), slot->value);
}

const NotifyHooks kNotifyHooks = {GetCallbackManager, DropAdvises};

}  // namespace zol
