#include "manager_proxy.h"

#include "../core/registry.h"

namespace zol {

namespace {

constexpr uint32_t EntriesAt(uint32_t code, uint32_t method) {
  const zolproto::Method& row = zolproto::rows::kMethods[zolproto::rows::RowIndexOf(code, method)];
  return uint32_t(zolproto::rows::FixedOffset(
      row.reply, zolproto::rows::FieldIndex(row.reply, zolproto::kMaxReplyFields, "entries")));
}

}  // namespace

HRESULT ConvertPluginList(HANDLE channel, HRESULT hr, HRESULT status, uint32_t delivered, IPlugin** plugin,
                          PluginListEntry* entries, uint32_t count) {
  // After the status and the plug-in's handle, in both manager lists.
  constexpr uint32_t kEntriesAt = EntriesAt(zolproto::kCodeManager, 7);
  static_assert(kEntriesAt == EntriesAt(zolproto::kCodeManager2, 20), "the manager lists differ in their replies");
  if (FAILED(status)) return hr;
  // Entries a short reply did not reach still hold the caller's own words:
  // the driver never wrote them, so they are no handles to wrap.
  const uint32_t written = delivered > kEntriesAt ? (delivered - kEntriesAt) / sizeof(PluginListEntry) : 0;
  const uint32_t n = written < count ? written : count;
  if (FAILED(hr)) {
    // The plug-in could not be had (its reference is back already): the
    // entries' go back too.
    GiveBackEntries(channel, entries, n, EntryRule::Wrap);
    return hr;
  }
  bool converted;
  HRESULT wrapped = WrapEntries(channel, entries, n, EntryRule::Wrap, &converted);
  if (FAILED(wrapped) && plugin && *plugin) {
    (*plugin)->Release();
    *plugin = nullptr;
  }
  return FAILED(wrapped) ? wrapped : hr;
}

}  // namespace zol
