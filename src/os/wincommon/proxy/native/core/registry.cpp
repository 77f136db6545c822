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

// GetProxy's hit takes no lock: it reads the (handle, kind) index while
// writers change it under the lock. What a writer takes out (an entry, a
// slot array it outgrew) is freed only once no reader can still see it. A
// reader counts itself in the phase it begins in; a writer moves on to the
// next phase and waits until the readers of the one before have left. The
// reader's part is a few instructions and never waits; the writer's wait
// lasts as long as a lookup.
class Readers {
 public:
  // The counter the reader stands in; give it back to Leave.
  uint32_t Enter() {
    for (;;) {
      const uint32_t phase = phase_.load();
      readers_[phase & 1].fetch_add(1);
      if (phase_.load() == phase) return phase & 1;
      readers_[phase & 1].fetch_sub(1);  // a writer moved on before it could see this reader
    }
  }
  void Leave(uint32_t counter) { readers_[counter].fetch_sub(1); }

  // Lock held. Returns when every reader that may have seen the indexes
  // as they were before the call has left.
  void Drain() {
    if (alone) return;
    const uint32_t phase = phase_.load(std::memory_order_relaxed);
    phase_.store(phase + 1);
    // A reader is a few instructions from leaving; one that was preempted
    // there gets the processor back from Sleep(1) whatever its priority.
    for (unsigned tries = 0; readers_[phase & 1].load() != 0; ++tries) Sleep(tries < 64 ? 0 : 1);
  }

  // Set while the process's other threads are gone: none can be a reader,
  // and one that was ended inside a lookup never leaves.
  bool alone = false;

 private:
  std::atomic<uint32_t> phase_{0};
  std::atomic<uint32_t> readers_[2]{};
};

// One hash index: key -> chain of entries in insertion order. Chains are
// almost always one entry long (one proxy per handle and kind). Open
// addressing in one array (a lookup is a few loads, no node to chase); an
// emptied slot is closed up by moving later ones back, so no tombstones.
// Changed under the lock only. An index given Readers may also be read
// without the lock (Head), so a chain's head is published with a release
// store and an outgrown array is freed only once its readers are gone.
template <class Key, RegistryEntry* RegistryEntry::*Next>
class Index {
 public:
  explicit Index(Readers* readers = nullptr) : readers_(readers) {}
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;
  ~Index() { Free(table_.load(std::memory_order_relaxed)); }

  // False when the index cannot grow; nothing changed then. Add, Remove and
  // Grow stay out of line: three indexes would otherwise carry three copies.
  [[gnu::noinline]] bool Add(Key key, RegistryEntry* e) {
    if (!Reserve()) return false;
    e->*Next = nullptr;
    Slot& slot = Locked()->slots[Find(key)];
    if (slot.first.load(std::memory_order_relaxed)) {
      slot.last->*Next = e;
    } else {
      slot.key = key;
      slot.first.store(e, std::memory_order_release);  // e is whole before a reader can see it
      ++used_;
    }
    slot.last = e;
    return true;
  }
  // Room for one more key: after it succeeds, the next Add cannot fail.
  [[gnu::noinline]] bool Reserve() { return (used_ + 1) * 4 <= capacity() * 3 || Grow(); }
  [[gnu::noinline]] void Remove(Key key, RegistryEntry* e) {
    Table* t = Locked();
    if (!t) return;
    const uint32_t i = Find(key);
    Slot& slot = t->slots[i];
    RegistryEntry* first = slot.first.load(std::memory_order_relaxed);
    if (!first) return;  // not indexed (an entry whose Add failed)
    if (first == e) {
      slot.first.store(e->*Next, std::memory_order_release);
      if (slot.last == e) slot.last = nullptr;
    } else {
      for (RegistryEntry* p = first; p->*Next; p = p->*Next) {
        if (p->*Next != e) continue;
        p->*Next = e->*Next;
        if (slot.last == e) slot.last = p;
        break;
      }
    }
    if (slot.first.load(std::memory_order_relaxed)) return;
    --used_;
    // Backward shift: each later slot of the probe run whose home is not
    // between the hole and itself moves into the hole. A reader meanwhile
    // sees each head in its old slot, its new one or both, or stops early
    // at the hole: a miss, which it asks again under the lock.
    uint32_t hole = i;
    for (uint32_t j = (i + 1) & t->mask; t->slots[j].first.load(std::memory_order_relaxed); j = (j + 1) & t->mask) {
      const uint32_t home = HashOf(t->slots[j].key) & t->mask;
      if (((j - home) & t->mask) >= ((j - hole) & t->mask)) {
        Move(t->slots[hole], t->slots[j]);
        hole = j;
      }
    }
    t->slots[hole].first.store(nullptr, std::memory_order_relaxed);
    t->slots[hole].last = nullptr;
  }
  // Lock held.
  RegistryEntry* First(Key key) const {
    const Table* t = Locked();
    return t ? t->slots[Find(key)].first.load(std::memory_order_relaxed) : nullptr;
  }
  // Without the lock, between Readers::Enter and Leave: the head of the
  // first chain that `is` takes for key's, in key's probe run; null when the
  // run ends first (a miss, or a slot moving under a writer: ask under the
  // lock). The run is walked at most once round, whatever writers do.
  template <class Is>
  [[gnu::always_inline]] RegistryEntry* Head(Key key, Is is) const {
    const Table* t = table_.load(std::memory_order_acquire);
    if (!t) return nullptr;
    const uint32_t mask = t->mask;
    const Slot* slots = t->slots;
    uint32_t i = HashOf(key) & mask;
    for (uint32_t n = 0; n <= mask; ++n, i = (i + 1) & mask) {
      RegistryEntry* e = slots[i].first.load(std::memory_order_acquire);
      if (!e || is(e)) return e;
    }
    return nullptr;
  }

