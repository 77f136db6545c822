#include "registry.h"

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <new>

#include "interface_kind.h"
#include "../lock.h"
#include "object_list.h"
#include "proxy.h"
#include "proxy_class.h"

namespace zol {

LONG LiveObjectCount = 0;

namespace {

struct RegistryEntry {
  uint32_t handle;
  IUnknown* proxy;
  int32_t kind;
  std::atomic<LONG>* refs;
  ProxyState* state;  // the whole state, when the proxy gave it (with hooks.destroy)
  ProxyHooks hooks;
  ObjectList::Node* node;
  // Links of the three index chains, each in insertion order.
  RegistryEntry* nextSameKey;
  RegistryEntry* nextSameHandle;
  RegistryEntry* nextSameProxy;
};

// Keys hashed whole: std::hash of a 64-bit key keeps only its low word
// where size_t has 32 bits, and for (handle, kind) that is the kind.
inline uint32_t Mix(uint32_t h) {
  h *= 0x9E3779B1u;
  return h ^ (h >> 15);
}
inline uint32_t HashOf(uint64_t key) { return Mix(uint32_t(key >> 32) * 0x85EBCA6Bu ^ uint32_t(key)); }
inline uint32_t HashOf(uint32_t key) { return Mix(key); }
inline uint32_t HashOf(const void* key) { return Mix(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key))); }

// One hash index: key -> chain of entries in insertion order. Chains are
// almost always one entry long (one proxy per handle and kind). Open
// addressing in one array (a lookup is a few loads, no node to chase); an
// emptied slot is closed up by moving later ones back, so no tombstones.
template <class Key, RegistryEntry* RegistryEntry::*Next>
class Index {
 public:
  Index() = default;
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;
  ~Index() { delete[] slots_; }

  // False when the index cannot grow; nothing changed then. Add, Remove and
  // Grow stay out of line: three indexes would otherwise carry three copies.
  [[gnu::noinline]] bool Add(Key key, RegistryEntry* e) {
    if ((used_ + 1) * 4 > capacity() * 3 && !Grow()) return false;
    e->*Next = nullptr;
    Slot& slot = slots_[Find(key)];
    if (slot.first) {
      slot.last->*Next = e;
    } else {
      slot.key = key;
      slot.first = e;
      ++used_;
    }
    slot.last = e;
    return true;
  }
  [[gnu::noinline]] void Remove(Key key, RegistryEntry* e) {
    if (!slots_) return;
    const uint32_t i = Find(key);
    Slot& slot = slots_[i];
    if (!slot.first) return;  // not indexed (an entry whose Add failed)
    RegistryEntry* prev = nullptr;
    for (RegistryEntry* p = slot.first; p; prev = p, p = p->*Next) {
      if (p != e) continue;
      (prev ? prev->*Next : slot.first) = p->*Next;
      if (slot.last == p) slot.last = prev;
      break;
    }
    if (slot.first) return;
    --used_;
    // Backward shift: each later slot of the probe run whose home is not
    // between the hole and itself moves into the hole.
    uint32_t hole = i;
    for (uint32_t j = (i + 1) & mask_; slots_[j].first; j = (j + 1) & mask_) {
      const uint32_t home = HashOf(slots_[j].key) & mask_;
      if (((j - home) & mask_) >= ((j - hole) & mask_)) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = Slot{};
  }
  RegistryEntry* First(Key key) const { return slots_ ? slots_[Find(key)].first : nullptr; }

 private:
  struct Slot {
    Key key{};
    RegistryEntry* first = nullptr;  // null: the slot is free
    RegistryEntry* last = nullptr;
  };
  uint32_t capacity() const { return slots_ ? mask_ + 1 : 0; }
  // The slot holding key, or the free slot where it would go.
  uint32_t Find(Key key) const {
    uint32_t i = HashOf(key) & mask_;
    while (slots_[i].first && slots_[i].key != key) i = (i + 1) & mask_;
    return i;
  }
  [[gnu::noinline]] bool Grow() {
    const uint32_t size = slots_ ? 2 * capacity() : 16;
    Slot* old = slots_;
    const uint32_t oldSize = capacity();
    slots_ = new (std::nothrow) Slot[size];
    if (!slots_) {
      slots_ = old;
      return false;
    }
    mask_ = size - 1;
    for (uint32_t i = 0; i < oldSize; ++i)
      if (old[i].first) slots_[Find(old[i].key)] = old[i];
    delete[] old;
    return true;
  }

  Slot* slots_ = nullptr;
  uint32_t mask_ = 0;
  uint32_t used_ = 0;
};

uint64_t PairKey(uint32_t handle, int32_t kind) { return (uint64_t(handle) << 32) | uint32_t(kind); }

struct Registry {
  RecursiveLock lock;
  ObjectList list;
  Index<uint64_t, &RegistryEntry::nextSameKey> byKey;
  Index<uint32_t, &RegistryEntry::nextSameHandle> byHandle;
  Index<const void*, &RegistryEntry::nextSameProxy> byProxy;
  // Every removal counts, and wakes the unload pass while it waits for a
  // Release under way on another thread to take its proxy out.
  uint32_t removals = 0;
  bool passWaits = false;
  HANDLE removed = CreateEventA(nullptr, FALSE, FALSE, nullptr);

