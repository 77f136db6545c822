/*
 * The registry: HKEY_CLASSES_ROOT only, held in memory and optionally kept
 * in the file named by ZOLHOST_REGISTRY (loaded on first use, rewritten
 * after every change). An open HKEY holds its key; a key deleted meanwhile
 * stays allocated and answers ERROR_KEY_DELETED, as on Windows.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <iterator>
#include <mutex>
#include <unordered_map>

#include "registry.h"

namespace zolhost {

namespace {

// Limits one name, not the whole path: SplitKeyPath accepts 255 bytes between backslashes and
// refuses 256.
constexpr size_t MaxKeyName = 255;

// The lock guards these fields and also every key reachable from root or handles, as RegistryKey
// has no lock of its own.
struct Registry {
  std::mutex lock;
  bool loaded = false;
  std::string file; /* empty: memory only */
  std::shared_ptr<RegistryKey> root;
  // Opening one key twice makes two entries that share it, so closing one handle leaves the other
  // usable.
  std::unordered_map<uintptr_t, std::shared_ptr<RegistryKey>> handles;
  uintptr_t nextHandle = 0x1000;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// A FILETIME counts 100 ns ticks from 1601, so the seconds between 1601 and 1970 are added before
// scaling. One second and 500 ns after the Unix epoch gives 11644473601 * 10000000 + 5, split into
// a low and a high half.
FILETIME Now() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t ticks = (uint64_t(now.tv_sec) + 11644473600ull) * 10000000ull + uint64_t(now.tv_nsec) / 100;
  return FILETIME{DWORD(ticks), DWORD(ticks >> 32)};
}

// Flags the whole subtree, since a handle may be open on any descendant and Resolve looks only at
// the flag of the key itself.
void MarkDeleted(RegistryKey& key) {
  key.deleted = true;
  for (auto& child : key.children) MarkDeleted(*child.second);
}

/* Caller holds the lock. */
void EnsureLoaded(Registry& r) {
  // The flag is set last, so if loading throws, the next call starts over with a new root.
  if (r.loaded) return;
  // Read at each load, not once per process, so a changed variable takes effect at
  // ZolHostReloadRegistry.
  const char* file = getenv("ZOLHOST_REGISTRY");
  r.file = file ? file : "";
  r.root = std::make_shared<RegistryKey>();
  if (!r.file.empty()) LoadRegistryFile(r.file, r.root);
  r.loaded = true;
}

// Caller holds the lock. A failed write is only reported: the change stays in memory and the
// registry call still returns success.
void Persist(Registry& r) {
  if (!r.file.empty() && !SaveRegistryFile(r.file, *r.root))
    fprintf(stderr, "zolhost: cannot write the registry file %s\n", r.file.c_str());
}

/* The key an HKEY names; the error when it names none. Caller holds the lock. */
std::shared_ptr<RegistryKey> Resolve(Registry& r, HKEY handle, LONG* error) {
  // Loading here spares the registry functions that go through Resolve a load step of their own,
  // and root is never null below.
  EnsureLoaded(r);
  std::shared_ptr<RegistryKey> key;
  if (handle == HKEY_CLASSES_ROOT) {
    key = r.root;
  } else {
    auto it = r.handles.find(reinterpret_cast<uintptr_t>(handle));
    if (it != r.handles.end()) key = it->second;
  }
  *error = !key ? ERROR_INVALID_HANDLE : key->deleted ? ERROR_KEY_DELETED : ERROR_SUCCESS;
  return *error == ERROR_SUCCESS ? key : nullptr;
}

// Hands out 0x1000, 0x1004 and so on. The counter wraps while still below 0x80000000, where
// Windows places its predefined keys, and the loop then steps over values that are still open.
HKEY NewHandle(Registry& r, std::shared_ptr<RegistryKey> key) {
  uintptr_t value;
  do {
    value = r.nextHandle;
    r.nextHandle = r.nextHandle >= 0x7FFFFF00u ? 0x1000 : r.nextHandle + 4;
  } while (r.handles.count(value));
  r.handles.emplace(value, std::move(key));
  return reinterpret_cast<HKEY>(value);
}

// Runs body with the registry locked. The mutex is not recursive, so a body must not call another
// registry function or ReadClassesRootString: the thread would wait for itself.
template <class F>
LSTATUS Locked(F&& body) {
  return Guarded<LSTATUS>(ERROR_NOT_ENOUGH_MEMORY, [&]() -> LSTATUS {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return body(r);
  });
}

}  // namespace

// A null or empty path succeeds with no names, which WalkKeys takes as the starting key itself.
// The loop also visits the final NUL, so the last name is cut off like the others. After an error,
// names may still hold the parts already read.
LONG SplitKeyPath(const char* path, std::vector<std::string>& names) {
  names.clear();
  if (!path || !*path) return ERROR_SUCCESS;
  if (*path == '\\') return ERROR_BAD_PATHNAME;
  const char* start = path;
  for (const char* p = path;; p++) {
    if (*p != '\\' && *p != '\0') continue;
    size_t length = size_t(p - start);
    if (length == 0 && *p == '\\') return ERROR_BAD_PATHNAME; /* "a\\b" */
    if (length > MaxKeyName) return ERROR_INVALID_PARAMETER;
    // Length 0 gets this far only at the end of the string, after one trailing backslash: "a\"
    // gives just "a".
    if (length) names.emplace_back(start, length);
    if (*p == '\0') return ERROR_SUCCESS;
    start = p + 1;
  }
}

