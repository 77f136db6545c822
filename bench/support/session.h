// The library attached as the tests attach it (process attach of the
// statically linked module), with the benchmark device installed first and
// the plug-in manager created through the exported class object. Only the
// public header and the exported functions are used here.
#pragma once

#include <zolproxy.h>

#include <cstdio>
#include <cstdlib>

#include "device.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

namespace zolbench {

class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  IPluginManager* manager() const { return manager_; }
  // A new plug-in proxy (or the registered one, with one more reference).
  IPlugin* Plugin(uint32_t handle) const;

  Device device;

 private:
  IPluginManager* manager_ = nullptr;
};

// A channel of the benchmark's own to the same device, for the floor stubs
// and the bare requests.
HANDLE OpenChannel();

[[noreturn]] inline void Die(const char* what) {
  std::fprintf(stderr, "bench: %s\n", what);
  std::exit(1);
}

}  // namespace zolbench
