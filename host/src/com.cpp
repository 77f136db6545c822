/*
 * The COM subset: class identifier strings, task memory, and in-process
 * activation through HKEY_CLASSES_ROOT. OLECHAR strings are 16-bit UTF-16
 * on every build; only their ASCII subset means anything here.
 *
 * Servers loaded by CoGetClassObject stay loaded (one reference each) until
 * CoFreeUnusedLibraries finds that their DllCanUnloadNow answers S_OK. Each
 * activation holds a reference of its own while it calls into the server,
 * so a concurrent CoFreeUnusedLibraries cannot unload it mid-call.
 */
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "internal.h"

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace zolhost {

namespace {

using GetClassObjectProc = HRESULT(WINAPI*)(const CLSID* clsid, const IID* iid, void** object);
using CanUnloadNowProc = HRESULT(WINAPI*)(void);

/* IClassFactory seen as a plain table of slots: the server may be written
   in any language, so it is not called as a C++ object. */
struct ClassFactoryTable {
  HRESULT(WINAPI* QueryInterface)(void* self, const IID* iid, void** object);
  ULONG(WINAPI* AddRef)(void* self);
  ULONG(WINAPI* Release)(void* self);
  HRESULT(WINAPI* CreateInstance)(void* self, IUnknown* outer, const IID* iid, void** object);
  HRESULT(WINAPI* LockServer)(void* self, BOOL lock);
};

struct Servers {
  std::mutex freeing; /* one unload pass at a time: it calls into servers it may unload */
  std::mutex lock;
  std::vector<HMODULE> loaded;
};

Servers& servers() {
  static Servers* s = new Servers;
  return *s;
}

/* Countdown of ZolHostFailTaskMemAlloc: 0 idle, n fails the nth CoTaskMemAlloc. */
std::atomic<uint32_t> taskMemFailCountdown{0};

bool InjectedTaskMemFailure() { return InjectedFailure(taskMemFailCountdown); }

/* Positions of the 32 hex digits in "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}". */
constexpr int GuidLength = 38;
constexpr int DashAt[] = {9, 14, 19, 24};

bool IsDash(int i) {
  for (int d : DashAt) {
    if (i == d) return true;
  }
  return false;
}

/* The 16 bytes of a GUID in string order (Data1..3 big-endian as written). */
void GuidBytes(const GUID& guid, uint8_t bytes[16]) {
  for (int i = 0; i < 4; i++) bytes[i] = uint8_t(guid.Data1 >> (24 - 8 * i));
  bytes[4] = uint8_t(guid.Data2 >> 8);
  bytes[5] = uint8_t(guid.Data2);
  bytes[6] = uint8_t(guid.Data3 >> 8);
  bytes[7] = uint8_t(guid.Data3);
  memcpy(bytes + 8, guid.Data4, 8);
}

std::string FormatGuid(const GUID& guid) {
  static const char hex[] = "0123456789ABCDEF";
  uint8_t bytes[16];
  GuidBytes(guid, bytes);
  std::string text = "{";
  int nibble = 0;
  for (int i = 1; i < GuidLength - 1; i++) {
    if (IsDash(i)) {
      text += '-';
    } else {
      uint8_t b = bytes[nibble / 2];
      text += hex[(nibble & 1) ? (b & 15) : (b >> 4)];
      nibble++;
    }
  }
  return text + "}";
}

int HexValue(unsigned c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  return -1;
}

/* Reads "{...}" from any string of code units; false if malformed. */
template <class Unit>
bool ParseGuid(const Unit* text, size_t length, GUID& guid) {
  if (length != GuidLength || text[0] != '{' || text[GuidLength - 1] != '}') return false;
  uint8_t bytes[16] = {};
  int nibble = 0;
  for (int i = 1; i < GuidLength - 1; i++) {
    if (IsDash(i)) {
      if (text[i] != '-') return false;
      continue;
    }
    int v = HexValue(unsigned(text[i]));
    if (v < 0) return false;
    bytes[nibble / 2] = uint8_t(bytes[nibble / 2] << 4 | v);
    nibble++;
  }
  guid.Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  guid.Data2 = uint16_t(bytes[4] << 8 | bytes[5]);
  guid.Data3 = uint16_t(bytes[6] << 8 | bytes[7]);
  memcpy(guid.Data4, bytes + 8, 8);
  return true;
}

size_t WideLength(LPCOLESTR text) {
  size_t n = 0;
  while (text[n]) n++;
  return n;
}

/* The ASCII form of a wide string; false if it holds anything else. */
bool NarrowAscii(LPCOLESTR text, std::string& ascii) {
  ascii.clear();
  for (; *text; text++) {
    if (*text > 0x7F) return false;
    ascii += char(*text);
  }
  return true;
}

HRESULT ProgIdToClsid(LPCOLESTR progId, CLSID& clsid) {
  std::string name, text;
  if (!NarrowAscii(progId, name) || name.empty() || !ReadClassesRootString(name + "\\CLSID", text))
    return CO_E_CLASSSTRING;
  return ParseGuid(text.c_str(), text.size(), clsid) ? S_OK : CO_E_CLASSSTRING;
}

/* Keeps one long-lived reference per server; the caller's own reference
   from LoadLibraryA is dropped if the server is already held. */
void KeepServer(HMODULE module) {
  Servers& s = servers();
  bool held;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    held = std::find(s.loaded.begin(), s.loaded.end(), module) != s.loaded.end();
    if (!held) s.loaded.push_back(module);
  }
  if (held) FreeLibrary(module);
}

}  // namespace

}  // namespace zolhost

