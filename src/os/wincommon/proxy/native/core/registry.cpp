#include "registry.h"

#include <atomic>
#include <new>
#include <unordered_map>

#include "interface_kind.h"
#include "lock.h"
#include "object_list.h"
#include "proxy_class.h"

namespace zol {

LONG LiveObjectCount = 0;

namespace {

struct RegistryEntry {
  uint32_t handle;
  IUnknown* proxy;
  int32_t kind;
  LONG* refs;
  ProxyHooks hooks;
  ObjectList::Node* node;
  // Links of the three index chains, each in insertion order.
  RegistryEntry* nextSameKey;
  RegistryEntry* nextSameHandle;
  RegistryEntry* nextSameProxy;
};

// std::hash of a 64-bit key keeps only its low word where size_t has 32
// bits: for (handle, kind) that is the kind, one bucket for every plug-in.
// Both words go into the hash here.
struct KeyHash {
  size_t operator()(uint64_t key) const {
    return static_cast<size_t>(uint32_t(key >> 32) * 0x9E3779B1u ^ uint32_t(key));
  }
  size_t operator()(uint32_t key) const { return key; }
  size_t operator()(const void* key) const { return reinterpret_cast<uintptr_t>(key); }
};

// One hash index: key -> chain of entries in insertion order. Chains are
// almost always one entry long (one proxy per handle and kind).
template <class Key, RegistryEntry* RegistryEntry::*Next>
class Index {
 public:
  void Add(Key key, RegistryEntry* e) {  // may throw std::bad_alloc
    Chain& c = map_[key];
    e->*Next = nullptr;
    if (c.last)
      c.last->*Next = e;
    else
      c.first = e;
    c.last = e;
  }
  void Remove(Key key, RegistryEntry* e) {
    auto it = map_.find(key);
    if (it == map_.end()) return;
    Chain& c = it->second;
    RegistryEntry* prev = nullptr;
    for (RegistryEntry* p = c.first; p; prev = p, p = p->*Next) {
      if (p != e) continue;
      (prev ? prev->*Next : c.first) = p->*Next;
      if (c.last == p) c.last = prev;
      break;
    }
    if (!c.first) map_.erase(it);
  }
  RegistryEntry* First(Key key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : it->second.first;
  }

 private:
  struct Chain {
    RegistryEntry* first = nullptr;
    RegistryEntry* last = nullptr;
  };
  std::unordered_map<Key, Chain, KeyHash> map_;
};

uint64_t PairKey(uint32_t handle, int32_t kind) { return (uint64_t(handle) << 32) | uint32_t(kind); }

struct Registry {
  RecursiveLock lock;
  ObjectList list;
  Index<uint64_t, &RegistryEntry::nextSameKey> byKey;
  Index<uint32_t, &RegistryEntry::nextSameHandle> byHandle;
  Index<const void*, &RegistryEntry::nextSameProxy> byProxy;

  void Unindex(RegistryEntry* e) {
    byKey.Remove(PairKey(e->handle, e->kind), e);
    byHandle.Remove(e->handle, e);
    byProxy.Remove(e->proxy, e);
  }

