#include "manager_proxy.h"

#include "../core/registry.h"

namespace zol {

HRESULT ConvertPluginList(HRESULT hr, HRESULT status, uint32_t delivered, PluginListEntry* entries, uint32_t count) {
  constexpr uint32_t kEntriesAt = 8;  // after the status and the plug-in's handle
  if (FAILED(status)) return hr;
  // Entries a short reply did not reach still hold the caller's own words:
  // the driver never wrote them, so they are no handles to wrap.
  const uint32_t written = delivered > kEntriesAt ? (delivered - kEntriesAt) / sizeof(PluginListEntry) : 0;
  const uint32_t n = written < count ? written : count;
  for (uint32_t i = 0; i < n; ++i) {
    PluginListEntry& entry = entries[i];
    if (!entry.plugin) continue;
    void* plugin;
    hr = GetProxyOfKind(entry.plugin, kKindPlugin, &plugin);
    if (FAILED(hr)) return hr;
    entry.plugin = AddressWord(plugin);
  }
  return hr;
}

}  // namespace zol