using namespace zolhost;

void ZolHostFailTaskMemAlloc(uint32_t nth) { taskMemFailCountdown.store(nth); }

LPVOID WINAPI CoTaskMemAlloc(SIZE_T bytes) {
  if (InjectedTaskMemFailure()) return nullptr;
  return malloc(bytes ? bytes : 1);
}

void WINAPI CoTaskMemFree(LPVOID memory) { free(memory); }

HRESULT WINAPI StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&]() -> HRESULT {
    if (!text) return E_INVALIDARG;
    *text = nullptr;
    std::string narrow = FormatGuid(clsid);
    auto* wide = static_cast<LPOLESTR>(CoTaskMemAlloc((narrow.size() + 1) * sizeof(OLECHAR)));
    if (!wide) return E_OUTOFMEMORY;
    for (size_t i = 0; i <= narrow.size(); i++) wide[i] = OLECHAR(narrow.c_str()[i]);
    *text = wide;
    return S_OK;
  });
}

/* A ProgID is accepted too, as Windows does. */
HRESULT WINAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&]() -> HRESULT {
    if (!clsid) return E_INVALIDARG;
    if (!text) {
      memset(clsid, 0, sizeof *clsid);
      return S_OK;
    }
    if (ParseGuid(text, WideLength(text), *clsid)) return S_OK;
    return ProgIdToClsid(text, *clsid);
  });
}

HRESULT WINAPI CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) {
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&]() -> HRESULT {
    if (!progId || !clsid) return E_INVALIDARG;
    return ProgIdToClsid(progId, *clsid);
  });
}

HRESULT WINAPI CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID riid, LPVOID* ppv) {
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&]() -> HRESULT {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    std::string path;
    if (!(context & CLSCTX_INPROC_SERVER) ||
        !ReadClassesRootString("CLSID\\" + FormatGuid(clsid) + "\\InprocServer32", path) || path.empty())
      return REGDB_E_CLASSNOTREG;
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) return HRESULT_FROM_WIN32(GetLastError());
    auto getClassObject =
        reinterpret_cast<GetClassObjectProc>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (!getClassObject) {
      FreeLibrary(module);
      return CO_E_ERRORINDLL;
    }
    HRESULT hr = getClassObject(&clsid, &riid, ppv);
    if (FAILED(hr)) *ppv = nullptr;
    KeepServer(module);
    return hr;
  });
}

HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* ppv) {
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&]() -> HRESULT {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    void* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, &factory);
    if (FAILED(hr)) return hr;
    const ClassFactoryTable* slots = *static_cast<const ClassFactoryTable* const*>(factory);
    hr = slots->CreateInstance(factory, outer, &riid, ppv);
    slots->Release(factory);
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
  });
}

static thread_local int comInitialized;

HRESULT WINAPI CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, 0); }

HRESULT WINAPI CoInitializeEx(LPVOID, DWORD) { return comInitialized++ ? S_FALSE : S_OK; }

void WINAPI CoUninitialize(void) {
  if (comInitialized > 0) comInitialized--;
}

void WINAPI CoFreeUnusedLibraries(void) {
  Guarded<int>(0, [&]() -> int {
    Servers& s = servers();
    std::lock_guard<std::mutex> pass(s.freeing);
    std::vector<HMODULE> candidates;
    {
      std::lock_guard<std::mutex> guard(s.lock);
      candidates = s.loaded;
    }
    for (HMODULE module : candidates) {
      auto canUnload =
          reinterpret_cast<CanUnloadNowProc>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
      if (!canUnload || canUnload() != S_OK) continue;
      bool held;
      {
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = std::find(s.loaded.begin(), s.loaded.end(), module);
        held = it != s.loaded.end();
        if (held) s.loaded.erase(it);
      }
      if (held) FreeLibrary(module);
    }
    return 0;
  });
}
