/*
 * The module loader: LoadLibraryA over dlopen with DllMain notifications.
 *
 * An HMODULE is the dlopen handle (in glibc, the module's link_map). The
 * loader lock is recursive and is held across dlopen, DllMain and dlclose,
 * so a DllMain may load or free other modules, as under Windows' loader
 * lock. Lookups (GetProcAddress, GetModuleFileNameA, GetModuleHandleA) only
 * take the short table lock: a worker thread asking for one while DllMain
 * waits for that thread must not deadlock.
 *
 * At process exit every module still loaded gets DLL_PROCESS_DETACH with a
 * non-null reserved argument and stays mapped, as on Windows. The exit
 * handler is registered after each new module's dlopen, so it runs before
 * the destructors of that module's static objects. Driver modules hear of
 * the exit first (RunDriverExitHooks), while every library is still attached.
 */
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "internal.h"

namespace zolhost {

extern std::atomic<int> wow64Mode;

namespace {

using DllMainProc = BOOL(WINAPI*)(HINSTANCE module, DWORD reason, LPVOID reserved);

struct Module {
  void* dl;
  std::string path; /* absolute */
  int references;
  DllMainProc main;
  bool detached;
};

struct Loader {
  std::recursive_mutex lock;
  std::mutex tableLock;
  std::vector<Module*> modules; /* in load order */
  bool exiting = false;
};

Loader& loader() {
  static Loader* l = new Loader;
  return *l;
}

/* "kernel32.dll" is this library itself, seen through a pseudo module. */
char kernel32Tag;
HMODULE const Kernel32 = reinterpret_cast<HMODULE>(&kernel32Tag);

const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; p++) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

bool IsKernel32(const char* name) {
  const char* base = BaseName(name);
  return EqualNoCase(base, "kernel32.dll") || EqualNoCase(base, "kernel32");
}

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

std::string AbsolutePath(const char* name) {
  if (!name || !*name) return ExecutablePath();
  char buffer[PATH_MAX];
  return realpath(name, buffer) ? std::string(buffer) : std::string(name);
}

struct link_map* LinkMapOf(void* dl) {
  struct link_map* map = nullptr;
  return dlinfo(dl, RTLD_DI_LINKMAP, &map) == 0 ? map : nullptr;
}

void* MainHandle() {
  static void* handle = dlopen(nullptr, RTLD_LAZY);
  return handle;
}

void* SelfHandle() {
  static void* handle = [] {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&LoadLibraryA), &info)) return static_cast<void*>(nullptr);
    return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  }();
  return handle;
}

/* Windows looks a name up in the module's own exports only; dlsym would
   also search its dependencies. */
void* OwnSymbol(void* dl, const char* name) {
  void* symbol = dlsym(dl, name);
  if (!symbol) return nullptr;
  Dl_info info;
  struct link_map* owner = nullptr;
  if (!dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP)) return nullptr;
  return owner == LinkMapOf(dl) ? symbol : nullptr;
}

/* Windows searches the program's folder first for a bare name. */
void* OpenShared(const char* path) {
  std::vector<std::string> candidates;
  if (!strchr(path, '/')) {
    std::string exe = ExecutablePath();
    candidates.push_back(exe.substr(0, exe.rfind('/') + 1) + path);
  }
  candidates.push_back(path);
  for (const std::string& candidate : candidates) {
    bool local = candidate.find('/') != std::string::npos;
    if (local && access(candidate.c_str(), F_OK) != 0) continue;
    if (void* dl = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return dl;
    if (local) fprintf(stderr, "zolhost: LoadLibraryA(%s): %s\n", candidate.c_str(), dlerror());
  }
  return nullptr;
}

Module* FindLocked(Loader& l, void* dl) {
  for (Module* m : l.modules) {
    if (m->dl == dl) return m;
  }
  return nullptr;
}

void Forget(Loader& l, Module* module) {
  std::lock_guard<std::mutex> guard(l.tableLock);
  for (auto it = l.modules.begin(); it != l.modules.end(); ++it) {
    if (*it == module) {
      l.modules.erase(it);
      break;
    }
  }
}

void DetachAllAtExit() {
  RunDriverExitHooks();
  Loader& l = loader();
  std::lock_guard<std::recursive_mutex> guard(l.lock);
  if (l.exiting) return;
  l.exiting = true;
  /* Latest first; a DllMain may free other modules meanwhile. */
  for (;;) {
    Module* next = nullptr;
    {
      std::lock_guard<std::mutex> table(l.tableLock);
      for (auto it = l.modules.rbegin(); it != l.modules.rend() && !next; ++it) {
        if (!(*it)->detached) next = *it;
      }
    }
    if (!next) break;
    next->detached = true;
    if (next->main) next->main(static_cast<HINSTANCE>(next->dl), DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1));
  }
}

__attribute__((destructor)) void DetachAtUnload() { DetachAllAtExit(); }

