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

bool ReadAll(FILE *f, void *to, size_t n) { return n == 0 || fread(to, 1, n, f) == n; }

int Trace(const Options &o)
{
    if (o.arguments.size() != 1)
        return Fail("trace needs exactly one FILE (see zolctl --help)");
    const char *name = o.arguments[0].c_str();
    FILE *f = fopen(name, "rb");
    if (!f)
        return Fail("cannot open %s", (std::string(name) + ": " + strerror(errno)).c_str());
    uint32_t records = 0, refused = 0;
    uint64_t bytesIn = 0, bytesOut = 0;
    long at = 0;
    for (;;) {
        at = ftell(f);
        uint8_t head[28];
        size_t got = fread(head, 1, sizeof head, f);
        if (got == 0)
            break;
        if (got < sizeof head) {
            fclose(f);
            return Fail("truncated record header at the end of the trace (offset %s)", std::to_string(at).c_str());
        }
        uint32_t w[7];
        for (int i = 0; i < 7; ++i)
            w[i] = zolproto::Load32(head, 4 * i);
        if (w[0] != ZOLHOST_TRACE_MAGIC) {
            fclose(f);
            return Fail("not a device trace record at offset %s (bad magic)", std::to_string(at).c_str());
        }
        uint32_t inSize = w[3], outSize = w[4], returned = w[5];
        if (inSize > zolproto::kMaxTransfer * 4 || returned > outSize) {
            fclose(f);
            return Fail("implausible record sizes at offset %s", std::to_string(at).c_str());
        }
        std::vector<uint8_t> in(inSize), out(returned);
        if (!ReadAll(f, in.data(), inSize) || !ReadAll(f, out.data(), returned)) {
            fclose(f);
            return Fail("truncated record at offset %s", std::to_string(at).c_str());
        }
        ++records;
        refused += w[6] == 0;
        bytesIn += inSize;
        bytesOut += returned;
        printf("#%u connection %u  %s  %u -> %u of %u bytes%s%s\n", records, w[1],
               zolctl::NameOf(in.data(), inSize).c_str(), inSize, returned, outSize, w[6] ? "" : "  FAILED",
               w[2] == zolproto::kControlCode ? "" : "  (unexpected control code)");
        fputs(zolctl::DescribeExchange(in.data(), inSize, out.data(), returned).c_str(), stdout);
    }
    fclose(f);
    printf("%u request(s), %llu bytes sent, %llu bytes received, %u failed\n", records,
           (unsigned long long)bytesIn, (unsigned long long)bytesOut, refused);
    return 0;
}

int Demo(const Options &)
{
    // The walk through a session comes with the library's proxies.
    fprintf(stderr, "zolctl: demo is not yet available\n");
    return 1;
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
