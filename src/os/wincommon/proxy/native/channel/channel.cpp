#include "channel.h"

namespace zol {

namespace {
constexpr char kDevicePath[] = "\\\\.\\KORZOL\\IDriver";
constexpr char kFallbackPath[] = "\\\\.\\korzol";
}  // namespace

bool OpenDriverChannel(HANDLE* channel) {
  *channel = CreateFileA(kDevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (*channel == INVALID_HANDLE_VALUE) {
    // The fallback name is opened with no access and no sharing. It needs
    // OPEN_EXISTING all the same: Windows refuses a disposition of 0 with
    // ERROR_INVALID_PARAMETER before it looks at the name.
    *channel = CreateFileA(kFallbackPath, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  return *channel != INVALID_HANDLE_VALUE;
}

bool CloseDriverChannel(HANDLE channel) {
  if (channel == INVALID_HANDLE_VALUE || channel == nullptr) return false;
  CloseHandle(channel);
  return true;
}

uint32_t Transact(HANDLE channel, const void* request, uint32_t requestSize, void* reply, uint32_t replySize) {
  DWORD returned = 0;
  if (!DeviceIoControl(channel, kControlCode, const_cast<void*>(request), requestSize, reply, replySize, &returned,
                       nullptr))
    return 0;
  return returned < replySize ? returned : replySize;
}

}  // namespace zol
