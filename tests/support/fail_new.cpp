// The replaced nothrow operator new: forwards to the next definition (the C++
// runtime's, or the sanitizer's, so that every block is freed by the delete
// that matches it) unless the armed call is reached.
#include "fail_new.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <new>

namespace zoltest {

namespace {

std::atomic<const char*> from{nullptr};
std::atomic<uint32_t> calls{0};
std::atomic<uint32_t> armed{0};
std::atomic<bool> failed{false};

bool Counts(const void* caller) {
  const char* suffix = from.load();
  if (!suffix) return true;
  Dl_info info;
  if (!dladdr(caller, &info) || !info.dli_fname) return false;
  size_t n = std::strlen(info.dli_fname), k = std::strlen(suffix);
  return n >= k && std::strcmp(info.dli_fname + n - k, suffix) == 0;
}

// True when this call is the one to fail.
bool Fails(const void* caller) {
  if (!Counts(caller)) return false;
  uint32_t n = calls.fetch_add(1) + 1;
  if (n != armed.load()) return false;
  failed = true;
  return true;
}

using NewFn = void* (*)(std::size_t, const std::nothrow_t&) noexcept;

NewFn Next(const char* name, std::atomic<NewFn>& cache) {
  NewFn f = cache.load();
  if (!f) cache = f = reinterpret_cast<NewFn>(dlsym(RTLD_NEXT, name));
  return f;
}

std::atomic<NewFn> next_new{nullptr}, next_new_array{nullptr};

}  // namespace

void CountNewFrom(const char* suffix) { from = suffix; }

void FailNthNew(uint32_t nth) {
  armed = 0;
  calls = 0;
  failed = false;
  armed = nth;
}

uint32_t NewCalls() { return calls.load(); }
bool NewFailed() { return failed.load(); }

}  // namespace zoltest

void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
  if (zoltest::Fails(__builtin_return_address(0))) return nullptr;
  return zoltest::Next("_ZnwjRKSt9nothrow_t", zoltest::next_new)(size, tag);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  if (zoltest::Fails(__builtin_return_address(0))) return nullptr;
  return zoltest::Next("_ZnajRKSt9nothrow_t", zoltest::next_new_array)(size, tag);
}
