#include "../channel/channel.h"
#include "../channel/request.h"
#include "module.h"

namespace zol {

// Driver-level requests name no object: their handle word is 0.
uint32_t GetManagerHandle(HANDLE channel) {
  uint32_t manager;
  RequestTo<zolproto::kCodeDriver, zolproto::kMethodGetManagerHandle>(channel, 0).Answer(&manager).Send();
  return manager;
}

void SyncWithLibrarian(HANDLE channel) {
  RequestTo<zolproto::kCodeDriver, zolproto::kMethodSyncWithLibrarian>(channel, 0).Send();
}

}  // namespace zol

// Reports only whether the request could be sent, not what the driver said.
extern "C" int32_t WINAPI ZOL_SyncWithLibrarian(void) {
  HANDLE channel;
  if (!zol::OpenDriverChannel(&channel)) return 0;
  zol::SyncWithLibrarian(channel);
  zol::CloseDriverChannel(channel);
  return 1;
}