 private:
  struct Slot {
    Key key{};                                   // read under the lock only; a reader checks the entry itself
    std::atomic<RegistryEntry*> first{nullptr};  // null: the slot is free
    RegistryEntry* last = nullptr;
  };
  // The array and its size, replaced together: a reader never pairs one
  // array with another's mask.
  struct Table {
    uint32_t mask;
    Slot* slots;
  };

  static void Move(Slot& to, const Slot& from) {
    to.key = from.key;
    to.last = from.last;
    to.first.store(from.first.load(std::memory_order_relaxed), std::memory_order_release);
  }
  static void Free(Table* t) {
    if (!t) return;
    delete[] t->slots;
    delete t;
  }
  Table* Locked() const { return table_.load(std::memory_order_relaxed); }
  uint32_t capacity() const {
    const Table* t = Locked();
    return t ? t->mask + 1 : 0;
  }
  // The slot holding key, or the free slot where it would go.
  uint32_t Find(Key key) const {
    const Table* t = Locked();
    uint32_t i = HashOf(key) & t->mask;
    while (t->slots[i].first.load(std::memory_order_relaxed) && t->slots[i].key != key) i = (i + 1) & t->mask;
    return i;
  }
  [[gnu::noinline]] bool Grow() {
    Table* old = Locked();
    const uint32_t size = old ? 2 * (old->mask + 1) : 16;
    Slot* slots = new (std::nothrow) Slot[size];
    Table* t = slots ? new (std::nothrow) Table{size - 1, slots} : nullptr;
    if (!t) {
      delete[] slots;
      return false;
    }
    // Filled before it is published; the old array stays whole for readers.
    for (uint32_t i = 0; old && i <= old->mask; ++i) {
      const Slot& from = old->slots[i];
      if (!from.first.load(std::memory_order_relaxed)) continue;
      uint32_t j = HashOf(from.key) & t->mask;
      while (t->slots[j].first.load(std::memory_order_relaxed)) j = (j + 1) & t->mask;
      Move(t->slots[j], from);
    }
    table_.store(t, std::memory_order_release);
    if (old && readers_) readers_->Drain();
    Free(old);
    return true;
  }

  std::atomic<Table*> table_{nullptr};
  uint32_t used_ = 0;
  Readers* readers_;  // null: read under the lock only
};

uint64_t PairKey(uint32_t handle, int32_t kind) { return (uint64_t(handle) << 32) | uint32_t(kind); }

struct Registry {
  RecursiveLock lock;
  ObjectList list;
  Readers readers;  // of byKey, without the lock
  Index<uint64_t, &RegistryEntry::nextSameKey> byKey{&readers};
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
// The (handle, kind) index, which lookups without the lock read, takes it
// last, when nothing can fail any more: no reader ever sees an entry that
// is then taken back, nor hands out its proxy.
bool Insert(Registry& r, RegistryEntry* e) {
  if (!r.byKey.Reserve() || !r.byHandle.Add(e->handle, e) || !r.byProxy.Add(e->proxy, e) ||
      !(e->node = r.list.Append(e))) {
    r.byHandle.Remove(e->handle, e);
    r.byProxy.Remove(e->proxy, e);
    delete e;
    return false;
  }
  r.byKey.Add(PairKey(e->handle, e->kind), e);  // reserved: cannot fail
  InterlockedIncrement(&LiveObjectCount);
  return true;
}

// Without the lock: the first proxy of the pair with one more local
// reference, when it is live. Null sends the caller to the lock: no proxy,
// a first one that is dying, or one moving under a writer.
[[gnu::always_inline]] inline IUnknown* TakeFirstUnlocked(Registry& r, uint32_t handle, int32_t kind) {
  const uint32_t counter = r.readers.Enter();
  const RegistryEntry* e = r.byKey.Head(
      PairKey(handle, kind), [handle, kind](const RegistryEntry* x) { return x->handle == handle && x->kind == kind; });
  IUnknown* found = e && AddRefIfAlive(e->refs) ? e->proxy : nullptr;
  r.readers.Leave(counter);
  return found;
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
  r.readers.Drain();  // a lookup that found it may still be reading it, or adding a reference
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

namespace {

// GetProxyOfKind past a miss without the lock: the first live proxy under
// the lock, else a new one.
[[gnu::noinline]] HRESULT FindOrCreate(uint32_t handle, int32_t kind, void** out) {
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

[[gnu::noinline]] HRESULT WrapOrGiveBack(HANDLE channel, uint32_t handle, int32_t kind, void** out) {
  HRESULT hr = FindOrCreate(handle, kind, out);
  if (FAILED(hr)) RemoteReleaseOfKind(channel, handle, kind);
  return hr;
}

}  // namespace

HRESULT GetProxyOfKind(uint32_t handle, int32_t kind, void** out) {
  if (IUnknown* found = TakeFirstUnlocked(registry, handle, kind)) return *out = found, S_OK;
  return FindOrCreate(handle, kind, out);
}

HRESULT WrapHandle(HANDLE channel, uint32_t handle, int32_t kind, void** out) {
  if (IUnknown* found = TakeFirstUnlocked(registry, handle, kind)) return *out = found, S_OK;
  return WrapOrGiveBack(channel, handle, kind, out);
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
  r.readers.alone = threadsGone;
  UnloadPass pass{r, guard, threadsGone};
  for (bool managers : {false, true})
    while (RegistryEntry* e = pass.First(managers)) pass.Release(e);
  r.readers.alone = false;
}

}  // namespace zol
