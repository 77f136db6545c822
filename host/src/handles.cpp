/*
 * The kernel object table: devices, mutexes and threads share one HANDLE
 * space. Values are multiples of 4 and are not reused soon, so a stale
 * handle fails with ERROR_INVALID_HANDLE instead of naming a new object.
 * An object lives as long as its table entry or any operation still using
 * it (shared ownership), so CloseHandle never pulls it from under a call.
 */
#include <mutex>
#include <unordered_map>

#include "internal.h"

namespace zolhost {

namespace {

struct Table {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
  uintptr_t next = 0x100;
};

/* Never destroyed: modules detached at process exit still close handles. */
Table& table() {
  static Table* t = new Table;
  return *t;
}

}  // namespace

DWORD Object::Wait(DWORD) {
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

HANDLE InsertHandle(std::shared_ptr<Object> object) {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  uintptr_t value;
  do {
    value = t.next;
    t.next += 4;
    if (t.next >= 0x7FFFFF00u) t.next = 0x100;
  } while (t.objects.count(value));
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<Object> LookupHandle(HANDLE handle) {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

std::shared_ptr<Object> RemoveHandle(HANDLE handle) {
  Table& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) return nullptr;
  std::shared_ptr<Object> object = std::move(it->second);
  t.objects.erase(it);
  return object;
}

}  // namespace zolhost

BOOL WINAPI CloseHandle(HANDLE handle) {
  return zolhost::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    std::shared_ptr<zolhost::Object> object = zolhost::RemoveHandle(handle);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    /* Dropping the last reference here runs a device's close callback,
       outside the table lock. */
    object.reset();
    return TRUE;
  });
}
