/*
 * The reference driver on the host: the engine installed as a device of
 * libzolhost, so that CreateFileA("\\.\KORZOL\IDriver") and DeviceIoControl
 * reach it. A thread whose wait is pending blocks inside DeviceIoControl
 * until the engine completes it; other threads go on being served.
 */
#ifndef ZOLDRV_HOST_ZOLDRIVER_H
#define ZOLDRV_HOST_ZOLDRIVER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "engine/engine.h"

namespace zoldrv {

// The device's two paths are the protocol's.
using zolproto::kDevicePath;
using zolproto::kFallbackDevicePath;

class HostDriver {
 public:
  HostDriver();
  // Removes the device and fails pending waits; handles still open are refused from then on.
  ~HostDriver();
  HostDriver(const HostDriver&) = delete;
  HostDriver& operator=(const HostDriver&) = delete;

  // Installs (or re-installs) the device at `path`; false if the host layer refuses.
  bool Install(const char* path = kDevicePath);
  // Removes every path this driver was installed at; open handles keep working.
  void Remove();

  bool Configure(const Population& population);
  Stats GetStats();
  void ResetStats();
  uint32_t OutstandingReferences();
  uint32_t OutstandingReferences(uint32_t handle);
  std::vector<ObjectReport> Objects();
  bool InjectEvent(uint32_t handle, uint32_t event, uint32_t arg);
  void StopNotifications();
  uint32_t OpenConnections();
  uint32_t RegistrationCount();

  Engine& engine();

  struct Shared;

 private:
  Shared* shared_;
  std::vector<std::string> paths_;
};

}  // namespace zoldrv

#endif
