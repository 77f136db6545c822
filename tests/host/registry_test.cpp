/* HKEY_CLASSES_ROOT semantics and the registry file. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "zolhost/zolhost.h"

namespace {

/* Every test starts from an empty registry kept in memory only. */
class Registry : public ::testing::Test {
 protected:
  // The variable has to go before the reload, because the reload is what picks up the file it
  // names.
  void SetUp() override {
    unsetenv("ZOLHOST_REGISTRY");
    ZolHostReloadRegistry();
  }
  // FileKeepsEveryByteAcrossReloads leaves the variable set, so it is cleared here even when a
  // test stops early on a failed ASSERT.
  void TearDown() override {
    unsetenv("ZOLHOST_REGISTRY");
    ZolHostReloadRegistry();
  }

  // A failure is recorded without stopping the test, so the result may be null. The caller owns
  // the handle and closes it.
  static HKEY Create(const char* path, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, disposition),
              ERROR_SUCCESS)
        << path;
    return key;
  }

  // Stores exactly value.size() bytes and adds no terminator. A caller that wants a NUL in the
  // data puts it in the string, as in "Apartment\0" with length 10.
  static void SetString(HKEY key, const char* name, const std::string& value) {
    EXPECT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()), DWORD(value.size())),
              ERROR_SUCCESS);
  }

  // Returns the stored bytes, including any NUL, when success is expected, and an empty string
  // otherwise. Values may be at most 256 bytes long, which the binary value in the file test fills
  // exactly.
  static std::string Query(HKEY key, const char* name, LSTATUS expected = ERROR_SUCCESS) {
    char data[256];
    DWORD size = sizeof data, type = 0;
    EXPECT_EQ(RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size), expected);
    return expected == ERROR_SUCCESS ? std::string(data, size) : std::string();
  }

  static std::string EnumName(HKEY key, DWORD index) {
    char name[256];
    DWORD size = sizeof name;
    return RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS
               ? std::string(name, size)
               : "<none>";
  }
};

