/* The loader, kernel32's pseudo module with the WOW64 switch, message boxes. */
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "testmodule_hooks.h"
#include "zolhost/zolhost.h"

namespace {

// Loads and frees the test module, and tells from the recorded DllMain calls when it was attached
// and detached. Further tests cover module names and exports, the kernel32 pseudo module, message
// boxes and string length. The call record is shared by the whole process, so the Loader fixture
// clears it around each test, and tests free what they load so that the next one sees a fresh
// attach. Expected file names are resolved to absolute paths, or left as configured if that fails.
std::string ModulePath() {
  char buffer[PATH_MAX];
  return realpath(HOST_TESTMODULE_PATH, buffer) ? buffer : HOST_TESTMODULE_PATH;
}

// The configured path must contain a slash, as the name is taken from just after the last one.
const char* ModuleBaseName() { return strrchr(HOST_TESTMODULE_PATH, '/') + 1; }

class Loader : public ::testing::Test {
 protected:
  void SetUp() override { ResetDllMainCalls(); }
  // Clearing here also ends a refusal that a test left switched on by stopping early.
  void TearDown() override { ResetDllMainCalls(); }
};

TEST_F(Loader, AttachOnceCountReferencesDetachOnLastFree) {
  HMODULE m = LoadLibraryA(HOST_TESTMODULE_PATH);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(DllMainCalls().size(), 1u);
  EXPECT_EQ(DllMainCalls()[0].reason, DWORD(DLL_PROCESS_ATTACH));
  EXPECT_EQ(DllMainCalls()[0].module, m);
  EXPECT_TRUE(DllMainCalls()[0].reservedNull);

  // A second load returns the same handle and only adds a reference, so the count goes 1, 2, 1, 0
  // and the detach comes with the second free.
  EXPECT_EQ(LoadLibraryA(HOST_TESTMODULE_PATH), m);
  EXPECT_EQ(DllMainCalls().size(), 1u);
  // Both the bare name and the full path find the module. Neither lookup adds a reference, or two
  // frees would not unload it.
  EXPECT_EQ(GetModuleHandleA(ModuleBaseName()), m);
  EXPECT_EQ(GetModuleHandleA(ModulePath().c_str()), m);

  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_EQ(DllMainCalls().size(), 1u);
  EXPECT_TRUE(FreeLibrary(m));
  ASSERT_EQ(DllMainCalls().size(), 2u);
  EXPECT_EQ(DllMainCalls()[1].reason, DWORD(DLL_PROCESS_DETACH));
  EXPECT_TRUE(DllMainCalls()[1].reservedNull);

  EXPECT_EQ(GetModuleHandleA(ModuleBaseName()), nullptr);
  EXPECT_FALSE(FreeLibrary(m));
}

TEST_F(Loader, RefusedAttachUnloadsAndAnswersNull) {
  ResetDllMainCalls(/*refuseAttach=*/true);
  EXPECT_EQ(LoadLibraryA(HOST_TESTMODULE_PATH), nullptr);
  // A refused attach is not followed by a detach call.
  ASSERT_EQ(DllMainCalls().size(), 1u);
  EXPECT_EQ(DllMainCalls()[0].reason, DWORD(DLL_PROCESS_ATTACH));
  EXPECT_EQ(GetModuleHandleA(ModuleBaseName()), nullptr);

  ResetDllMainCalls();
  HMODULE m = LoadLibraryA(HOST_TESTMODULE_PATH); /* a fresh attach, not a reference */
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(DllMainCalls().size(), 1u);
  FreeLibrary(m);

  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("/nonexistent/module.so"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

TEST_F(Loader, FileNameAndProcAddress) {
  HMODULE m = LoadLibraryA(HOST_TESTMODULE_PATH);
  ASSERT_NE(m, nullptr);
  std::string path = ModulePath();
  char buffer[512];
  EXPECT_EQ(GetModuleFileNameA(m, buffer, sizeof buffer), path.size());
  EXPECT_EQ(buffer, path);
  EXPECT_EQ(buffer[0], '/');

  /* A short buffer gets a terminated prefix. */
  SetLastError(0);
  // With room for 5, four characters and the terminator are written, and the answer is the buffer
  // size, not the text length.
  EXPECT_EQ(GetModuleFileNameA(m, buffer, 5), 5u);
  EXPECT_EQ(std::string(buffer), path.substr(0, 4));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));

  // A null module asks for the running program's own file.
  EXPECT_GT(GetModuleFileNameA(nullptr, buffer, sizeof buffer), 0u);
  EXPECT_NE(strstr(buffer, "host_tests"), nullptr);

  EXPECT_NE(GetProcAddress(m, "DllGetClassObject"), nullptr);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(m, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  /* Exports of the module's dependencies are not the module's own. */
  EXPECT_EQ(GetProcAddress(m, "CreateFileA"), nullptr);
  FreeLibrary(m);
}

TEST_F(Loader, ModulesStillLoadedAtExitAreDetachedWithReserved) {
  // This style runs the child as a new process of the test program, not as a plain fork of the
  // current one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits normally with the module still loaded, and the detach must show up as text on
  // its error output. A failed load leaves with code 3, so it cannot pass for success.
  EXPECT_EXIT(
      {
        if (!LoadLibraryA(HOST_TESTMODULE_PATH)) _exit(3);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "process detach at exit");
}

using IsWow64Proc = BOOL(WINAPI*)(HANDLE, PBOOL);

TEST(Kernel32, Wow64SwitchSteersLookupAndAnswer) {
  HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  ASSERT_NE(kernel32, nullptr);
  EXPECT_EQ(GetModuleHandleA("KERNEL32.DLL"), kernel32);
  EXPECT_NE(GetProcAddress(kernel32, "GetLastError"), nullptr);

  // Mode 0 offers the export and answers FALSE, mode 1 answers TRUE, and mode 2 hides the export.
  // The closing 0 shows that hiding can be undone, and leaves the switch there for later tests.
  struct Case {
    int mode;
    bool found;
    BOOL wow64;
  } cases[] = {{0, true, FALSE}, {1, true, TRUE}, {2, false, FALSE}, {0, true, FALSE}};
  for (const Case& c : cases) {
    ZolHostSetWow64(c.mode);
    auto proc = reinterpret_cast<IsWow64Proc>(reinterpret_cast<void*>(GetProcAddress(kernel32, "IsWow64Process")));
    ASSERT_EQ(proc != nullptr, c.found) << c.mode;
    if (proc) {
      // Neither TRUE nor FALSE, so the call has to write the answer.
      BOOL flag = 77;
      EXPECT_TRUE(proc(GetCurrentProcess(), &flag));
      EXPECT_EQ(flag, c.wow64) << c.mode;
    }
  }
}

TEST(MessageBox, RecordsTheLastBoxAndAnswersOk) {
  // Null buffers ask for the count alone. It covers the whole process, so the test compares
  // against this starting value.
  int before = ZolHostMessageBoxes(nullptr, 0, nullptr, 0, nullptr);
  EXPECT_EQ(MessageBoxA(nullptr, "first", "one", MB_OK), IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, "This DLL can only be loaded here.", "zolproxy.dll", MB_ICONERROR), IDOK);

  // Eight bytes hold seven characters and the terminator, so the caption is cut to fit.
  char text[64], caption[8];
  uint32_t style = 0;
  EXPECT_EQ(ZolHostMessageBoxes(text, sizeof text, caption, sizeof caption, &style), before + 2);
  EXPECT_STREQ(text, "This DLL can only be loaded here.");
  EXPECT_STREQ(caption, "zolprox"); /* truncated to the buffer */
  EXPECT_EQ(style, MB_ICONERROR);
}

TEST(Strings, LstrlenOfNullIsZero) {
  EXPECT_EQ(lstrlenA(nullptr), 0);
  // The terminator is not counted.
  EXPECT_EQ(lstrlenA("Apartment"), 9);
}

}  // namespace