  void Unindex(RegistryEntry* e) {
    byKey.Remove(PairKey(e->handle, e->kind), e);
    byHandle.Remove(e->handle, e);
    byProxy.Remove(e->proxy, e);
  }

  // Module termination, after process detach has emptied the registry; an
  // entry still here belongs to a proxy that can no longer be reached.
  ~Registry() {
    for (list.MoveFirst(); !list.AtEnd();) delete static_cast<RegistryEntry*>(list.RemoveCurrent());
    if (removed) CloseHandle(removed);
  }
};

// Built when the module is loaded and torn down when it is unloaded, both
// outside any use: the loader runs process detach before static destructors,
// at FreeLibrary and at process exit alike. (A function-local static would be
// destroyed too early at process exit.)
Registry registry;

RegistryEntry* NewEntry(uint32_t handle, IUnknown* proxy, const IID& iid, std::atomic<LONG>* refs, ProxyState* state,
                        const ProxyHooks& hooks) {
  return new (std::nothrow)
      RegistryEntry{handle, proxy, InterfaceKindOf(iid), refs, state, hooks, nullptr, nullptr, nullptr, nullptr};
}

// Lock held. Indexes and appends the entry, or frees it and answers false.
bool Insert(Registry& r, RegistryEntry* e) {
  if (!r.byKey.Add(PairKey(e->handle, e->kind), e) || !r.byHandle.Add(e->handle, e) || !r.byProxy.Add(e->proxy, e)) {
    r.Unindex(e);
    delete e;
    return false;
  }
  e->node = r.list.Append(e);
  if (!e->node) {
    r.Unindex(e);
    delete e;
    return false;
  }
  InterlockedIncrement(&LiveObjectCount);
  return true;
}

// Lock held. The first live proxy of the pair, with one more local reference.
IUnknown* TakeLive(Registry& r, uint32_t handle, int32_t kind) {
  for (RegistryEntry* e = r.byKey.First(PairKey(handle, kind)); e; e = e->nextSameKey)
    if (AddRefIfAlive(e->refs)) return e->proxy;
  return nullptr;
}

}  // namespace

bool RegisterProxy(uint32_t handle, IUnknown* proxy, const IID& iid, std::atomic<LONG>* refs, const ProxyHooks& hooks) {
  Registry& r = registry;
  RegistryEntry* e = NewEntry(handle, proxy, iid, refs, nullptr, hooks);
  if (!e) return false;
  Locked guard(r.lock);
  return Insert(r, e);
}

