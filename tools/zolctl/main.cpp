// zolctl: a command-line companion of zolproxy for the host build.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <zolhost/zolhost.h>
#include <zolversion.h>

#include "decode.h"
#include "demo.h"
#include "host/zoldriver.h"
#include "replay.h"
#include "run.h"
#include "trace.h"

namespace {

const char kUsage[] =
    "usage: zolctl COMMAND [OPTIONS] [-- CLIENT ARGS...]\n"
    "\n"
    "Commands:\n"
    "  run -- CLIENT ARGS   run a client against the reference driver, installed in its process, with the\n"
    "                       library registered for it; at its exit, say what it left behind\n"
    "  replay FILE -- CLIENT ARGS\n"
    "                       run a client against a recorded trace instead: each request must be the recorded\n"
    "                       one; the first that differs is reported (byte offset, expected and sent)\n"
    "  demo                 walk through a typical session against the reference driver\n"
    "  trace FILE           decode a trace (ZOLPROXY_TRACE=FILE or ZOLHOST_TRACE=FILE) by name\n"
    "  sync                 call ZOL_SyncWithLibrarian of the library\n"
    "  register             register the library's COM class in the host registry file\n"
    "  unregister           remove that registration again\n"
    "\n"
    "Options:\n"
    "  --library PATH       the library to load (default: zolproxy.so beside zolctl or in ../lib)\n"
    "  --no-driver          do not install the reference driver (sync, register, unregister)\n"
    "  --trace FILE         run: the library records every request and reply in FILE\n"
    "  --leaks              run: list every object the client left holding references; exit status 3 if any\n"
    "  --driver PATH        run: another driver module (default: libzolrefdriver.so, the reference driver)\n"
    "  --version            print the version\n"
    "  -h, --help           show this help\n"
    "\n"
    "register and unregister work on the file named by ZOLHOST_REGISTRY; run and replay use that file\n"
    "when it is set (registering the library there if needed) and a temporary one otherwise.\n"
    "run and replay exit with the client's status, 128 + the signal that killed it, or 3 when the client\n"
    "succeeded but left something behind (--leaks) or differs from the recording.\n";

// Filled once by main and read-only afterwards. Empty strings mean "not given": LibraryPath and
// Run then choose the defaults, which for the driver module depend on the command.
struct Options {
  std::string command;
  std::vector<std::string> arguments;
  std::vector<std::string> client;  // after "--"
  std::string library;
  std::string module;  // --driver
  std::string trace;   // --trace
  bool leaks = false;
  bool driver = true;
};

// fmt may hold at most one %s, which detail fills; a message without one ignores detail. The
// result is always 1, so a caller can report and leave in one return statement.
int Fail(const char* fmt, const char* detail = "") {
  fprintf(stderr, "zolctl: ");
  fprintf(stderr, fmt, detail);
  fprintf(stderr, "\n");
  return 1;
}

// Follows the link to the running executable, so the answer does not depend on the working
// directory or on how zolctl was started. Falls back to "." when the link cannot be read.
std::string OwnDirectory() {
  char path[PATH_MAX];
  // readlink adds no terminator, so one byte is kept back for the zero written below.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  char* slash = strrchr(path, '/');
  // Cuts off the program name: "/opt/bin/zolctl" becomes "/opt/bin".
  if (slash) *slash = 0;
  return path;
}

#ifndef ZOLCTL_LIBDIR
// Relative to zolctl's own folder. A build may define another value, but it must be a string
// literal, because Beside joins it to the neighbouring literals.
#define ZOLCTL_LIBDIR "../lib"
#endif

// A file zolctl ships with: beside it in the build, in the library folder once installed.
std::string Beside(const char* name) {
  const std::string dir = OwnDirectory();
  for (const std::string& path : {dir + "/" + name, dir + "/" ZOLCTL_LIBDIR "/" + name})
    if (access(path.c_str(), F_OK) == 0) return path;
  // When neither place has the file, the path beside zolctl is returned anyway, so that the
  // caller's own check fails and its message names a concrete path.
  return dir + "/" + name;
}

std::string LibraryPath(const Options& o) { return o.library.empty() ? Beside("zolproxy.so") : o.library; }

// The library loaded through the host loader, with the reference driver
// installed first (and removed after the library is gone) unless asked not to.
class Library {
 public:
  // The driver is installed before the library is loaded, so it is in place for anything the
  // library does while loading. Neither failure is reported here: callers test loaded(), and
  // driver() is null.
  Library(const Options& o) : path_(LibraryPath(o)) {
    if (o.driver) {
      driver_ = std::make_unique<zoldrv::HostDriver>();
      if (!driver_->Install()) driver_.reset();
    }
    module_ = LoadLibraryA(path_.c_str());
  }
  // The module is freed in the destructor body, which runs before the members are destroyed;
  // driver_ is therefore still installed during detach.
  ~Library() {
    if (module_) FreeLibrary(module_);
  }
  bool loaded() const { return module_ != nullptr; }
  const std::string& path() const { return path_; }
  // Call this only when loaded() is true, and check the result for null before calling through it.
  FARPROC Find(const char* name) const { return GetProcAddress(module_, name); }
  zoldrv::HostDriver* driver() { return driver_.get(); }

