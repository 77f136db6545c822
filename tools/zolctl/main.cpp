// zolctl: a command-line companion of zolproxy for the host build.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <zolhost/zolhost.h>

#include "decode.h"
#include "demo.h"
#include "trace.h"
#include "host/zoldriver.h"

namespace {

const char kUsage[] =
    "usage: zolctl COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  demo                 walk through a typical session against the reference driver\n"
    "  trace FILE           decode a device trace (recorded with ZOLHOST_TRACE=FILE) by name\n"
    "  sync                 call ZOL_SyncWithLibrarian of the library\n"
    "  register             register the library's COM class in the host registry file\n"
    "  unregister           remove that registration again\n"
    "\n"
    "Options:\n"
    "  --library PATH       the library to load (default: zolproxy.so beside zolctl)\n"
    "  --no-driver          do not install the reference driver (sync, register, unregister)\n"
    "  -h, --help           show this help\n"
    "\n"
    "register and unregister work on the file named by ZOLHOST_REGISTRY.\n";

struct Options {
    std::string command;
    std::vector<std::string> arguments;
    std::string library;
    bool driver = true;
};

int Fail(const char *fmt, const char *detail = "")
{
    fprintf(stderr, "zolctl: ");
    fprintf(stderr, fmt, detail);
    fprintf(stderr, "\n");
    return 1;
}

std::string OwnDirectory()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    path[n] = 0;
    char *slash = strrchr(path, '/');
    if (slash)
        *slash = 0;
    return path;
}

// The library loaded through the host loader, with the reference driver
// installed first (and removed after the library is gone) unless asked not to.
class Library {
public:
    Library(const Options &o) : path_(o.library.empty() ? OwnDirectory() + "/zolproxy.so" : o.library)
    {
        if (o.driver) {
            driver_ = std::make_unique<zoldrv::HostDriver>();
            if (!driver_->Install())
                driver_.reset();
        }
        module_ = LoadLibraryA(path_.c_str());
    }
    ~Library()
    {
        if (module_)
            FreeLibrary(module_);
    }
    bool loaded() const { return module_ != nullptr; }
    const std::string &path() const { return path_; }
    FARPROC Find(const char *name) const { return GetProcAddress(module_, name); }
    zoldrv::HostDriver *driver() { return driver_.get(); }

private:
    std::string path_;
    std::unique_ptr<zoldrv::HostDriver> driver_;  // outlives the module: detach still talks to it
    HMODULE module_ = nullptr;
};

int LoadFailure(const Library &library)
{
    if (access(library.path().c_str(), F_OK) != 0)
        return Fail("cannot load %s: no such file (build the zolproxy target, or pass --library)",
                    library.path().c_str());
    return Fail("cannot load %s (the loader refused it; see the message above, if any)", library.path().c_str());
}

int Sync(const Options &o)
{
    Library library(o);
    if (!library.loaded())
        return LoadFailure(library);
    using SyncFn = int32_t(WINAPI *)(void);
    auto sync = reinterpret_cast<SyncFn>(library.Find("ZOL_SyncWithLibrarian"));
    if (!sync)
        return Fail("%s does not export ZOL_SyncWithLibrarian", library.path().c_str());
    int32_t result = sync();
    printf("ZOL_SyncWithLibrarian returned %d (%s)\n", result,
           result ? "the request was sent" : "the driver's device could not be opened");
    if (library.driver())
        printf("reference driver: %u synchronisation request(s) received\n", library.driver()->GetStats().syncs);
    return result ? 0 : 1;
}

