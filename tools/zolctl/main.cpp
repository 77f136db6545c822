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
#include "help.h"
#include "host/zoldriver.h"
#include "replay.h"
#include "run.h"
#include "trace.h"

namespace {

struct Options {
  std::string command;
  std::vector<std::string> arguments;
  std::vector<std::string> client;  // after "--"
  std::string library;
  std::string module;  // --driver
  std::string trace;   // --trace
  bool leaks = false;
  bool driver = true;
  bool offsets = false;  // trace --offsets
};

// fmt may hold at most one %s, which detail fills; a message without one ignores detail. The
// result is always 1, so a caller can report and leave in one return statement.
int Fail(const char* fmt, const char* detail = "") {
  fprintf(stderr, "zolctl: ");
  fprintf(stderr, fmt, detail);
  fprintf(stderr, "\n");
  return 1;
}

// A usage error: what is wrong and where to read more; always status 2.
int Usage(const std::string& what, const char* command = nullptr) {
  fprintf(stderr, "zolctl: %s\nTry 'zolctl help%s%s'.\n", what.c_str(), command ? " " : "", command ? command : "");
  return zolctl::kUsageError;
}

std::string OwnDirectory() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  char* slash = strrchr(path, '/');
  if (slash) *slash = 0;
  return path;
}

#ifndef ZOLCTL_LIBDIR
#define ZOLCTL_LIBDIR "../lib"
#endif
#ifndef ZOLCTL_MODULEDIR
#define ZOLCTL_MODULEDIR ZOLCTL_LIBDIR "/zolproxy"
#endif
#ifndef ZOLCTL_REFDRIVER
#define ZOLCTL_REFDRIVER "libzolrefdriver.so"
#endif

// A file zolctl ships with: beside it in the build; once installed, the
// modules in the SDK's own folder and the reference driver in the library folder.
std::string Beside(const char* name) {
  const std::string dir = OwnDirectory();
  for (const std::string& path :
       {dir + "/" + name, dir + "/" ZOLCTL_MODULEDIR "/" + name, dir + "/" ZOLCTL_LIBDIR "/" + name})
    if (access(path.c_str(), F_OK) == 0) return path;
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
  const char* name = o.arguments[0].c_str();
  zolctl::TraceReader reader(name);
  std::vector<zolctl::TraceRecord> records;
  zolctl::TraceReader::Status status = reader.ReadNew(&records);
  if (status == zolctl::TraceReader::Status::kCannotOpen)
    return Fail("cannot open %s", (std::string(name) + ": " + strerror(errno)).c_str());
  uint32_t number = 0, refused = 0;
  uint64_t bytesIn = 0, bytesOut = 0;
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
    uint32_t latest = 0;
    for (size_t i : sent) {
      if (latest > records[i].order) after[i] = latest;
      latest = std::max(latest, records[i].order);
    }
    std::stable_sort(sent.begin(), sent.end(), [&](size_t a, size_t b) { return records[a].order < records[b].order; });
    for (size_t i : sent) {
      const zolctl::TraceRecord& r = records[i];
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
      fputs(zolctl::DescribeExchange(r.in.data(), inSize, r.out.data(), returned, o.offsets).c_str(), stdout);
    }
  }
  // The records before a damaged one are still worth seeing.
  if (status == zolctl::TraceReader::Status::kBadMagic)
    return Fail("not a trace record at offset %s (bad magic)", std::to_string(reader.offset()).c_str());
  if (status == zolctl::TraceReader::Status::kImplausible)
    return Fail("implausible record sizes at offset %s", std::to_string(reader.offset()).c_str());
  if (reader.Pending() > 0)
    return Fail("truncated record at the end of the trace (offset %s)", std::to_string(reader.offset()).c_str());
  printf("%u request(s) in %zu section(s), %llu bytes sent, %llu bytes received, %u failed\n", number, sections.size(),
         (unsigned long long)bytesIn, (unsigned long long)bytesOut, refused);
  return 0;
}

int Run(const Options& o) {
  zolctl::ClientRun run;
  run.command = o.client;
  run.library = LibraryPath(o);
  if (access(run.library.c_str(), F_OK) != 0) return Fail("cannot find %s (pass --library)", run.library.c_str());
  run.leaks = o.leaks;
  run.trace = o.trace;
  if (o.command == "replay") {
    run.replay = o.arguments[0];
    zolctl::Recording recording;
    std::string error;
    if (!zolctl::Recording::Load(run.replay, &recording, &error)) return Fail("%s", error.c_str());
    fprintf(stderr, "zolctl: replaying %zu requests and %zu waits of process %u (%s), recorded by %s\n",
            recording.calls.size(), recording.waits.size(), recording.process.process,
            recording.process.program.c_str(), zolctl::RecorderName(recording.process.recorder));
    run.driver = o.module.empty() ? Beside("libzolreplay.so") : o.module;
  } else {
    run.driver = o.module.empty() ? Beside(ZOLCTL_REFDRIVER) : o.module;
  }
  if (access(run.driver.c_str(), F_OK) != 0) return Fail("cannot find the driver module %s", run.driver.c_str());
  return zolctl::RunClient(run);
}

