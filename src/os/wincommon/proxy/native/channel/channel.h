// The driver request channel: one device handle, one control code, one
// synchronous DeviceIoControl per request.
#pragma once

#include "../platform.h"
#include "protocol.h"
#include "wire.h"

namespace zol {

inline constexpr DWORD kControlCode = zolproto::kControlCode;

// Opens the driver's device into *channel (INVALID_HANDLE_VALUE when both
// paths fail); true when open.
bool OpenDriverChannel(HANDLE* channel);

// Closes an open channel; false (and nothing done) for INVALID_HANDLE_VALUE or 0.
bool CloseDriverChannel(HANDLE channel);

// Sends one request and waits for its reply. When ZOLPROXY_TRACE named a
// file as the library loaded, the request and its reply are recorded there
// (the trace format of zolhost.h); otherwise tracing costs one branch. Answers how many reply bytes the
// driver delivered: 0 when the transfer failed, never more than replySize.
// Everything a stub reads of a reply is bounded by this count (see Reply).
uint32_t Transact(HANDLE channel, const void* request, uint32_t requestSize, void* reply, uint32_t replySize);

// A request as its writer left it: sent only when every write fitted, so an
// overflow can never go out as a truncated request; otherwise nothing is
// sent and nothing delivered, as for a failed transfer.
inline uint32_t Transact(HANDLE channel, const Writer& request, void* reply, uint32_t replySize) {
  return request.Ok() ? Transact(channel, request.data(), request.size(), reply, replySize) : 0;
}

}  // namespace zol
