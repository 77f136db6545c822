/*
 * Shared plumbing of libzolhost: the kernel object table, the per-thread
 * error slot and a guard that keeps C++ exceptions inside the library.
 */
#ifndef ZOLHOST_INTERNAL_H
#define ZOLHOST_INTERNAL_H

#include <memory>
#include <string>

#include "zolhost/win32.h"
#include "zolhost/zolhost.h"

#include <atomic>
#include <cstdint>

namespace zolhost {

/* Anything a HANDLE from the object table can name. */
class Object {
 public:
  enum class Kind { Device, Mutex, Thread, Event };
  explicit Object(Kind kind) : kind_(kind) {}
  virtual ~Object() = default;
  Kind kind() const { return kind_; }
  /* WaitForSingleObject on this object; kinds that cannot be waited on fail. */
  virtual DWORD Wait(DWORD milliseconds);

 private:
  const Kind kind_;
};

HANDLE InsertHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> LookupHandle(HANDLE handle);
std::shared_ptr<Object> RemoveHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle, Object::Kind kind) {
  std::shared_ptr<Object> object = LookupHandle(handle);
  if (!object || object->kind() != kind) return nullptr;
  return std::static_pointer_cast<T>(object);
}

/* The device trace (trace.cpp): a request's order, taken before the device
   sees it (0 when the trace is off), then its record once the reply is there. */
uint32_t TraceOrder();
void TraceControl(uint32_t order, uint32_t serial, uint32_t code, const void* in, uint32_t inSize, uint32_t outSize,
                  const void* out, uint32_t bytesReturned, int result);

/* Driver modules (driver_module.cpp): their exit hooks, run once as the
   process exits, before any module is detached. */
void RunDriverExitHooks();
/* The loader's exit handler (loader.cpp), registered anew so that it runs
   before whatever was set up so far is torn down. */
void DetachAtExit();

/* Registry access used by COM (registry.cpp): the default value of
   HKEY_CLASSES_ROOT\path as a string, false when missing. */
bool ReadClassesRootString(const std::string& path, std::string& value);

/* ASCII case folding: Windows compares device, key and module names without case. */
std::string FoldCase(const char* text);
bool EqualNoCase(const char* a, const char* b);

/*
 * Runs body, turning any escaping exception into a failure answer: no
 * exception may leave an exported function.
 */
template <class R, class F>
R Guarded(R onFailure, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return onFailure;
  }
}

/* The failure-injection countdowns (ZolHostFail*): 0 idle, n fails the nth
   call from arming. True for the call that is to fail, which is counted for
   ZolHostInjectedFailures. */
bool InjectedFailure(std::atomic<uint32_t>& countdown);

}  // namespace zolhost

#endif /* ZOLHOST_INTERNAL_H */