TEST_F(Registry, CreateMakesIntermediatesAndNamesIgnoreCase) {
  DWORD disposition = 0;
  HKEY deep = Create("CLSID\\{Abc}\\InprocServer32", &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  HKEY again = Create("clsid\\{ABC}\\inprocserver32", &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  // Each open gives its own handle, yet both reach one key: the value written through deep is read
  // back through again.
  EXPECT_NE(again, deep);

  // The explicit length keeps the NUL in the string: nine characters of path plus one make 10
  // bytes.
  SetString(deep, nullptr, std::string("/lib/x.so\0", 10));
  EXPECT_EQ(Query(again, ""), std::string("/lib/x.so\0", 10)); /* NULL and "" both name the default */

  HKEY middle;
  ASSERT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, "CLSID\\{aBC}", &middle), ERROR_SUCCESS);
  EXPECT_EQ(EnumName(middle, 0), "InprocServer32"); /* the case it was created with */
  EXPECT_EQ(EnumName(HKEY_CLASSES_ROOT, 0), "CLSID");

  HKEY missing = nullptr;
  EXPECT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, "CLSID\\{none}", &missing), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExA(middle, "Nope", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);

  /* Without a subkey, RegOpenKeyA hands back the key itself. */
  HKEY same = nullptr;
  EXPECT_EQ(RegOpenKeyA(middle, nullptr, &same), ERROR_SUCCESS);
  // No second handle was made, so the loop below closes middle once and leaves out same.
  EXPECT_EQ(same, middle);

  for (HKEY k : {deep, again, middle}) EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(middle), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, QueryFollowsTheSizeProtocol) {
  HKEY key = Create("Sizes");
  SetString(key, "ThreadingModel", std::string("Apartment\0", 10));
  DWORD type = 0, size = 0;
  // With no buffer the call succeeds and reports only type and size: "Apartment" has 9 letters,
  // and its NUL makes 10.
  EXPECT_EQ(RegQueryValueExA(key, "threadingmodel", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 10u);

  char small[4];
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExA(key, "ThreadingModel", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size),
            ERROR_MORE_DATA);
  // Four bytes are too few, so size is overwritten with the 10 that are needed. That is why it is
  // set anew before each call.
  EXPECT_EQ(size, 10u);

  char exact[10];
  size = sizeof exact;
  EXPECT_EQ(RegQueryValueExA(key, "ThreadingModel", nullptr, nullptr, reinterpret_cast<BYTE*>(exact), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(exact, "Apartment");

  Query(key, nullptr, ERROR_FILE_NOT_FOUND); /* no default value was set */
  Query(key, "Other", ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(Registry, EnumerationOrderBoundsAndBufferSize) {
  HKEY parent = Create("Parent");
  // Only the handles are closed; the keys stay. They are created out of order so that the sorted
  // order below cannot come from the order of creation.
  for (const char* name : {"beta", "Alpha", "gamma"}) RegCloseKey(Create((std::string("Parent\\") + name).c_str()));

  EXPECT_EQ(EnumName(parent, 0), "Alpha");
  EXPECT_EQ(EnumName(parent, 1), "beta");
  EXPECT_EQ(EnumName(parent, 2), "gamma");
  char name[8];
  DWORD size = sizeof name;
  // Three subkeys occupy indexes 0 to 2, so index 3 is the first past the end.
  EXPECT_EQ(RegEnumKeyExA(parent, 3, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  size = 5; /* "Alpha" needs 6 with its NUL */
  EXPECT_EQ(RegEnumKeyExA(parent, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // Going in, size counts the NUL; coming out, it does not. "Alpha" therefore fails with 5,
  // succeeds with 6 and then reports 5.
  size = 6;
  EXPECT_EQ(RegEnumKeyExA(parent, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);
  EXPECT_STREQ(name, "Alpha");
  RegCloseKey(parent);
}

TEST_F(Registry, DeleteRefusesParentsAndOpenKeysOfDeletedKeysFailCleanly) {
  HKEY leaf = Create("Top\\Leaf");
  // Top is refused while it has a subkey. The same call succeeds below once Leaf is gone.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Top"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Top\\Missing"), ERROR_FILE_NOT_FOUND);
  // The deletion goes through although leaf is still open on this key.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "top\\LEAF"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Top"), ERROR_SUCCESS);

  // The old handle must report the deletion instead of bringing the key back, both for writing a
  // value and for creating a subkey.
  EXPECT_EQ(RegSetValueExA(leaf, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_KEY_DELETED);
  HKEY sub;
  EXPECT_EQ(RegCreateKeyExA(leaf, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_KEY_DELETED);
  // A handle to a deleted key still has to be closed, and closing it succeeds.
  EXPECT_EQ(RegCloseKey(leaf), ERROR_SUCCESS);

  /* A new key of the same name is a new key. */
  HKEY fresh = Create("Top\\Leaf");
  Query(fresh, nullptr, ERROR_FILE_NOT_FOUND);
  RegCloseKey(fresh);
}

TEST_F(Registry, FileKeepsEveryByteAcrossReloads) {
  // The process id keeps test programs running side by side from sharing a file.
  std::string file = ::testing::TempDir() + "host_registry_" + std::to_string(getpid()) + ".txt";
  remove(file.c_str());
  setenv("ZOLHOST_REGISTRY", file.c_str(), 1);
  ZolHostReloadRegistry(); /* a missing file is an empty registry */
  EXPECT_EQ(EnumName(HKEY_CLASSES_ROOT, 0), "<none>");

  // The name mixes a space, a tab, a newline, a percent sign and bytes outside printable ASCII. If
  // "%41" were decoded without having been escaped on writing, it would come back as "A".
  std::string odd = "sp ace%41-\t\n\x7F\xFF";
  std::string binary;
  // All 256 byte values, NUL included, so the value survives only if its length is kept and not
  // inferred from a terminator.
  for (int b = 0; b < 256; b++) binary += char(b);
  HKEY key = Create(("Odd\\" + odd).c_str());
  SetString(key, nullptr, binary);
  // An empty value must come back as present but empty: Query expects success below, so a value
  // dropped by the file would fail the test.
  SetString(key, odd.c_str(), "");
  SetString(key, "-", "-");
  // This key has neither values nor subkeys, so the file has to record the key itself.
  RegCloseKey(Create("Empty"));
  RegCloseKey(key);

  ZolHostReloadRegistry();
  HKEY odd_key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, ("Odd\\" + odd).c_str(), 0, KEY_READ, &odd_key), ERROR_SUCCESS);
  EXPECT_EQ(Query(odd_key, nullptr), binary);
  EXPECT_EQ(Query(odd_key, odd.c_str()), "");
  EXPECT_EQ(Query(odd_key, "-"), "-");
  HKEY odd_parent;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Odd", 0, KEY_READ, &odd_parent), ERROR_SUCCESS);
  // The name is compared byte for byte through enumeration, since opening by path ignores case and
  // would not show a change of case.
  EXPECT_EQ(EnumName(odd_parent, 0), odd);
  EXPECT_EQ(EnumName(HKEY_CLASSES_ROOT, 0), "Empty");

  /* Deletions persist too. */
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Empty"), ERROR_SUCCESS);
  ZolHostReloadRegistry();
  EXPECT_EQ(EnumName(HKEY_CLASSES_ROOT, 0), "Odd");
  // The handle was opened before the second reload. Its path exists in the new tree too, but the
  // handle does not move over to it.
  EXPECT_EQ(RegQueryValueExA(odd_key, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED); /* old tree */
  RegCloseKey(odd_key);
  RegCloseKey(odd_parent);
  remove(file.c_str());
}

}  // namespace
