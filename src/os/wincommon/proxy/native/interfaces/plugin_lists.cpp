#include "plugin_lists.h"

#include <cstring>

#include "../channel/channel.h"
#include "../channel/wire.h"
#include "../core/interface_kind.h"
#include "../core/proxy.h"
#include "../core/registry.h"
#include "records.h"

namespace zol {

namespace {

enum class CursorWord { Value, Address };

// One list request: sends it, and whatever the status writes back the new
// count, the new cursor and the entries between the old and the new cursor.
// The reply's cursor is outside input: it is taken only when it lies on whole
// entries within the room this reply had and the driver delivered them;
// otherwise the reply is refused and the caller's count, cursor and list stay
// as they were.
struct ListExchange {
  HRESULT hr = S_OK;  // the operation's result so far
  PluginListEntry* start = nullptr;
  uint32_t entries = 0;  // entries written at start

  ListExchange(const ListRequest& rq, const void* chunk, uint32_t* count, PluginListEntry** cursor, CursorWord form,
               bool withData, uint32_t size, const void* data) {
    const uint32_t capacity = count ? *count : 0;
    start = cursor ? *cursor : nullptr;
    uint32_t zero = 0;  // the cursor variable stood in for when the caller has none
    const uint32_t cursorWord =
        form == CursorWord::Value ? AddressWord(start) : AddressWord(cursor ? cursor : (void*)&zero);

    const uint64_t len = IffChunkLength(chunk);
    SizeSum request, reply;
    request.Add(24).Add(len);
    if (withData) request.Add(4).Add(size);
    reply.Add(12).Add(uint64_t(8) * capacity);
    if (!request.Fits() || !reply.Fits()) {
      hr = E_OUTOFMEMORY;
      return;
    }
    HeapPair buffers(request.Get(), reply.Get());
    if (!buffers.Ok()) {
      hr = E_OUTOFMEMORY;
      return;
    }
    Writer w(buffers.request().data(), request.Get());
    w.Word(rq.code).Word(rq.method).Word(rq.handle).Word(uint32_t(len)).Bytes(chunk, uint32_t(len));
    w.Word(capacity).Word(cursorWord);
    if (withData) w.Word(size).Bytes(data, size);
    Reply r(buffers.reply().data(), Transact(rq.channel, w, buffers.reply().data(), reply.Get()));

    const uint32_t from = AddressWord(start);
    const uint32_t end = r.Word(8, from);
    const uint32_t bytes = end - from;
    if (cursor && (end < from || bytes % 8 || bytes / 8 > capacity || !r.Has(12, bytes))) {
      hr = E_FAIL;
      return;
    }
    if (count) *count = r.Word(4, *count);
    if (cursor) {
      if (start && bytes) std::memcpy(start, r.Bytes(12, bytes), bytes);
      *cursor = static_cast<PluginListEntry*>(FromAddressWord(end));
      entries = start ? bytes / 8 : 0;
    }
    hr = r.Status();
  }
};

HRESULT SendWithoutChunk(const ListRequest& rq, bool withData, uint32_t size, const void* data) {
  SizeSum request;
  request.Add(24);
  if (withData) request.Add(4).Add(size);
  if (!request.Fits()) return E_OUTOFMEMORY;
  HeapPair buffers(request.Get(), 12);
  if (!buffers.Ok()) return E_OUTOFMEMORY;
  Writer w(buffers.request().data(), request.Get());
  w.Word(rq.code).Word(rq.method).Word(rq.handle).Word(0).Word(0).Word(0);
  if (withData) w.Word(size).Bytes(data, size);
  return Reply(buffers.reply().data(), Transact(rq.channel, w, buffers.reply().data(), 12)).Status();
}

}  // namespace

void GiveBackEntries(HANDLE channel, PluginListEntry* entries, uint32_t n, EntryRule rule) {
  for (uint32_t i = 0; i < n; ++i) {
    PluginListEntry& entry = entries[i];
    // A known proxy would have taken no reference, so there is none to give back.
    if (entry.plugin && !(rule == EntryRule::KnownFirst && FindProxyByHandle(entry.plugin)))
      RemoteReleaseOfKind(channel, entry.plugin, kKindPlugin);
    entry.plugin = 0;
  }
}

// While the walk runs, an entry that took a reference (a proxy made or found
// through GetProxy, not a known one taken as it is) carries this mark in its
// pointer, which is at least word-aligned; a failure then knows what to
// release. The marks are gone before the caller sees the entries.
constexpr uint32_t kTookReference = 1;

HRESULT WrapEntries(HANDLE channel, PluginListEntry* entries, uint32_t n, EntryRule rule, bool* converted) {
  *converted = false;
  for (uint32_t i = 0; i < n; ++i) {
    PluginListEntry& entry = entries[i];
    if (!entry.plugin) continue;
    if (rule == EntryRule::KnownFirst) {
      if (IUnknown* known = FindProxyByHandle(entry.plugin)) {
        entry.plugin = AddressWord(known);
        continue;
      }
    }
    void* plugin;
    HRESULT hr = WrapHandle(channel, entry.plugin, kKindPlugin, &plugin);  // gives this one back on failure
    if (SUCCEEDED(hr)) {
      entry.plugin = AddressWord(plugin) | kTookReference;
      *converted = true;
      continue;
    }
    entry.plugin = 0;
    // The later handles first, while the proxies made so far still answer
    // for their handles as they would have on success.
    GiveBackEntries(channel, entries + i + 1, n - i - 1, rule);
    for (uint32_t j = 0; j < i; ++j) {
      if (entries[j].plugin & kTookReference)
        static_cast<IUnknown*>(FromAddressWord(entries[j].plugin & ~kTookReference))->Release();
      entries[j].plugin = 0;
    }
    *converted = false;
    return hr;
  }
  for (uint32_t i = 0; i < n; ++i) entries[i].plugin &= ~kTookReference;
  return S_OK;
}

HRESULT ListPluginsByCursorValue(const ListRequest& rq, const void* chunk, uint32_t* count, PluginListEntry** cursor,
                                 bool withData, uint32_t size, const void* data) {
  if (withData && size && !data) return E_POINTER;
  if (!chunk) return SendWithoutChunk(rq, withData, size, data);

  ListExchange x(rq, chunk, count, cursor, CursorWord::Value, withData, size, data);
  if (FAILED(x.hr) || !x.start) return x.hr;
  bool converted;
  HRESULT hr = WrapEntries(rq.channel, x.start, x.entries, EntryRule::Wrap, &converted);
  if (FAILED(hr)) return hr;
  return converted ? S_OK : x.hr;
}

HRESULT ListPluginsByCursorAddress(const ListRequest& rq, const void* chunk, uint32_t* count,
                                   PluginListEntry** cursor) {
  if (!chunk) return E_POINTER;
  ListExchange x(rq, chunk, count, cursor, CursorWord::Address, false, 0, nullptr);
  if (FAILED(x.hr) || !x.start) return x.hr;
  bool created;
  HRESULT hr = WrapEntries(rq.channel, x.start, x.entries, EntryRule::KnownFirst, &created);
  if (FAILED(hr)) return hr;
  return created ? S_OK : x.hr;
}

}  // namespace zol
