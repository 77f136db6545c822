/*
 * Sends each request to the device with one DeviceIoControl on a channel the caller supplies. A
 * request is three words (plug-in code, method number, handle) and then the arguments; a reply is
 * a status word and then the payload. Every outcome goes through Status, so a failed call and a
 * missing status both come back as E_FAIL.
 */
#include "floor.h"

#include <cstring>

#include "device.h"

namespace zolbench {

namespace {

// The status, or E_FAIL when the call failed or the status did not arrive.
HRESULT Status(BOOL ok, DWORD returned, const uint32_t* reply) {
  // returned counts bytes: below 4 the status word is incomplete and reply[0] must not be read.
  return ok && returned >= 4 ? HRESULT(reply[0]) : E_FAIL;
}

}  // namespace

HRESULT FloorSignalA(HANDLE channel, uint32_t handle) {
  uint32_t request[3] = {kPluginCode, 7, handle}, reply[2];
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(channel, kControlCode, request, sizeof request, reply, sizeof reply, &returned, nullptr);
  return Status(ok, returned, reply);
}

HRESULT FloorExchangeFourWords(HANDLE channel, uint32_t handle, FourWordBlock* block) {
  if (!block) return E_POINTER;
  uint32_t request[7], reply[5];
  request[0] = kPluginCode, request[1] = 12, request[2] = handle;
  std::memcpy(request + 3, block, sizeof *block);
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(channel, kControlCode, request, sizeof request, reply, sizeof reply, &returned, nullptr);
  // The copy does not depend on the status: a 20-byte reply replaces all 16 bytes of the block, a
  // 12-byte one just the first 8.
  if (ok && returned > 4) std::memcpy(block, reply + 1, returned - 4);
  return Status(ok, returned, reply);
}

HRESULT FloorExchangePluginBlock(HANDLE channel, uint32_t handle, PluginBlock* block) {
  if (!block) return E_POINTER;
  uint32_t request[3 + 618], reply[1 + 618];  // not zero-filled: every byte is written
  request[0] = kPluginCode, request[1] = 1, request[2] = handle;
  std::memcpy(request + 3, block, sizeof *block);
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(channel, kControlCode, request, sizeof request, reply, sizeof reply, &returned, nullptr);
  if (ok && returned > 4) std::memcpy(block, reply + 1, returned - 4);
  return Status(ok, returned, reply);
}

HRESULT FloorGetPortA(HANDLE channel, uint32_t handle, uint32_t index, uint32_t* port) {
  if (!port) return E_POINTER;
  uint32_t result = 0;
  uint32_t request[5] = {kPluginCode, 10, handle, index, uint32_t(uintptr_t(&result))}, reply[2];
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(channel, kControlCode, request, sizeof request, reply, sizeof reply, &returned, nullptr);
  HRESULT hr = Status(ok, returned, reply);
  *port = 0;
  if (FAILED(hr)) return hr;
  // A success status without the second word carries no handle; *port is already 0 by then.
  if (returned < 8) return E_FAIL;
  *port = reply[1];
  return hr;
}

}  // namespace zolbench