/* What a module handle names: its dlopen handle and absolute path. */
bool Describe(HMODULE module, void** dl, std::string* path) {
  if (!module) {
    *dl = MainHandle();
    *path = ExecutablePath();
    return true;
  }
  if (module == Kernel32) {
    *dl = SelfHandle();
    Dl_info info;
    *path = dladdr(reinterpret_cast<void*>(&LoadLibraryA), &info) ? AbsolutePath(info.dli_fname) : "";
    return *dl != nullptr;
  }
  Loader& l = loader();
  {
    std::lock_guard<std::mutex> guard(l.tableLock);
    if (Module* m = FindLocked(l, module)) {
      *dl = m->dl;
      *path = m->path;
      return true;
    }
  }
  /* Modules the dynamic linker loaded by itself (the program, its libraries). */
  for (struct link_map* map = LinkMapOf(MainHandle()); map; map = map->l_next) {
    if (map == reinterpret_cast<struct link_map*>(module)) {
      *dl = map;
      *path = AbsolutePath(map->l_name);
      return true;
    }
  }
  return false;
}

}  // namespace

void DetachAtExit() { atexit(DetachAllAtExit); }

}  // namespace zolhost

using namespace zolhost;

HMODULE WINAPI LoadLibraryA(LPCSTR path) {
  return Guarded<HMODULE>(nullptr, [&]() -> HMODULE {
    if (!path || !*path) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (IsKernel32(path)) return Kernel32;
    Loader& l = loader();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    void* dl = OpenShared(path);
    if (!dl) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    {
      std::lock_guard<std::mutex> table(l.tableLock);
      if (Module* m = FindLocked(l, dl)) {
        m->references++;
        dlclose(dl); /* keep one dlopen reference per module */
        return static_cast<HMODULE>(dl);
      }
    }
    struct link_map* map = LinkMapOf(dl);
    auto* module = new Module{dl, AbsolutePath(map ? map->l_name : nullptr), 1,
                              reinterpret_cast<DllMainProc>(OwnSymbol(dl, "DllMain")), false};
    {
      std::lock_guard<std::mutex> table(l.tableLock);
      l.modules.push_back(module);
    }
    if (module->main && !module->main(static_cast<HINSTANCE>(dl), DLL_PROCESS_ATTACH, nullptr)) {
      Forget(l, module);
      delete module;
      dlclose(dl);
      SetLastError(ERROR_DLL_INIT_FAILED);
      return nullptr;
    }
    atexit(DetachAllAtExit);
    return static_cast<HMODULE>(dl);
  });
}

BOOL WINAPI FreeLibrary(HMODULE handle) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    if (handle == Kernel32) return TRUE;
    Loader& l = loader();
    std::lock_guard<std::recursive_mutex> guard(l.lock);
    Module* module;
    {
      std::lock_guard<std::mutex> table(l.tableLock);
      module = FindLocked(l, handle);
    }
    if (!module || module->references == 0) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    if (--module->references > 0) return TRUE;
    if (!module->detached && module->main) {
      module->detached = true;
      module->main(static_cast<HINSTANCE>(module->dl), DLL_PROCESS_DETACH,
                   l.exiting ? reinterpret_cast<LPVOID>(1) : nullptr);
    }
    module->detached = true;
    if (l.exiting) return TRUE; /* nothing is unmapped at exit */
    Forget(l, module);
    dlclose(module->dl);
    delete module;
    return TRUE;
  });
}

HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
  return Guarded<HMODULE>(nullptr, [&]() -> HMODULE {
    if (!name) return static_cast<HMODULE>(MainHandle());
    if (IsKernel32(name)) return Kernel32;
    bool byPath = strchr(name, '/') != nullptr;
    std::string wanted = byPath ? AbsolutePath(name) : std::string(name);
    auto matches = [&](const std::string& path) {
      return byPath ? path == wanted : EqualNoCase(BaseName(path.c_str()), wanted.c_str());
    };
    Loader& l = loader();
    {
      std::lock_guard<std::mutex> guard(l.tableLock);
      for (Module* m : l.modules) {
        if (!m->detached && matches(m->path)) return static_cast<HMODULE>(m->dl);
      }
    }
    for (struct link_map* map = LinkMapOf(MainHandle()); map; map = map->l_next) {
      if (map->l_name && *map->l_name && matches(AbsolutePath(map->l_name))) return reinterpret_cast<HMODULE>(map);
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  });
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
  return Guarded<FARPROC>(nullptr, [&]() -> FARPROC {
    /* Lookups by ordinal have no counterpart in ELF. */
    if (reinterpret_cast<uintptr_t>(name) < 0x10000) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    if (module == Kernel32 && wow64Mode.load() == 2 && strcmp(name, "IsWow64Process") == 0) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    void* dl;
    std::string path;
    if (!Describe(module, &dl, &path)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    void* symbol = OwnSymbol(dl, name);
    if (!symbol) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
  });
}

/* As since Windows Vista: a short buffer gets a truncated, terminated name,
   the answer is the buffer size and the error ERROR_INSUFFICIENT_BUFFER. */
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  return Guarded<DWORD>(0, [&]() -> DWORD {
    void* dl;
    std::string path;
    if (!Describe(module, &dl, &path) || path.empty()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    if (!buffer || size == 0) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    if (path.size() >= size) {
      memcpy(buffer, path.data(), size - 1);
      buffer[size - 1] = '\0';
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return size;
    }
    memcpy(buffer, path.c_str(), path.size() + 1);
    return DWORD(path.size());
  });
}
