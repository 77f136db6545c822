// Self-registration under HKEY_CLASSES_ROOT: the class with its server path
// and threading model, and the two ProgIDs that name it.
#include <cstdio>
#include <cstring>

#include "../include/zolproxy.h"
#include "module.h"

namespace zol {

namespace {

constexpr char kFriendlyName[] = "Plugin Manager Test Version";
constexpr char kProgId[] = "PluginManager.1";
constexpr char kVersionIndependentProgId[] = "PluginManager";

// "{ABA27940-E2DC-11D2-B0CA-0000E84E5B10}": the registry form, 38 characters.
// Fails rather than answer an empty string: the class key would then be
// HKCR\CLSID itself.
HRESULT ClassIdToString(const CLSID& clsid, char* buffer, size_t size) {
  buffer[0] = '\0';
  LPOLESTR wide = nullptr;
  HRESULT hr = StringFromCLSID(clsid, &wide);
  if (FAILED(hr)) return hr;
  if (!wide) return E_OUTOFMEMORY;
  // The string is plain ASCII; narrowing each code unit is the whole
  // conversion, and works whatever width the host's wchar_t has.
  size_t i = 0;
  for (; i + 1 < size && wide[i]; ++i) buffer[i] = static_cast<char>(wide[i]);
  buffer[i] = '\0';
  CoTaskMemFree(wide);
  return i ? S_OK : E_UNEXPECTED;
}

bool SetKeyAndValue(const char* key, const char* subkey, const char* value) {
  char name[1024];
  if (subkey)
    std::snprintf(name, sizeof name, "%s\\%s", key, subkey);
  else
    std::snprintf(name, sizeof name, "%s", key);
  HKEY hkey;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &hkey,
                      nullptr) != ERROR_SUCCESS)
    return false;
  if (value)
    RegSetValueExA(hkey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>(std::strlen(value) + 1));
  RegCloseKey(hkey);
  return true;
}

LONG DeleteKeyTree(HKEY parent, const char* name) {
  HKEY key;
  LONG error = RegOpenKeyExA(parent, name, 0, KEY_ALL_ACCESS, &key);
  if (error != ERROR_SUCCESS) return error;
  for (;;) {
    char child[256];
    DWORD length = sizeof child;
    if (RegEnumKeyExA(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    error = DeleteKeyTree(key, child);
    if (error != ERROR_SUCCESS) {
      RegCloseKey(key);
      return error;
    }
  }
  RegCloseKey(key);
  return RegDeleteKeyA(parent, name);
}

// The class string and the class key "CLSID\{...}", both or a failure.
HRESULT ClassKey(char (&clsid)[39], char (&key)[64]) {
  HRESULT hr = ClassIdToString(CLSID_PluginManager, clsid, sizeof clsid);
  if (FAILED(hr)) return hr;
  std::snprintf(key, sizeof key, "CLSID\\%s", clsid);
  return S_OK;
}

}  // namespace

}  // namespace zol

using namespace zol;

// Without the class string nothing is written. Past that, every step runs
// whatever the earlier ones did, and registration reports S_OK.
extern "C" HRESULT WINAPI DllRegisterServer(void) {
  char clsid[39], key[64];
  HRESULT hr = ClassKey(clsid, key);
  if (FAILED(hr)) return hr;
  char path[512] = "";
  GetModuleFileNameA(ModuleHandle, path, sizeof path);

  SetKeyAndValue(key, nullptr, kFriendlyName);
  SetKeyAndValue(key, "InprocServer32", path);
  HKEY classKey, serverKey;
  if (RegOpenKeyA(HKEY_CLASSES_ROOT, key, &classKey) == ERROR_SUCCESS) {
    if (RegOpenKeyA(classKey, "InprocServer32", &serverKey) == ERROR_SUCCESS) {
      const char model[] = "Apartment";
      RegSetValueExA(serverKey, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model),
                     static_cast<DWORD>(lstrlenA(model) + 1));
      RegCloseKey(serverKey);
    }
    RegCloseKey(classKey);
  }
  SetKeyAndValue(key, "ProgID", kProgId);
  SetKeyAndValue(key, "VersionIndependentProgID", kVersionIndependentProgId);
  SetKeyAndValue(kVersionIndependentProgId, nullptr, kFriendlyName);
  SetKeyAndValue(kVersionIndependentProgId, "CLSID", clsid);
  SetKeyAndValue(kVersionIndependentProgId, "CurVer", kProgId);
  SetKeyAndValue(kProgId, nullptr, kFriendlyName);
  SetKeyAndValue(kProgId, "CLSID", clsid);
  return S_OK;
}

// Nothing is deleted without the class string, the ProgIDs included.
extern "C" HRESULT WINAPI DllUnregisterServer(void) {
  char clsid[39], key[64];
  HRESULT hr = ClassKey(clsid, key);
  if (FAILED(hr)) return hr;
  DeleteKeyTree(HKEY_CLASSES_ROOT, key);
  DeleteKeyTree(HKEY_CLASSES_ROOT, kVersionIndependentProgId);
  DeleteKeyTree(HKEY_CLASSES_ROOT, kProgId);
  return S_OK;
}
