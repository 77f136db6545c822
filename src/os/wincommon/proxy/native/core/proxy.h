// The common proxy: the state that ties a proxy to its driver object and its
// own channel, the remote IUnknown requests, and the forwarded QueryInterface,
// AddRef and Release every proxy class shares.
//
// A proxy class derives from Proxy<Interface> and adds only its slots, so its
// one table of operations is QueryInterface, AddRef, Release, the interface's
// slots in order, then the virtual destructor.
#pragma once

#include <atomic>

#include "../include/zolproxy.h"
#include "../platform.h"
#include "registry.h"

namespace zol {

// Both counts are touched from any thread, so every access goes through
// the atomic.
struct ProxyState {
  std::atomic<LONG> refs{1};  // local references; each stands for one driver reference
  // 1 for the references while any remain, plus 1 for each Release under
  // way; whoever takes it to 0 destroys the proxy.
  std::atomic<LONG> holds{1};
  uint32_t handle = 0;
  IID iid{};  // the identifier the proxy was created for; its kind travels in 0xC3 requests
  HANDLE channel = INVALID_HANDLE_VALUE;
  ICallbackManager* callbacks = nullptr;  // counted; null when it could not be had
  // The free-threaded marshaler aggregated with this proxy, made on the
  // first request for IMarshal; it delegates its IUnknown to the proxy.
  IUnknown* marshaler = nullptr;

  // A Release holds the proxy while it runs; the one that ended the
  // references also gives up theirs. True for the caller that must destroy.
  void Hold() { holds.fetch_add(1); }
  // A hold from outside a Release (the unload pass), refused once the
  // proxy's destruction is decided.
  bool HoldIfAlive() {
    for (LONG n = holds.load(); n > 0;)
      if (holds.compare_exchange_weak(n, n + 1)) return true;
    return false;
  }
  // Takes one local reference if one is left, *left the count after it. A
  // reference goes once: a Release that comes after the unload pass gave the
  // last one back (or any Release too many) finds none and sends nothing.
  bool TakeReference(LONG* left) {
    for (LONG n = refs.load(); n > 0;)
      if (refs.compare_exchange_weak(n, n - 1)) return *left = n - 1, true;
    return *left = 0, false;
  }
  bool LetGo(bool endedReferences) {
    if (endedReferences) holds.fetch_sub(1);  // never 0 here: this call still holds
    return holds.fetch_sub(1) == 1;
  }
};

// Remote IUnknown (code 0xC3), each on the given channel for the given
// handle, carrying the kind of the proxy's own identifier. For a foreign
// identifier (kind 20) nothing is sent: QueryInterface answers E_FAIL with
// *result 0, the others answer 0.
HRESULT RemoteQueryInterface(HANDLE channel, uint32_t handle, const IID& own, const IID& riid, uint32_t* result);
uint32_t RemoteAddRef(HANDLE channel, uint32_t handle, const IID& own);
uint32_t RemoteRelease(HANDLE channel, uint32_t handle, const IID& own);
uint32_t RemoteReleaseOfKind(HANDLE channel, uint32_t handle, int32_t kind);

// Adds one local reference unless the count already reached 0: that proxy
// is being destroyed on another thread and must not be handed out again.
inline bool AddRefIfAlive(std::atomic<LONG>* refs) {
  for (LONG n = refs->load(); n > 0;)
    if (refs->compare_exchange_weak(n, n + 1)) return true;
  return false;
}

// The shared IUnknown behaviour, for classes with their own layout too.
// IMarshal (the free-threaded marshaler, aggregated with self) and
// IAgileObject (self) are answered here without asking the driver: a proxy
// may be called from any thread, and COM must know it to hand its pointer
// across apartments unchanged. Every other identifier, IUnknown's too, is
// the driver's to answer; IUnknown comes back as the object's identity
// (identity.h). The reference handed out is an ordinary one either way.
HRESULT ForwardQueryInterface(ProxyState& s, IUnknown* self, REFIID riid, void** ppv);
// Without the local answers: the driver answers every identifier.
HRESULT ForwardQueryInterface(ProxyState& s, REFIID riid, void** ppv);
ULONG ForwardAddRef(ProxyState& s);
// Gives one reference back on both sides and answers the new local count
// (0, sending nothing, when no reference is left to give). The release that
// takes the count to 0 is the last one, decided by that decrement alone: it withdraws the proxy's advises and runs
// `last` (when given) before the driver hears of the release. Releases that overlap it may still be using the proxy, so
// *destroy is set for the one that lets go of it last; that caller destroys the proxy.
//
// A driver count of 0 while local references remain only means the driver
// object is gone: the proxy stays until its clients let go (they still hold
// pointers to it), and its operations then carry the driver's failures.
LONG ForwardRelease(ProxyState& s, IUnknown* self, bool* destroy, void (*last)(IUnknown* self) = nullptr);

// Construction and destruction steps shared by every proxy layout. A new
// proxy is not in the registry: Publish enters it once its channel is open.
void ConstructProxy(ProxyState& s, const IID& iid, uint32_t handle, bool holdsCallbacks);
void DestroyProxy(ProxyState& s, IUnknown* self);

template <class Interface>
class Proxy : public Interface {
 public:
  using InterfaceType = Interface;

  // Opens the proxy's own channel: S_OK, or E_FAIL without the device.
  HRESULT OpenChannel();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return ForwardQueryInterface(s_, this, riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ForwardAddRef(s_); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseThen(nullptr); }

  virtual ~Proxy() { DestroyProxy(s_, this); }

  // Enters the opened proxy in the registry: this proxy, or the live one
  // another thread entered for the same pair first (with one more local
  // reference); null when the entry cannot be had.
  IUnknown* Publish() {
    ProxyHooks hooks;
    hooks.destroy = [](IUnknown* self) { delete static_cast<Proxy*>(static_cast<Interface*>(self)); };
    return PublishProxy(s_.handle, this, s_.iid, s_, hooks);
  }

  uint32_t handle() const { return s_.handle; }
  HANDLE channel() const { return s_.channel; }
  LONG refs() const { return s_.refs.load(); }
  ICallbackManager* callbacks() const { return s_.callbacks; }

 protected:
  Proxy(const IID& iid, uint32_t handle, bool holdsCallbacks = true) {
    ConstructProxy(s_, iid, handle, holdsCallbacks);
  }

  // Release with a step of the class's own for the last reference.
  ULONG ReleaseThen(void (*last)(IUnknown* self)) {
    bool destroy = false;
    LONG n = ForwardRelease(s_, this, &destroy, last);
    if (destroy) delete this;
    return static_cast<ULONG>(n);
  }

  ProxyState s_;
};

bool OpenProxyChannel(ProxyState& s);

// The answer of a slot an interface keeps but does not serve: nothing is sent.
inline HRESULT NotServed() { return E_FAIL; }

template <class Interface>
HRESULT Proxy<Interface>::OpenChannel() {
  return OpenProxyChannel(s_) ? S_OK : E_FAIL;
}

}  // namespace zol