 private:
  std::string path_;
  std::unique_ptr<zoldrv::HostDriver> driver_;  // outlives the module: detach still talks to it
  HMODULE module_ = nullptr;
};

// For use after a failed load only. It tests the path again to tell a file that is not there from
// one the loader would not take.
int LoadFailure(const Library& library) {
  if (access(library.path().c_str(), F_OK) != 0)
    return Fail("cannot load %s: no such file (build the zolproxy target, or pass --library)", library.path().c_str());
  return Fail("cannot load %s (the loader refused it; see the message above, if any)", library.path().c_str());
}

// The export returns nonzero for success, the reverse of an exit status, so the last line turns it
// round.
int Sync(const Options& o) {
  Library library(o);
  if (!library.loaded()) return LoadFailure(library);
  using SyncFn = int32_t(WINAPI*)(void);
  auto sync = reinterpret_cast<SyncFn>(library.Find("ZOL_SyncWithLibrarian"));
  if (!sync) return Fail("%s does not export ZOL_SyncWithLibrarian", library.path().c_str());
  int32_t result = sync();
  printf("ZOL_SyncWithLibrarian returned %d (%s)\n", result,
         result ? "the request was sent" : "the driver's device could not be opened");
  // Null with --no-driver and also when the driver could not be installed; there are no statistics
  // to print then.
  if (library.driver())
    printf("reference driver: %u synchronisation request(s) received\n", library.driver()->GetStats().syncs);
  return result ? 0 : 1;
}

// add selects between the two exports, which share one signature. The registry file is checked
// before the library is loaded, and an empty variable counts as unset.
int Registration(const Options& o, bool add) {
  const char* file = getenv("ZOLHOST_REGISTRY");
  if (!file || !*file)
    return Fail(
        "ZOLHOST_REGISTRY is not set: name the host registry file, e.g. "
        "ZOLHOST_REGISTRY=$HOME/.zolhost-registry zolctl %s",
        add ? "register" : "unregister");
  Library library(o);
  if (!library.loaded()) return LoadFailure(library);
  const char* name = add ? "DllRegisterServer" : "DllUnregisterServer";
  using ServerFn = HRESULT(STDAPICALLTYPE*)(void);
  auto call = reinterpret_cast<ServerFn>(library.Find(name));
  if (!call) return Fail("%s does not export the registration functions", library.path().c_str());
  HRESULT hr = call();
  // FAILED is true for negative values only, so any nonnegative status, S_FALSE included, counts
  // as success.
  if (FAILED(hr)) {
    fprintf(stderr, "zolctl: %s failed: %s\n", name, zolctl::StatusName(uint32_t(hr)).c_str());
    return 1;
  }
  printf("%s: %s %s %s\n", name, library.path().c_str(), add ? "registered in" : "unregistered from", file);
  return 0;
}

// Each section in the order requests were sent; a held request says after
// which later one its reply came.
int Trace(const Options& o) {
  if (o.arguments.size() != 1) return Fail("trace needs exactly one FILE (see zolctl --help)");
  const char* name = o.arguments[0].c_str();
  zolctl::TraceReader reader(name);
  std::vector<zolctl::TraceRecord> records;
  // The status is kept and judged after printing, except for a file that cannot be opened, which
  // leaves nothing to print.
  zolctl::TraceReader::Status status = reader.ReadNew(&records);
  if (status == zolctl::TraceReader::Status::kCannotOpen)
    return Fail("cannot open %s", (std::string(name) + ": " + strerror(errno)).c_str());
  uint32_t number = 0, refused = 0;
  uint64_t bytesIn = 0, bytesOut = 0;
  // Sections are numbered from 1 and slot 0 takes records that belong to none, hence the extra
  // slot below and the s - 1 when a section is looked up.
  const std::vector<zolctl::TraceSection>& sections = reader.sections();
  // Processes appending at once interleave their records: each section's own, in the order they were sent.
  std::vector<std::vector<size_t>> bySection(sections.size() + 1);
  for (size_t i = 0; i < records.size(); ++i) bySection[records[i].section].push_back(i);
  for (uint32_t s = 0; s < bySection.size(); ++s) {
    std::vector<size_t>& sent = bySection[s];
    if (s > 0) {
      const zolctl::TraceSection& section = sections[s - 1];
      printf("== section %u: process %u, %s, recorded by %s\n", s, section.process, section.program.c_str(),
             zolctl::RecorderName(section.recorder));
    }
    // For each request, the latest-sent request answered before it.
    std::vector<uint32_t> after(records.size(), 0);
    // Runs over the records as written, which is the order of their replies, so it must come
    // before the sort. For orders 1, 3, 2 the last record finds latest at 3 and is marked; after
    // sorting, #2 prints as answered after #3.
    uint32_t latest = 0;
    for (size_t i : sent) {
      if (latest > records[i].order) after[i] = latest;
      latest = std::max(latest, records[i].order);
    }
    // Sorts indexes, not records, so after[i] still belongs to records[i].
    std::stable_sort(sent.begin(), sent.end(), [&](size_t a, size_t b) { return records[a].order < records[b].order; });
    for (size_t i : sent) {
      const zolctl::TraceRecord& r = records[i];
      // Counts across all sections for the summary, whereas the number printed for a request is
      // its own order.
      ++number;
      refused += !r.ok;
      bytesIn += r.in.size();
      bytesOut += r.out.size();
      uint32_t inSize = uint32_t(r.in.size()), returned = uint32_t(r.out.size());
      printf("#%u connection %u  %s  %u -> %u of %u bytes%s%s", r.order, r.connection,
             zolctl::NameOf(r.in.data(), inSize).c_str(), inSize, returned, r.outSize, r.ok ? "" : "  FAILED",
             r.code == zolproto::kControlCode ? "" : "  (unexpected control code)");
      if (after[i]) printf("  (held: answered after #%u)", after[i]);
      printf("\n");
      fputs(zolctl::DescribeExchange(r.in.data(), inSize, r.out.data(), returned).c_str(), stdout);
    }
  }
  // The records before a damaged one are still worth seeing.
  if (status == zolctl::TraceReader::Status::kBadMagic)
    return Fail("not a trace record at offset %s (bad magic)", std::to_string(reader.offset()).c_str());
  if (status == zolctl::TraceReader::Status::kImplausible)
    return Fail("implausible record sizes at offset %s", std::to_string(reader.offset()).c_str());
  // Bytes left over without an error status are the start of a record that was never completed.
  if (reader.Pending() > 0)
    return Fail("truncated record at the end of the trace (offset %s)", std::to_string(reader.offset()).c_str());
  printf("%u request(s) in %zu section(s), %llu bytes sent, %llu bytes received, %u failed\n", number, sections.size(),
         (unsigned long long)bytesIn, (unsigned long long)bytesOut, refused);
  return 0;
}

// Checks everything it can before RunClient starts a process, so a wrong path or argument is
// reported by zolctl itself and not by a client that is already running.
int Run(const Options& o) {
  if (o.client.empty())
    return Fail("%s", (o.command + " needs a client: zolctl " + o.command + " -- CLIENT ARGS...").c_str());
  zolctl::ClientRun run;
  run.command = o.client;
  run.library = LibraryPath(o);
  if (access(run.library.c_str(), F_OK) != 0) return Fail("cannot find %s (pass --library)", run.library.c_str());
  run.leaks = o.leaks;
  run.trace = o.trace;
  if (o.command == "replay") {
    if (o.arguments.size() != 1) return Fail("replay needs exactly one FILE before --");
    run.replay = o.arguments[0];
    zolctl::Recording recording;
    std::string error;
    // Loaded here to reject a bad recording early and to print the summary; RunClient is given
    // only the file's path.
    if (!zolctl::Recording::Load(run.replay, &recording, &error)) return Fail("%s", error.c_str());
    // Goes to stderr, which keeps zolctl's own words out of standard output.
    fprintf(stderr, "zolctl: replaying %zu requests and %zu waits of process %u (%s), recorded by %s\n",
            recording.calls.size(), recording.waits.size(), recording.process.process,
            recording.process.program.c_str(), zolctl::RecorderName(recording.process.recorder));
    // A replay uses a different default module from a run, but --driver overrides either one.
    run.driver = o.module.empty() ? Beside("libzolreplay.so") : o.module;
  } else {
    if (!o.arguments.empty())
      return Fail("unexpected argument %s (the client's command line goes after --)", o.arguments[0].c_str());
    run.driver = o.module.empty() ? Beside("libzolrefdriver.so") : o.module;
  }
  if (access(run.driver.c_str(), F_OK) != 0) return Fail("cannot find the driver module %s", run.driver.c_str());
  return zolctl::RunClient(run);
}

int Demo(const Options& o) {
  if (!o.driver) return Fail("demo needs the reference driver (drop --no-driver)");
  std::string path = LibraryPath(o);
  if (access(path.c_str(), F_OK) != 0)
    return Fail("cannot load %s: no such file (build the zolproxy target, or pass --library)", path.c_str());
  return zolctl::RunDemo(path);
}

}  // namespace