// Follows names one level at a time. With create, the missing levels are added: for "a\b\c" where
// only "a" exists, it makes "b" and "c" and sets created once for both. Caller holds the lock and
// saves the tree if needed.
std::shared_ptr<RegistryKey> WalkKeys(const std::shared_ptr<RegistryKey>& from, const std::vector<std::string>& names,
                                      bool create, bool* created) {
  std::shared_ptr<RegistryKey> key = from;
  if (created) *created = false;
  for (const std::string& name : names) {
    std::string folded = FoldCase(name.c_str());
    auto it = key->children.find(folded);
    if (it != key->children.end()) {
      key = it->second;
      continue;
    }
    if (!create) return nullptr;
    auto child = std::make_shared<RegistryKey>();
    // The key keeps the spelling of its creation, while the map uses the folded form, so "CLSID"
    // and "clsid" reach the same child.
    child->name = name;
    // This link is weak because the parent already owns the child; a strong one would form a cycle
    // that is never freed.
    child->parent = key;
    child->written = Now();
    key->children.emplace(folded, child);
    key = child;
    if (created) *created = true;
  }
  return key;
}

// A null name folds to "" like an empty one, and that entry is the key's default value. Setting an
// existing value replaces type and data but keeps the first spelling of its name. Saving is left
// to the caller, as the file loader comes through here too.
void SetRegistryValue(RegistryKey& key, const char* name, DWORD type, const void* data, DWORD size) {
  std::string folded = FoldCase(name);
  auto it = key.values.find(folded);
  if (it == key.values.end()) it = key.values.emplace(folded, RegistryValue{name ? name : "", type, ""}).first;
  it->second.type = type;
  it->second.data.assign(static_cast<const char*>(data), size);
  key.written = Now();
}

// Reads the default value of a key below the root. It takes the lock itself and returns false for
// a malformed path, a missing key or a value that is not REG_SZ.
bool ReadClassesRootString(const std::string& path, std::string& value) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  EnsureLoaded(r);
  std::vector<std::string> names;
  if (SplitKeyPath(path.c_str(), names) != ERROR_SUCCESS) return false;
  std::shared_ptr<RegistryKey> key = WalkKeys(r.root, names, false, nullptr);
  if (!key) return false;
  auto it = key->values.find("");
  if (it == key->values.end() || it->second.type != REG_SZ) return false;
  const std::string& data = it->second.data;
  // Stops at the first NUL but never reads past the data: the four bytes "abc" and NUL give "abc",
  // and so do three bytes stored without a NUL.
  value.assign(data.c_str(), strnlen(data.data(), data.size()));
  return true;
}

}  // namespace zolhost

using namespace zolhost;

void ZolHostReloadRegistry(void) {
  Guarded<int>(0, [&]() -> int {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // Must come before the root is replaced: handles from before the reload still hold old keys,
    // and would otherwise go on changing a tree that nobody saves. The root is null if nothing was
    // loaded yet.
    if (r.root) MarkDeleted(*r.root);
    r.loaded = false;
    EnsureLoaded(r);
    return 0;
  });
}

LSTATUS WINAPI RegCreateKeyExA(HKEY handle, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                               PHKEY result, LPDWORD disposition) {
  return Locked([&](Registry& r) -> LSTATUS {
    if (!subKey || !result) return ERROR_INVALID_PARAMETER;
    LONG error;
    std::shared_ptr<RegistryKey> base = Resolve(r, handle, &error);
    if (!base) return error;
    std::vector<std::string> names;
    if ((error = SplitKeyPath(subKey, names)) != ERROR_SUCCESS) return error;
    bool created;
    std::shared_ptr<RegistryKey> key = WalkKeys(base, names, true, &created);
    *result = NewHandle(r, key);
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    // Opening an existing key leaves the tree as it was, so the file is rewritten only when a
    // level was added.
    if (created) Persist(r);
    return ERROR_SUCCESS;
  });
}

// A null subKey is allowed here, unlike in RegCreateKeyExA, and gives a second handle to the same
// key.
LSTATUS WINAPI RegOpenKeyExA(HKEY handle, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
  return Locked([&](Registry& r) -> LSTATUS {
    if (!result) return ERROR_INVALID_PARAMETER;
    LONG error;
    std::shared_ptr<RegistryKey> base = Resolve(r, handle, &error);
    if (!base) return error;
    std::vector<std::string> names;
    if ((error = SplitKeyPath(subKey, names)) != ERROR_SUCCESS) return error;
    std::shared_ptr<RegistryKey> key = WalkKeys(base, names, false, nullptr);
    if (!key) return ERROR_FILE_NOT_FOUND;
    *result = NewHandle(r, key);
    return ERROR_SUCCESS;
  });
}

