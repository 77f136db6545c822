// A callback manager of the test's own, put in place of the one a proxy
// holds, to see what the forwarded slots hand to it.
#pragma once

#include <cstring>
#include <vector>

#include "core/proxy.h"
#include <zolproxy.h>

namespace zoltest {

class RecordingCallbacks : public ICallbackManager {
 public:
  // One forwarded call: which operation (the slot of ICallbackManager) and its arguments.
  struct Forwarded {
    unsigned slot;
    std::vector<uint32_t> words;  // the word arguments in order
    std::vector<uint8_t> bytes;   // SendBlockToRegistration's bytes
    bool operator==(const Forwarded&) const = default;
  };

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE ReservedA(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ReservedB(uint32_t) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReservedC(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReservedD(uint32_t, uint32_t, uint32_t) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE StopWorker() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE StartWorker() override { return E_NOTIMPL; }
  // Register takes the next cookie: words {objectHandle, contextA, contextB, value, blockSize}, bytes the IID.
  HRESULT STDMETHODCALLTYPE Register(uint32_t objectHandle, void* contextA, uint32_t contextB, uint32_t value,
                                     uint32_t* cookie, const IID* interfaceId, SlotCallback,
                                     uint32_t blockSize) override {
    const uint8_t* id = reinterpret_cast<const uint8_t*>(interfaceId);
    calls.push_back(
        {9,
         {objectHandle, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(contextA)), contextB, value, blockSize},
         std::vector<uint8_t>(id, id + 16)});
    *cookie = nextCookie++;
    return answer;
  }
  HRESULT STDMETHODCALLTYPE Unregister(uint32_t cookie) override {
    calls.push_back({10, {cookie}, {}});
    return answer;
  }
  HRESULT STDMETHODCALLTYPE RunWorker() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenChannel() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SendToRegistration(uint32_t cookie, uint32_t value) override {
    calls.push_back({13, {cookie, value}, {}});
    return answer;
  }
  HRESULT STDMETHODCALLTYPE SendBlockToRegistration(uint32_t cookie, uint32_t first, uint32_t size, const void* bytes,
                                                    uint32_t second) override {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    calls.push_back({14, {cookie, first, size, second}, std::vector<uint8_t>(p, p + size)});
    return answer;
  }
  HRESULT STDMETHODCALLTYPE SendValueToRegistration(uint32_t cookie, uint32_t first, uint32_t size, uint32_t value,
                                                    uint32_t second, uint32_t third) override {
    calls.push_back({15, {cookie, first, size, value, second, third}, {}});
    return answer;
  }
  HRESULT STDMETHODCALLTYPE SendControlRequest(uint32_t) override { return E_NOTIMPL; }

  ULONG refs = 1;
  HRESULT answer = S_OK;
  uint32_t nextCookie = 1;
  std::vector<Forwarded> calls;
};

// The callback manager field of a proxy, reached the way a derived class may.
template <class Interface>
struct CallbacksField : zol::Proxy<Interface> {
  CallbacksField() = delete;
  static ICallbackManager*& Of(Interface* p) {
    return (static_cast<zol::Proxy<Interface>*>(p)->*&CallbacksField::s_).callbacks;
  }
};

// Puts a callback manager in place of the one the proxy p holds (null when
// it holds none) and restores that one at scope exit.
template <class Interface>
class HoldCallbacks {
 public:
  HoldCallbacks(Interface* p, ICallbackManager* manager) : field_(CallbacksField<Interface>::Of(p)), own_(field_) {
    field_ = manager;
  }
  ~HoldCallbacks() { field_ = own_; }
  HoldCallbacks(const HoldCallbacks&) = delete;
  HoldCallbacks& operator=(const HoldCallbacks&) = delete;

 private:
  ICallbackManager*& field_;
  ICallbackManager* own_;
};

}  // namespace zoltest