namespace {

IUnknown* Publish(uint32_t handle, IUnknown* proxy, const IID& iid, std::atomic<LONG>* refs, ProxyState* state,
                  const ProxyHooks& hooks) {
  Registry& r = registry;
  RegistryEntry* e = NewEntry(handle, proxy, iid, refs, state, hooks);
  if (!e) return nullptr;
  Locked guard(r.lock);
  if (IUnknown* earlier = TakeLive(r, handle, e->kind)) {
    delete e;
    return earlier;
  }
  return Insert(r, e) ? proxy : nullptr;
}

}  // namespace

IUnknown* PublishProxy(uint32_t handle, IUnknown* proxy, const IID& iid, std::atomic<LONG>* refs,
                       const ProxyHooks& hooks) {
  return Publish(handle, proxy, iid, refs, nullptr, hooks);
}

IUnknown* PublishProxy(uint32_t handle, IUnknown* proxy, const IID& iid, ProxyState& state, const ProxyHooks& hooks) {
  return Publish(handle, proxy, iid, &state.refs, hooks.destroy ? &state : nullptr, hooks);
}

bool UnregisterProxy(uint32_t handle, IUnknown* proxy) {
  Registry& r = registry;
  Locked guard(r.lock);
  RegistryEntry* e = r.byProxy.First(proxy);
  while (e && e->handle != handle) e = e->nextSameProxy;
  if (!e) return false;
  // Leaves the shared cursor where a search-and-remove would: on the entry
  // that followed this one.
  r.list.MoveTo(e->node);
  r.list.RemoveCurrent();
  r.Unindex(e);
  delete e;
  InterlockedDecrement(&LiveObjectCount);
  ++r.removals;
  if (r.passWaits && r.removed) SetEvent(r.removed);
  return true;
}

IUnknown* FindProxy(uint32_t handle, int32_t kind) {
  Registry& r = registry;
  Locked guard(r.lock);
  RegistryEntry* e = r.byKey.First(PairKey(handle, kind));
  return e ? e->proxy : nullptr;
}

IUnknown* FindProxyByHandle(uint32_t handle) {
  Registry& r = registry;
  Locked guard(r.lock);
  RegistryEntry* e = r.byHandle.First(handle);
  return e ? e->proxy : nullptr;
}

uint32_t RemoteHandleOf(const void* proxy) {
  if (!proxy) return 0;
  Registry& r = registry;
  Locked guard(r.lock);
  RegistryEntry* e = r.byProxy.First(proxy);
  return e ? e->handle : 0;
}

int32_t RegisteredProxyCount() {
  Registry& r = registry;
  Locked guard(r.lock);
  return r.list.count();
}

HRESULT GetProxy(uint32_t handle, const IID& iid, void** out) {
  return GetProxyOfKind(handle, InterfaceKindOf(iid), out);
}

HRESULT GetProxyOfKind(uint32_t handle, int32_t kind, void** out) {
  Registry& r = registry;
  {
    Locked guard(r.lock);
    if (IUnknown* found = TakeLive(r, handle, kind)) {
      *out = found;
      return S_OK;
    }
  }
  for (unsigned i = 0; i < kProxyClassCount; ++i)
    if (kProxyClasses[i].kind == kind) return kProxyClasses[i].create(*kProxyClasses[i].iid, handle, out);
  *out = nullptr;
  return E_FAIL;
}

HRESULT WrapHandle(HANDLE channel, uint32_t handle, int32_t kind, void** out) {
  HRESULT hr = GetProxyOfKind(handle, kind, out);
  if (FAILED(hr)) RemoteReleaseOfKind(channel, handle, kind);
  return hr;
}

namespace {

// How long the unload pass lets a Release under way on another thread (a
// sink's, on the worker) finish before it leaves that proxy behind.
constexpr DWORD kInFlightWaitMs = 5500;

struct UnloadPass {
  Registry& r;
  Locked<RecursiveLock>& held;  // the pass's guard of r.lock
  bool threadsGone;
  DWORD waited = 0;

