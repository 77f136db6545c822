/*
 * The driver module named by ZOLHOST_DRIVER, loaded as the process starts so
 * that a client which knows nothing of the host layer finds its device. The
 * module stays loaded for the life of the process: libraries detached at exit
 * still talk to it.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#include "internal.h"

namespace zolhost {

namespace {

std::atomic<ZolHostDriverExitProc> exitHook{nullptr};

void LoadDriverModule() {
  const char* path = getenv("ZOLHOST_DRIVER");
  if (!path || !*path) return;
  void* dl = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    fprintf(stderr, "zolhost: ZOLHOST_DRIVER: %s\n", dlerror());
    return;
  }
  auto start = reinterpret_cast<ZolHostDriverStartProc>(dlsym(dl, ZOLHOST_DRIVER_START));
  if (!start) {
    fprintf(stderr, "zolhost: ZOLHOST_DRIVER: %s does not export " ZOLHOST_DRIVER_START "\n", path);
    dlclose(dl);
    return;
  }
  if (!start()) {
    fprintf(stderr, "zolhost: ZOLHOST_DRIVER: " ZOLHOST_DRIVER_START " of %s failed\n", path);
    return;
  }
  exitHook.store(reinterpret_cast<ZolHostDriverExitProc>(dlsym(dl, ZOLHOST_DRIVER_EXIT)));
  /* After the module's own static objects, so that the hook runs before they go. */
  DetachAtExit();
}

__attribute__((constructor)) void StartDriverModule() {
  Guarded<int>(0, [] {
    LoadDriverModule();
    return 0;
  });
}

}  // namespace

void RunDriverExitHooks() {
  if (ZolHostDriverExitProc hook = exitHook.exchange(nullptr)) hook();
}

}  // namespace zolhost