int Demo(const Options& o) {
  std::string path = LibraryPath(o);
  if (access(path.c_str(), F_OK) != 0)
    return Fail("cannot load %s: no such file (build the zolproxy target, or pass --library)", path.c_str());
  return zolctl::RunDemo(path);
}

// Options and operands checked against the command's row of the help table;
// every mistake is a usage error.
int Parse(int argc, char** argv, Options* o) {
  bool help = false;
  std::vector<std::string> given;  // options as written, checked once the command is known
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      o->client.assign(argv + i + 1, argv + argc);
      if (o->client.empty()) return Usage("nothing after --: name the client to run", o->command.c_str());
      break;
    }
    if (a == "-h" || a == "--help") {
      help = true;
      continue;
    }
    if (a == "--version") {
      printf("zolctl %s\n", ZOL_VERSION);
      exit(0);
    }
    if (a.size() < 2 || a[0] != '-') {
      (o->command.empty() ? o->command : o->arguments.emplace_back()) = a;
      continue;
    }
    const size_t equals = a.find('=');
    const std::string name = a.substr(0, equals);
    const zolctl::OptionHelp* option = zolctl::FindOption(name);
    if (!option) return Usage("unknown option " + a);
    std::string value;
    if (option->argument) {
      if (equals != std::string::npos) {
        value = a.substr(equals + 1);
      } else if (i + 1 < argc && argv[i + 1][0] != '-') {
        value = argv[++i];
      }
      if (value.empty())
        return Usage(name + " needs a " + option->argument + " (" + name + " " + option->argument + ", or " + name +
                     "=" + option->argument + ")");
    } else if (equals != std::string::npos) {
      return Usage(name + " takes no value");
    }
    given.push_back(name);
    switch (option->bit) {
      case zolctl::kOptLibrary:
        o->library = value;
        break;
      case zolctl::kOptTrace:
        o->trace = value;
        break;
      case zolctl::kOptDriver:
        o->module = value;
        break;
      case zolctl::kOptNoDriver:
        o->driver = false;
        break;
      case zolctl::kOptLeaks:
        o->leaks = true;
        break;
      case zolctl::kOptOffsets:
        o->offsets = true;
        break;
    }
  }
  if (o->command.empty()) {
    if (help) {
      fputs(zolctl::Overview().c_str(), stdout);
      exit(0);
    }
    fputs(zolctl::Overview().c_str(), stderr);
    return zolctl::kUsageError;
  }
  const zolctl::CommandHelp* command = zolctl::FindCommand(o->command);
  if (!command) return Usage("unknown command " + o->command);
  if (help) {
    fputs(zolctl::CommandText(*command).c_str(), stdout);
    exit(0);
  }
  const char* name = command->name;
  for (const std::string& g : given)
    if (!(command->options & zolctl::FindOption(g)->bit)) return Usage(o->command + " takes no " + g + " option", name);
  const size_t files = o->arguments.size();
  switch (command->operands) {
    case zolctl::Operands::kNone:
      if (files) return Usage("unexpected argument " + o->arguments[0], name);
      break;
    case zolctl::Operands::kFile:
      if (files != 1) return Usage(o->command + " takes exactly one FILE", name);
      break;
    case zolctl::Operands::kClient:
      if (files)
        return Usage("unexpected argument " + o->arguments[0] + " (the client's command line goes after --)", name);
      break;
    case zolctl::Operands::kFileAndClient:
      if (files != 1) return Usage(o->command + " takes exactly one FILE before --", name);
      break;
    case zolctl::Operands::kTopic:
      if (files > 1) return Usage("help takes at most one COMMAND", name);
      if (files && !zolctl::FindCommand(o->arguments[0])) return Usage("no command " + o->arguments[0], name);
      break;
  }
  const bool client =
      command->operands == zolctl::Operands::kClient || command->operands == zolctl::Operands::kFileAndClient;
  if (client && o->client.empty()) return Usage(o->command + " needs a client: " + zolctl::Synopsis(*command), name);
  if (!client && !o->client.empty()) return Usage(o->command + " takes no client after --", name);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (int usage = Parse(argc, argv, &o)) return usage;
  if (o.command == "help") {
    fputs(o.arguments.empty() ? zolctl::Overview().c_str()
                              : zolctl::CommandText(*zolctl::FindCommand(o.arguments[0])).c_str(),
          stdout);
    return 0;
  }
  if (o.command == "run" || o.command == "replay") return Run(o);
  if (o.command == "demo") return Demo(o);
  if (o.command == "trace") return Trace(o);
  if (o.command == "sync") return Sync(o);
  return Registration(o, o.command == "register");
}
