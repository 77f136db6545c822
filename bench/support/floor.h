// The floor: what a hand-written stub of each measured operation costs. Each
// builds its request in automatic storage, makes the one DeviceIoControl and
// copies the reply back, reading only what arrived. The proxy's request for
// the same operation has the same bytes (the benchmarks check that at start).
#pragma once

#include <zolproxy.h>

namespace zolbench {

// The request bytes and reply size of each measured operation.
inline constexpr uint32_t kSignalARequest = 12, kSignalAReply = 8;
inline constexpr uint32_t kFourWordsRequest = 28, kFourWordsReply = 20;
inline constexpr uint32_t kPluginBlockRequest = 2484, kPluginBlockReply = 2476;
inline constexpr uint32_t kGetPortRequest = 20, kGetPortReply = 8;

HRESULT FloorSignalA(HANDLE channel, uint32_t handle);
HRESULT FloorExchangeFourWords(HANDLE channel, uint32_t handle, FourWordBlock* block);
HRESULT FloorExchangePluginBlock(HANDLE channel, uint32_t handle, PluginBlock* block);
// The port's handle instead of a proxy: what the driver answered.
HRESULT FloorGetPortA(HANDLE channel, uint32_t handle, uint32_t index, uint32_t* port);

}  // namespace zolbench