  // Lock held. The first entry from the head: of a proxy, or in the second
  // round of anything (by then only callback managers are left).
  RegistryEntry* First(bool managers) {
    for (r.list.MoveFirst(); !r.list.AtEnd(); r.list.MoveNext()) {
      auto* e = static_cast<RegistryEntry*>(r.list.Current());
      if (managers || e->kind != kKindCallbackManager) return e;
    }
    return nullptr;
  }

  // Lock held. A proxy whose last Release runs on another thread: that
  // Release destroys it, and the pass comes back to the entry until it is
  // gone, waiting for a removal while none has come since `removals` (read
  // while the entry was there). When the thread is gone or takes too long,
  // the entry is taken out so the pass can end; the object is left as it
  // is, since freeing it could pull it from under that thread.
  void AwaitOther(uint32_t handle, IUnknown* proxy, uint32_t removals) {
    if (threadsGone || waited >= kInFlightWaitMs) {
      UnregisterProxy(handle, proxy);
      return;
    }
    if (r.removals != removals) return;  // it may be gone already: the pass looks again
    const auto began = std::chrono::steady_clock::now();
    r.passWaits = true;
    {
      Unlocked released(held);
      if (r.removed)
        WaitForSingleObject(r.removed, kInFlightWaitMs - waited);
      else
        Sleep(1);  // no event to be had: the registry is looked at every millisecond
    }
    r.passWaits = false;
    // At least a millisecond a look, so removals elsewhere cannot keep the
    // pass waiting for ever.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    waited += ms.count() > 1 ? static_cast<DWORD>(ms.count()) : 1;
  }

  // Lock held on entry and exit; released around every Release.
  void Release(RegistryEntry* e) {
    IUnknown* proxy = e->proxy;
    const uint32_t handle = e->handle;
    ProxyState* state = e->state;
    const ProxyHooks hooks = e->hooks;
    const uint32_t removals = r.removals;
    LONG budget = e->refs->load() + 1;
    if (hooks.onUnload) hooks.onUnload(proxy);
    if (!state) return ReleaseUnheld(proxy, handle, budget);
    // Held, the proxy stays whole whoever takes its last reference; each
    // reference goes back once, by the pass or by a client's Release.
    if (!state->HoldIfAlive()) return AwaitOther(handle, proxy, removals);  // its destruction is under way
    bool kept, last;
    {
      // Outside the lock: a Release and a destruction send requests and
      // call out (the callback manager's Release may wait for its worker).
      Unlocked released(held);
      while (budget-- > 0 && state->refs.load() > 0) proxy->Release();
      // References taken meanwhile outlast the pass: left behind, unregistered.
      kept = state->refs.load() > 0;
      if (kept) UnregisterProxy(handle, proxy);
      last = state->LetGo(false);
      if (last) hooks.destroy(proxy);
    }
    // Otherwise a Release under way on another thread destroys it.
    if (!kept && !last) AwaitOther(handle, proxy, removals);
  }

  // Lock held. A proxy that gives no hold (the callback manager): released
  // until it says it destroyed itself, and at most as many times as it had
  // references, plus one, since a kept-alive manager never answers 0.
  void ReleaseUnheld(IUnknown* proxy, uint32_t handle, LONG budget) {
    bool destroyed = false;
    {
      Unlocked released(held);
      while (budget-- > 0 && !destroyed) destroyed = proxy->Release() == 0;
    }
    if (!destroyed) UnregisterProxy(handle, proxy);
  }
};

}  // namespace

// Proxies first, then the callback manager, which the proxies hold
// references to. Every entry leaves the registry, so the pass ends.
void ReleaseAllProxies(bool threadsGone) {
  Registry& r = registry;
  Locked guard(r.lock);
  UnloadPass pass{r, guard, threadsGone};
  for (bool managers : {false, true})
    while (RegistryEntry* e = pass.First(managers)) pass.Release(e);
}

}  // namespace zol
