#include "manager_proxy.h"

#include "../core/registry.h"

namespace zol {

HRESULT ConvertPluginList(HANDLE channel, HRESULT hr, HRESULT status, uint32_t delivered, IPlugin** plugin,
                          PluginListEntry* entries, uint32_t count) {
  // After the status and the plug-in's handle: the entries' place in the row.
  constexpr const zolproto::Method& kRow =
      zolproto::rows::kMethods[zolproto::rows::RowIndexOf(zolproto::kCodeManager, 7)];
  constexpr uint32_t kEntriesAt = uint32_t(zolproto::rows::FixedOffset(
      kRow.reply, zolproto::rows::FieldIndex(kRow.reply, zolproto::kMaxReplyFields, "entries")));
  static_assert(
      kEntriesAt == zolproto::rows::FixedOffset(
                        zolproto::rows::kMethods[zolproto::rows::RowIndexOf(zolproto::kCodeManager2, 20)].reply, 2),
      "both manager lists have their entries at one place");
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
