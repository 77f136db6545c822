/*
 * Attaches the library and gets the plug-in manager through its class factory; any failed step
 * ends the process through Die, so callers never see a half-built session.
 */
#include "session.h"

namespace zolbench {

Session::Session() {
  if (!DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr)) Die("process attach failed");
  IClassFactory* factory = nullptr;
  if (FAILED(DllGetClassObject(CLSID_PluginManager, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
    Die("no class object");
  HRESULT hr = factory->CreateInstance(nullptr, IID_IPluginManager, reinterpret_cast<void**>(&manager_));
  // The factory is needed for one call only and is released whether or not that call succeeded.
  factory->Release();
  if (FAILED(hr) || !manager_) Die("no plug-in manager");
}

Session::~Session() {
  // The manager must go first, while the library is still attached.
  manager_->Release();
  DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
}

IPlugin* Session::Plugin(uint32_t handle) const {
  IPlugin* plugin = nullptr;
  if (FAILED(manager_->GetPluginByValue(handle, &plugin)) || !plugin) Die("no plug-in proxy");
  return plugin;
}

HANDLE OpenChannel() {
  HANDLE h =
      CreateFileA(kDevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) Die("cannot open the device");
  return h;
}

}  // namespace zolbench
