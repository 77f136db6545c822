// The list operations that fill a caller's array of PluginListEntry through a
// cursor, shared by the plug-in and container interfaces.
#pragma once

#include "../include/zolproxy.h"
#include "../platform.h"

namespace zol {

// How an entry's handle becomes a pointer: always a new reference on an
// IPlugin proxy (GetProxy), or, in the container form, the first proxy
// already registered under the handle (any interface, no reference added)
// before a new IPlugin proxy is made.
enum class EntryRule { Wrap, KnownFirst };

// Makes the plug-in handles of n written entries IPlugin pointers, in place;
// *converted tells whether any became one. When one cannot, everything the
// entries would have held is given back: the proxies already made are
// released, the handles not yet made proxies go back to the driver on
// `channel`, and every one of the n entries is left with a null plugin and
// the driver's tag. The caller then holds nothing and finds no handle where a
// pointer belongs; the count and cursor still say how many entries came.
HRESULT WrapEntries(HANDLE channel, PluginListEntry* entries, uint32_t n, EntryRule rule, bool* converted);
// The same giving back for entries none of which was made a pointer.
void GiveBackEntries(HANDLE channel, PluginListEntry* entries, uint32_t n, EntryRule rule);

struct ListRequest {
  HANDLE channel;
  uint32_t code, method, handle;
};

// The plug-in form: the request carries the cursor's value; entries become
// IPlugin proxies through GetProxy (WrapEntries says what a failure leaves). Trailing data (size, bytes) is sent when
// withData is set, chunk or not.
HRESULT ListPluginsByCursorValue(const ListRequest& rq, const void* chunk, uint32_t* count, PluginListEntry** cursor,
                                 bool withData = false, uint32_t size = 0, const void* data = nullptr);

// The container form: the request carries the address of the caller's cursor
// variable, a chunk is required, and an entry takes the first proxy already
// registered under its handle (any interface, no reference added) before a
// new IPlugin proxy is made.
HRESULT ListPluginsByCursorAddress(const ListRequest& rq, const void* chunk, uint32_t* count, PluginListEntry** cursor);

}  // namespace zol
