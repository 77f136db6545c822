// Slot `slot` of an interface pointer's table, called as a C client would,
// with the object first. Arguments travel with exactly the types given, so
// a null must be typed. Plain C++ over <zolproxy.h>: the host tests and the
// Windows clients share it.
#pragma once

#include <type_traits>

#include <zolproxy.h>

namespace zoltest {

template <class... A>
HRESULT CallSlot(const void* object, unsigned slot, A... args) {
  static_assert((!std::is_same_v<A, std::nullptr_t> && ...), "pass a typed null pointer");
  using Fn = HRESULT(STDMETHODCALLTYPE*)(const void*, A...);
  return reinterpret_cast<Fn>((*static_cast<void* const* const*>(object))[slot])(object, args...);
}

}  // namespace zoltest
