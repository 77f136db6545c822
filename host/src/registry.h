/* The HKEY_CLASSES_ROOT tree shared by the registry functions and its file form. */
#ifndef ZOLHOST_REGISTRY_H
#define ZOLHOST_REGISTRY_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal.h"

namespace zolhost {

struct RegistryValue {
  std::string name; /* as first set */
  DWORD type;
  std::string data; /* the bytes as given, a REG_SZ with its NUL if the caller counted it */
};

struct RegistryKey {
  std::string name; /* as created */
  std::weak_ptr<RegistryKey> parent;
  std::map<std::string, std::shared_ptr<RegistryKey>> children; /* by folded name: enumeration order */
  std::map<std::string, RegistryValue> values;                  /* by folded name */
  FILETIME written{};
  bool deleted = false;
};

/* Splits "a\b\c" into its names; ERROR_SUCCESS or why the path is malformed. */
LONG SplitKeyPath(const char* path, std::vector<std::string>& names);
/* Finds (or with create, makes) the key below from; null when missing. */
std::shared_ptr<RegistryKey> WalkKeys(const std::shared_ptr<RegistryKey>& from, const std::vector<std::string>& names,
                                      bool create, bool* created);
void SetRegistryValue(RegistryKey& key, const char* name, DWORD type, const void* data, DWORD size);

/* registry_file.cpp: a missing or unreadable file loads as an empty tree. */
void LoadRegistryFile(const std::string& path, const std::shared_ptr<RegistryKey>& root);
bool SaveRegistryFile(const std::string& path, const RegistryKey& root);

}  // namespace zolhost

#endif /* ZOLHOST_REGISTRY_H */
