// The client runs as a child with its own environment: the registry file, the
// driver module and where that module leaves its report. zolctl itself loads
// the library only to register it.
#include "run.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <zolhost/zolhost.h>
#include <zolproxy.h>

#include "decode.h"
#include "replay.h"
#include "trace.h"

// Gets a registry with the library registered in it, starts the client with an edited copy of the
// environment, waits for it to end, and folds its exit status and the driver's report into one
// exit code. The registry is either the file the caller's ZOLHOST_REGISTRY names or one in a
// scratch folder that lasts as long as the RunClient call. Registration runs in zolctl's own
// process and must succeed before the fork. The report is read after the child has ended, and its
// first line decides the result when the client itself exited with 0.
extern char** environ;

namespace zolctl {

namespace {

std::string ClsidText(const GUID& g) {
  // The text takes 38 characters and a terminator, so 40 bytes hold it.
  char text[40];
  snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
           unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
           g.Data4[6], g.Data4[7]);
  return text;
}

bool Registered() {
  // Only the presence of the key is tested; which library it names is not compared.
  HKEY key;
  std::string path = "CLSID\\" + ClsidText(CLSID_PluginManager) + "\\InprocServer32";
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Registers the library in the registry file ZOLHOST_REGISTRY names now.
bool Register(const std::string& library) {
  ZolHostReloadRegistry();
  HMODULE module = LoadLibraryA(library.c_str());
  if (!module) {
    fprintf(stderr, "zolctl: cannot load %s\n", library.c_str());
    return false;
  }
  using ServerFn = HRESULT(STDAPICALLTYPE*)(void);
  // A library without this export counts as E_FAIL and is reported like a failed registration.
  auto reg = reinterpret_cast<ServerFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
  HRESULT hr = reg ? reg() : E_FAIL;
  FreeLibrary(module);
  if (FAILED(hr))
    fprintf(stderr, "zolctl: DllRegisterServer of %s failed: %s\n", library.c_str(), StatusName(uint32_t(hr)).c_str());
  return SUCCEEDED(hr);
}

class Environment {
 public:
  Environment() {
    for (char** e = environ; *e; ++e) entries_.push_back(*e);
  }
  void Set(const std::string& name, const std::string& value) {
    // Comparing through the "=" keeps a name from matching a longer one that begins with it:
    // setting A leaves AB=1 alone.
    for (std::string& e : entries_)
      if (e.compare(0, name.size() + 1, name + "=") == 0) {
        e = name + "=" + value;
        return;
      }
    entries_.push_back(name + "=" + value);
  }
  // The pointers lead into entries_, so they hold only while this object lives and until the next
  // Set.
  std::vector<char*> Pointers() {
    std::vector<char*> p;
    for (std::string& e : entries_) p.push_back(e.data());
    p.push_back(nullptr);
    return p;
  }

 private:
  std::vector<std::string> entries_;
};

// A folder for the run's own files, removed with them afterwards.
class Scratch {
 public:
  Scratch() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zolctl-run-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, terminated buffer. On
    // failure dir_ stays empty, which ok() reports.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (mkdtemp(name.data())) dir_ = name.data();
  }
  ~Scratch() {
    if (dir_.empty()) return;
    // rmdir removes only an empty folder, so the files go first; one that was never created just
    // makes its unlink fail.
    for (const char* file : {"registry", "report"}) unlink(Path(file).c_str());
    rmdir(dir_.c_str());
  }
  bool ok() const { return !dir_.empty(); }
  std::string Path(const char* file) const { return dir_ + "/" + file; }

 private:
  std::string dir_;
};

std::string ReadFile(const std::string& path, bool* found) {
  std::ifstream file(path);
  *found = bool(file);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Call this after the fork: ignored signals stay ignored across exec, so a child forked later
// would not react to Ctrl-C.
int Wait(pid_t child) {
  // The terminal's signals are the client's to act on; zolctl waits for its end.
  struct sigaction ignore = {}, oldInt, oldQuit;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  return status;
}

}  // namespace

int RunClient(const ClientRun& run) {
  Scratch scratch;
  if (!scratch.ok()) {
    fprintf(stderr, "zolctl: cannot create a temporary folder: %s\n", strerror(errno));
    return 1;
  }
  Environment env;
  const char* own = getenv("ZOLHOST_REGISTRY");
  if (own && *own) {
    ZolHostReloadRegistry();
    if (!Registered()) {
      fprintf(stderr, "zolctl: registering %s in %s\n", run.library.c_str(), own);
      if (!Register(run.library)) return 1;
    }
  } else {
    const std::string registry = scratch.Path("registry");
    // Set in zolctl only while Register runs, so that the host layer here writes to the scratch
    // file. The client's copy was taken earlier and gets the name through env.Set below.
    setenv("ZOLHOST_REGISTRY", registry.c_str(), 1);
    bool ok = Register(run.library);
    unsetenv("ZOLHOST_REGISTRY");
    ZolHostReloadRegistry();
    if (!ok) return 1;
    env.Set("ZOLHOST_REGISTRY", registry);
  }
  const std::string report = scratch.Path("report");
  env.Set("ZOLHOST_DRIVER", run.driver);
  env.Set("ZOLDRIVER_REPORT", report);
  if (!run.trace.empty()) env.Set("ZOLPROXY_TRACE", run.trace);
  if (!run.replay.empty()) env.Set("ZOLREPLAY_TRACE", run.replay);

  // A copy, because exec wants writable strings and run is const. It needs at least one entry,
  // since argv[0] is the program to start.
  std::vector<std::string> command = run.command;
  std::vector<char*> argv;
  for (std::string& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp = env.Pointers();
  // Puts zolctl's buffered output ahead of anything the client prints.
  fflush(stdout);
  fflush(stderr);
  pid_t child = fork();
  if (child < 0) {
    fprintf(stderr, "zolctl: cannot start %s: %s\n", argv[0], strerror(errno));
    return 1;
  }
  if (child == 0) {
    execvpe(argv[0], argv.data(), envp.data());
    fprintf(stderr, "zolctl: cannot run %s: %s\n", argv[0], strerror(errno));
    // Leaves without unwinding, since Scratch's destructor would otherwise delete the folder from
    // the child as well.
    _exit(127);
  }
  const int status = Wait(child);

  int exitCode = 0;
  if (WIFSIGNALED(status)) {
    fprintf(stderr, "zolctl: the client was killed by signal %d (%s)\n", WTERMSIG(status), strsignal(WTERMSIG(status)));
    // A client killed by signal 9 gives 137.
    exitCode = 128 + WTERMSIG(status);
  } else if (WEXITSTATUS(status) != 0) {
    exitCode = WEXITSTATUS(status);
    // 127 is what the child returns when exec failed, and it has already printed the reason.
    if (exitCode != 127) fprintf(stderr, "zolctl: the client exited with status %d\n", exitCode);
  }
  bool found = false;
  std::string text = ReadFile(report, &found);
  // "ok\nA\nB\n" splits into the verdict "ok" and the text "A\nB\n"; without a newline everything
  // is verdict.
  const size_t newline = text.find('\n');
  const std::string verdict = text.substr(0, newline);
  text = newline == std::string::npos ? "" : text.substr(newline + 1);
  if (!found || (verdict != "ok" && verdict != "leaked" && verdict != "failed")) {
    if (exitCode == 127) return exitCode;
    fprintf(stderr,
            "zolctl: no report from the driver: the client did not exit normally, or does not use "
            "the host layer (libzolhost.so)\n");
    // The client's own failure wins. Otherwise a missing report counts as a finding only if leaks
    // or a replay were to be checked.
    return exitCode ? exitCode : (run.leaks || !run.replay.empty() ? kFoundSomething : 0);
  }
  if (run.replay.empty() && !run.leaks)
    text = text.substr(0, text.find('\n') + 1);  // the summary; --leaks lists every object
  fputs(text.c_str(), stderr);
  if (exitCode) return exitCode;
  // Leaks alone change the exit status only under --leaks, while "failed" always does.
  if (verdict == "failed" || (verdict == "leaked" && run.leaks)) return kFoundSomething;
  return 0;
}

}  // namespace zolctl