// Options may come before or after the command, up to "--". The first word that is not an option
// is the command and later ones are its arguments. Exit status 2 marks a command line that could
// not be understood, while errors passed through Fail give 1.
int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Everything after this belongs to the client, even words that look like zolctl's options.
    // With nothing after it the list is empty, which Run rejects.
    if (a == "--") {
      o.client.assign(argv + i + 1, argv + argc);
      break;
    } else if (a == "-h" || a == "--help") {
      fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      printf("zolctl %s\n", ZOL_VERSION);
      return 0;
    } else if (a == "--no-driver") {
      o.driver = false;
    } else if (a == "--leaks") {
      o.leaks = true;
    } else if (a == "--library" || a == "--trace" || a == "--driver") {
      // The next word is taken as the value whatever it looks like, so "--trace --leaks" names a
      // file "--leaks".
      if (++i == argc) return Fail("%s needs a PATH", a.c_str());
      (a == "--library" ? o.library : a == "--trace" ? o.trace : o.module) = argv[i];
    } else if (a.size() > 1 && a[0] == '-') {
      fprintf(stderr, "zolctl: unknown option %s\n\n%s", a.c_str(), kUsage);
      return 2;
    } else if (o.command.empty()) {
      o.command = a;
    } else {
      o.arguments.push_back(a);
    }
  }
  if (o.command.empty()) {
    fputs(kUsage, stderr);
    return 2;
  }
  // Handled before the two checks below because these commands take a client and do their own
  // checking of arguments.
  if (o.command == "run" || o.command == "replay") return Run(o);
  if (!o.client.empty()) return Fail("only run and replay take a client after --");
  // Trace is let through because it needs a FILE and counts its arguments itself.
  if (o.command != "trace" && !o.arguments.empty()) return Fail("unexpected argument %s", o.arguments[0].c_str());
  if (o.command == "demo") return Demo(o);
  if (o.command == "trace") return Trace(o);
  if (o.command == "sync") return Sync(o);
  if (o.command == "register") return Registration(o, true);
  if (o.command == "unregister") return Registration(o, false);
  fprintf(stderr, "zolctl: unknown command %s\n\n%s", o.command.c_str(), kUsage);
  return 2;
}
