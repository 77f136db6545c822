/*
 * Sends the requests that concern the driver as a whole: twelve bytes holding level, method and a
 * 0 where object requests carry their handle. The exported function opens a channel for its single
 * request and closes it again.
 */
#include "../channel/channel.h"
#include "../channel/wire.h"
#include "module.h"

namespace zol {

namespace {

constexpr uint32_t kDriverLevel = 0xC0;
enum : uint32_t { kMethodGetManagerHandle = 4, kMethodSyncWithLibrarian = 5 };

// Taking the array by reference keeps sizeof reply at 8; a pointer parameter would give the
// pointer's size.
Reply DriverRequest(HANDLE channel, uint32_t method, uint8_t (&reply)[8]) {
  uint8_t request[12];
  Writer w(request, sizeof request);
  w.Word(kDriverLevel).Word(method).Word(0);
  return Reply(reply, Transact(channel, w, reply, sizeof reply));
}

}  // namespace

uint32_t GetManagerHandle(HANDLE channel) {
  uint8_t reply[8];
  return DriverRequest(channel, kMethodGetManagerHandle, reply).Word(0);
}

void SyncWithLibrarian(HANDLE channel) {
  uint8_t reply[8];
  DriverRequest(channel, kMethodSyncWithLibrarian, reply);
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