  // Module termination, after process detach has emptied the registry; an
  // entry still here belongs to a proxy that can no longer be reached.
  ~Registry() {
    for (list.MoveFirst(); !list.AtEnd();) delete static_cast<RegistryEntry*>(list.RemoveCurrent());
  }
};

// Built when the module is loaded and torn down when it is unloaded, both
// outside any use: the loader runs process detach before static destructors,
// at FreeLibrary and at process exit alike. (A function-local static would be
// destroyed too early at process exit.)
Registry registry;

Registry& TheRegistry() { return registry; }

// Adds one local reference unless the count already reached 0 (that proxy is
// being destroyed on another thread and must not be handed out again).
bool AddRefIfAlive(LONG* refs) {
  std::atomic_ref<LONG> count(*refs);
  for (LONG n = count.load(); n > 0;)
    if (count.compare_exchange_weak(n, n + 1)) return true;
  return false;
}

RegistryEntry* NewEntry(uint32_t handle, IUnknown* proxy, const IID& iid, LONG* refs, const ProxyHooks& hooks) {
  return new (std::nothrow) RegistryEntry{handle, proxy, InterfaceKindOf(iid), refs, hooks,
                                          nullptr, nullptr, nullptr, nullptr};
}

// Lock held. Indexes and appends the entry, or frees it and answers false.
bool Insert(Registry& r, RegistryEntry* e) {
  try {
    r.byKey.Add(PairKey(e->handle, e->kind), e);
    r.byHandle.Add(e->handle, e);
    r.byProxy.Add(e->proxy, e);
  } catch (const std::bad_alloc&) {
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

bool RegisterProxy(uint32_t handle, IUnknown* proxy, const IID& iid, LONG* refs, const ProxyHooks& hooks) {
  Registry& r = TheRegistry();
  RegistryEntry* e = NewEntry(handle, proxy, iid, refs, hooks);
  if (!e) return false;
  Locked guard(r.lock);
  return Insert(r, e);
}

IUnknown* PublishProxy(uint32_t handle, IUnknown* proxy, const IID& iid, LONG* refs, const ProxyHooks& hooks) {
  Registry& r = TheRegistry();
  RegistryEntry* e = NewEntry(handle, proxy, iid, refs, hooks);
  if (!e) return nullptr;
  Locked guard(r.lock);
  if (IUnknown* earlier = TakeLive(r, handle, e->kind)) {
    delete e;
    return earlier;
  }
  return Insert(r, e) ? proxy : nullptr;
}

bool UnregisterProxy(uint32_t handle, IUnknown* proxy) {
  Registry& r = TheRegistry();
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
  return true;
}

IUnknown* FindProxy(uint32_t handle, int32_t kind) {
  Registry& r = TheRegistry();
  Locked guard(r.lock);
  RegistryEntry* e = r.byKey.First(PairKey(handle, kind));
  return e ? e->proxy : nullptr;
}

IUnknown* FindProxyByHandle(uint32_t handle) {
  Registry& r = TheRegistry();
  Locked guard(r.lock);
  RegistryEntry* e = r.byHandle.First(handle);
  return e ? e->proxy : nullptr;
}

uint32_t RemoteHandleOf(const void* proxy) {
  if (!proxy) return 0;
  Registry& r = TheRegistry();
  Locked guard(r.lock);
  RegistryEntry* e = r.byProxy.First(proxy);
  return e ? e->handle : 0;
}

int32_t RegisteredProxyCount() {
  Registry& r = TheRegistry();
  Locked guard(r.lock);
  return r.list.count();
}

HRESULT GetProxy(uint32_t handle, const IID& iid, void** out) {
  return GetProxy(handle, iid, InterfaceKindOf(iid), out);
}

HRESULT GetProxy(uint32_t handle, const IID& iid, int32_t kind, void** out) {
  Registry& r = TheRegistry();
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

// Releases each entry until its proxy destroys itself; the callback manager
// is passed over once so that it goes last, after the proxies that hold
// references to it. Every entry ends within a bounded number of releases: a
// proxy whose Release never reaches 0 (the callback manager kept alive, or a
// proxy released elsewhere meanwhile) is taken out of the registry after as
// many releases as it had references, plus one, so the pass always ends with
// an empty registry.
void ReleaseAllProxies() {
  Registry& r = TheRegistry();
  bool skipped = false;
  Locked guard(r.lock);
  r.list.MoveFirst();
  while (auto* e = static_cast<RegistryEntry*>(r.list.Current())) {
    if (e->kind == kKindCallbackManager && !skipped) {
      skipped = true;
      r.list.MoveNext();
    } else {
      IUnknown* proxy = e->proxy;
      uint32_t handle = e->handle;
      LONG budget = *e->refs + 1;
      if (e->hooks.onUnload) e->hooks.onUnload(proxy);
      bool destroyed = false;
      r.lock.Leave();
      while (budget-- > 0 && !destroyed) destroyed = proxy->Release() == 0;
      r.lock.Enter();
      if (!destroyed && UnregisterProxy(handle, proxy)) {
        // Left behind on purpose: destroying it here could free an object a
        // thread still uses. Its entry is gone, so the pass can end.
      }
    }
    if (r.list.AtEnd()) r.list.MoveFirst();
  }
}

}  // namespace zol