int Registration(const Options &o, bool add)
{
    const char *file = getenv("ZOLHOST_REGISTRY");
    if (!file || !*file)
        return Fail("ZOLHOST_REGISTRY is not set: name the host registry file, e.g. "
                    "ZOLHOST_REGISTRY=$HOME/.zolhost-registry zolctl %s",
                    add ? "register" : "unregister");
    Library library(o);
    if (!library.loaded())
        return LoadFailure(library);
    const char *name = add ? "DllRegisterServer" : "DllUnregisterServer";
    using ServerFn = HRESULT(STDAPICALLTYPE *)(void);
    auto call = reinterpret_cast<ServerFn>(library.Find(name));
    if (!call)
        return Fail("%s does not export the registration functions", library.path().c_str());
    HRESULT hr = call();
    if (FAILED(hr)) {
        fprintf(stderr, "zolctl: %s failed: %s\n", name, zolctl::StatusName(uint32_t(hr)).c_str());
        return 1;
    }
    printf("%s: %s %s %s\n", name, library.path().c_str(), add ? "registered in" : "unregistered from", file);
    return 0;
}

int Trace(const Options &o)
{
    if (o.arguments.size() != 1)
        return Fail("trace needs exactly one FILE (see zolctl --help)");
    const char *name = o.arguments[0].c_str();
    zolctl::TraceReader reader(name);
    std::vector<zolctl::TraceRecord> records;
    zolctl::TraceReader::Status status = reader.ReadNew(&records);
    if (status == zolctl::TraceReader::Status::kCannotOpen)
        return Fail("cannot open %s", (std::string(name) + ": " + strerror(errno)).c_str());
    uint32_t number = 0, refused = 0;
    uint64_t bytesIn = 0, bytesOut = 0;
    for (const zolctl::TraceRecord &r : records) {
        ++number;
        refused += !r.ok;
        bytesIn += r.in.size();
        bytesOut += r.out.size();
        uint32_t inSize = uint32_t(r.in.size()), returned = uint32_t(r.out.size());
        printf("#%u connection %u  %s  %u -> %u of %u bytes%s%s\n", number, r.connection,
               zolctl::NameOf(r.in.data(), inSize).c_str(), inSize, returned, r.outSize, r.ok ? "" : "  FAILED",
               r.code == zolproto::kControlCode ? "" : "  (unexpected control code)");
        fputs(zolctl::DescribeExchange(r.in.data(), inSize, r.out.data(), returned).c_str(), stdout);
    }
    // The records before a damaged one are still worth seeing.
    if (status == zolctl::TraceReader::Status::kBadMagic)
        return Fail("not a device trace record at offset %s (bad magic)", std::to_string(reader.offset()).c_str());
    if (status == zolctl::TraceReader::Status::kImplausible)
        return Fail("implausible record sizes at offset %s", std::to_string(reader.offset()).c_str());
    if (reader.Pending() > 0)
        return Fail("truncated record at the end of the trace (offset %s)", std::to_string(reader.offset()).c_str());
    printf("%u request(s), %llu bytes sent, %llu bytes received, %u failed\n", number,
           (unsigned long long)bytesIn, (unsigned long long)bytesOut, refused);
    return 0;
}

int Demo(const Options &o)
{
    if (!o.driver)
        return Fail("demo needs the reference driver (drop --no-driver)");
    std::string path = o.library.empty() ? OwnDirectory() + "/zolproxy.so" : o.library;
    if (access(path.c_str(), F_OK) != 0)
        return Fail("cannot load %s: no such file (build the zolproxy target, or pass --library)", path.c_str());
    return zolctl::RunDemo(path);
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            fputs(kUsage, stdout);
            return 0;
        } else if (a == "--no-driver") {
            o.driver = false;
        } else if (a == "--library") {
            if (++i == argc)
                return Fail("--library needs a PATH");
            o.library = argv[i];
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
    if (o.command != "trace" && !o.arguments.empty())
        return Fail("unexpected argument %s", o.arguments[0].c_str());
    if (o.command == "demo")
        return Demo(o);
    if (o.command == "trace")
        return Trace(o);
    if (o.command == "sync")
        return Sync(o);
    if (o.command == "register")
        return Registration(o, true);
    if (o.command == "unregister")
        return Registration(o, false);
    fprintf(stderr, "zolctl: unknown command %s\n\n%s", o.command.c_str(), kUsage);
    return 2;
}
