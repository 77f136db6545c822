// The list operations that fill a caller's array of PluginListEntry through a
// cursor, shared by the plug-in and container interfaces.
#pragma once

#include "../include/zolproxy.h"
#include "../platform.h"

namespace zol {

struct ListRequest {
  HANDLE channel;
  uint32_t code, method, handle;
};

// The plug-in form: the request carries the cursor's value; entries become
// IPlugin proxies through GetProxy. Trailing data (size, bytes) is sent when
// withData is set, chunk or not.
HRESULT ListPluginsByCursorValue(const ListRequest& rq, const void* chunk, uint32_t* count, PluginListEntry** cursor,
                                 bool withData = false, uint32_t size = 0, const void* data = nullptr);

// The container form: the request carries the address of the caller's cursor
// variable, a chunk is required, and an entry takes the first proxy already
// registered under its handle (any interface, no reference added) before a
// new IPlugin proxy is made.
HRESULT ListPluginsByCursorAddress(const ListRequest& rq, const void* chunk, uint32_t* count, PluginListEntry** cursor);

}  // namespace zol
