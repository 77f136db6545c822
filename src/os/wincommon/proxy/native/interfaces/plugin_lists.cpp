#include "plugin_lists.h"

#include <cstring>

#include "../core/interface_kind.h"
#include "../core/proxy.h"
#include "../core/registry.h"
#include "records.h"

namespace zol {

ListCursor::ListCursor(HANDLE channel, const void* chunk, uint32_t* count, PluginListEntry** cursor, Form form)
    : channel_(channel) {
  if (!chunk && form == kValue) return;  // no chunk: nothing asked, nothing back
  count_ = count;
  cursor_ = cursor;
  capacity_ = count ? *count : 0;
  start_ = cursor ? *cursor : nullptr;
  word_ = form == kValue ? AddressWord(start_) : AddressWord(cursor ? static_cast<void*>(cursor) : &zero_);
}

uint64_t ListCursor::replyBytes() const {
  return uint64_t(kBacks.part[0].size) + kBacks.part[1].size + uint64_t(zolproto::kEntrySize) * capacity_;
}

bool ListCursor::Read(void* self, const Reply& r, uint32_t at) {
  auto& l = *static_cast<ListCursor*>(self);
  const uint32_t countAt = at, cursorAt = at + kBacks.part[0].size, entriesAt = cursorAt + kBacks.part[1].size;
  const uint32_t from = AddressWord(l.start_);
  const uint32_t end = r.Word(cursorAt, from);
  const uint32_t bytes = end - from;
  constexpr uint32_t kEntry = zolproto::kEntrySize;
  if (l.cursor_ && (end < from || bytes % kEntry || bytes / kEntry > l.capacity_ || !r.Has(entriesAt, bytes)))
    return false;
  if (l.count_) *l.count_ = r.Word(countAt, *l.count_);
  if (l.cursor_) {
    if (l.start_ && bytes) std::memcpy(l.start_, r.Bytes(entriesAt, bytes), bytes);
    *l.cursor_ = static_cast<PluginListEntry*>(FromAddressWord(end));
    l.entries_ = l.start_ ? bytes / kEntry : 0;
  }
  return true;
}

HRESULT ListCursor::Finish(HRESULT hr, EntryRule rule) {
  if (FAILED(hr) || !start_) return hr;
  bool converted;
  HRESULT wrapped = WrapEntries(channel_, start_, entries_, rule, &converted);
  if (FAILED(wrapped)) return wrapped;
  return converted ? S_OK : hr;
}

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

}  // namespace zol
