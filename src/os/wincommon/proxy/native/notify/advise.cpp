// AdviseSink and UnadviseSink for every proxy class, and the AdviseList that
// lets a proxy's last Release withdraw what its client left registered.
//
// The list keeps the shared cursor of every ObjectList; its lock is
// recursive and never held across a driver request or a call out, so each
// walk finishes (and takes its record out) before anything else happens.
#include "advise.h"

#include <new>

#include "../channel/wire.h"
#include "../core/lock.h"
#include "../core/object_list.h"
#include "callback_manager.h"

namespace zol {

namespace {

constexpr uint32_t kAdviseBlockSize = 12;  // the private block of an advise; NotifyTrampoline leaves it alone

struct AdviseRecord {
  IUnknown* proxy;
  uint32_t handle;
  uint32_t cookie;
};

struct AdviseList {
  RecursiveLock lock;
  ObjectList list;

  // Module termination: process detach has released every proxy, and with
  // them their records; whatever is left can no longer be withdrawn.
  ~AdviseList() {
    for (list.MoveFirst(); !list.AtEnd();) delete static_cast<AdviseRecord*>(list.RemoveCurrent());
  }
};

// Lives from module load to unload; see the registry for why it is not a
// function-local static.
AdviseList advises;

// Takes the first record of (proxy, handle), and of *cookie when given, out
// of the list; answers its cookie. False when there is none.
bool TakeRecord(IUnknown* proxy, uint32_t handle, const uint32_t* cookie, uint32_t* taken) {
  Locked guard(advises.lock);
  for (advises.list.MoveFirst(); !advises.list.AtEnd(); advises.list.MoveNext()) {
    auto* record = static_cast<AdviseRecord*>(advises.list.Current());
    if (record->proxy != proxy || record->handle != handle || (cookie && record->cookie != *cookie)) continue;
    advises.list.RemoveCurrent();
    *taken = record->cookie;
    delete record;
    return true;
  }
  return false;
}

}  // namespace

HRESULT AdviseSink(ProxyState& s, IUnknown* proxy, IPluginNotifySink* sink, uint32_t value, uint32_t* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!s.callbacks) return E_FAIL;
  HRESULT hr = s.callbacks->Register(s.handle, sink, 0, value, cookie, &s.iid, NotifyTrampoline, kAdviseBlockSize);
  // Recorded whatever Register answered; a cookie of 0 later withdraws nothing.
  auto* record = new (std::nothrow) AdviseRecord{proxy, s.handle, *cookie};
  bool recorded = false;
  if (record) {
    Locked guard(advises.lock);
    recorded = advises.list.Append(record) != nullptr;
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
  uint32_t taken;
  TakeRecord(proxy, s.handle, &cookie, &taken);
  return s.callbacks->Unregister(cookie);
}

void DropAdvises(IUnknown* proxy, uint32_t handle) {
  uint32_t cookie;
  while (TakeRecord(proxy, handle, nullptr, &cookie)) {
    ICallbackManager* manager = nullptr;
    if (FAILED(GetCallbackManager(&manager))) continue;
    manager->Unregister(cookie);
    manager->Release();
  }
}

void STDMETHODCALLTYPE NotifyTrampoline(uint32_t reason, CallbackSlot* slot, void* data) {
  if (reason != ReasonNotify || !slot || !data) return;
  auto* sink = static_cast<IPluginNotifySink*>(slot->contextA);
  if (!sink || !*reinterpret_cast<void* const*>(sink)) return;
  if (!slot->ready || !slot->active || !slot->inUse) return;
  const auto* words = static_cast<const uint8_t*>(data);
  sink->Notify(LoadWord(words), LoadWord(words + 4), slot->value);
}

}  // namespace zol