/* Without a subkey the old function hands back the very handle it was given. */
LSTATUS WINAPI RegOpenKeyA(HKEY handle, LPCSTR subKey, PHKEY result) {
  // Delegates before entering Locked, because RegOpenKeyExA takes the same lock.
  if (subKey && *subKey) return RegOpenKeyExA(handle, subKey, 0, KEY_ALL_ACCESS, result);
  return Locked([&](Registry& r) -> LSTATUS {
    if (!result) return ERROR_INVALID_PARAMETER;
    LONG error;
    if (!Resolve(r, handle, &error)) return error;
    *result = handle;
    return ERROR_SUCCESS;
  });
}

LSTATUS WINAPI RegSetValueExA(HKEY handle, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  return Locked([&](Registry& r) -> LSTATUS {
    if (!data && size) return ERROR_INVALID_PARAMETER;
    LONG error;
    std::shared_ptr<RegistryKey> key = Resolve(r, handle, &error);
    if (!key) return error;
    SetRegistryValue(*key, name, type, data, size);
    Persist(r);
    return ERROR_SUCCESS;
  });
}

// With null data the call only reports type and length, so a caller can ask for the size first and
// fetch the bytes with a second call.
LSTATUS WINAPI RegQueryValueExA(HKEY handle, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  return Locked([&](Registry& r) -> LSTATUS {
    if (data && !size) return ERROR_INVALID_PARAMETER;
    LONG error;
    std::shared_ptr<RegistryKey> key = Resolve(r, handle, &error);
    if (!key) return error;
    auto it = key->values.find(FoldCase(name));
    if (it == key->values.end()) return ERROR_FILE_NOT_FOUND;
    const RegistryValue& value = it->second;
    DWORD length = DWORD(value.data.size());
    if (type) *type = value.type;
    // Nothing is copied in part: a 10-byte value with *size 4 returns ERROR_MORE_DATA and sets
    // *size to 10. The type has been filled in by then.
    if (data && *size < length) {
      *size = length;
      return ERROR_MORE_DATA;
    }
    if (data) memcpy(data, value.data.data(), length);
    if (size) *size = length;
    return ERROR_SUCCESS;
  });
}

/* Subkeys come in case-insensitive name order; sizes count characters. */
LSTATUS WINAPI RegEnumKeyExA(HKEY handle, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR keyClass,
                             LPDWORD classSize, PFILETIME lastWrite) {
  return Locked([&](Registry& r) -> LSTATUS {
    if (!name || !nameSize) return ERROR_INVALID_PARAMETER;
    LONG error;
    std::shared_ptr<RegistryKey> key = Resolve(r, handle, &error);
    if (!key) return error;
    // The index is a position in the present map, so deleting a subkey moves the later ones down
    // by one.
    if (index >= key->children.size()) return ERROR_NO_MORE_ITEMS;
    auto it = key->children.begin();
    std::advance(it, index);
    const RegistryKey& child = *it->second;
    // On entry *nameSize includes room for the NUL, on return it does not: "abc" needs 4 and
    // reports 3.
    if (child.name.size() >= *nameSize) return ERROR_MORE_DATA;
    memcpy(name, child.name.c_str(), child.name.size() + 1);
    *nameSize = DWORD(child.name.size());
    // RegistryKey stores no class, so it is reported as an empty string.
    if (keyClass && classSize && *classSize) keyClass[0] = '\0';
    if (classSize) *classSize = 0;
    if (lastWrite) *lastWrite = child.written;
    return ERROR_SUCCESS;
  });
}

LSTATUS WINAPI RegDeleteKeyA(HKEY handle, LPCSTR subKey) {
  return Locked([&](Registry& r) -> LSTATUS {
    LONG error;
    std::shared_ptr<RegistryKey> base = Resolve(r, handle, &error);
    if (!base) return error;
    std::vector<std::string> names;
    if ((error = SplitKeyPath(subKey, names)) != ERROR_SUCCESS) return error;
    std::shared_ptr<RegistryKey> key = WalkKeys(base, names, false, nullptr);
    if (!key) return ERROR_FILE_NOT_FOUND;
    std::shared_ptr<RegistryKey> parent = key->parent.lock();
    if (!parent || !key->children.empty()) return ERROR_ACCESS_DENIED; /* the root, or a key with subkeys */
    // The local pointer keeps the key alive past the erase, so it can still be flagged for handles
    // open on it.
    parent->children.erase(FoldCase(key->name.c_str()));
    key->deleted = true;
    Persist(r);
    return ERROR_SUCCESS;
  });
}

// Does not go through Resolve, so a handle to a deleted key can still be closed, which drops its
// hold on that key.
LSTATUS WINAPI RegCloseKey(HKEY handle) {
  return Locked([&](Registry& r) -> LSTATUS {
    if (handle == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
    return r.handles.erase(reinterpret_cast<uintptr_t>(handle)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  });
}
