// zolctl.exe: the Windows build of zolctl, for the kernel driver. It has the
// demo; the host build's other commands work on the host layer's files.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "demo.h"

namespace {

const char kUsage[] =
    "usage: zolctl.exe demo [--library PATH]\n"
    "\n"
    "  demo                 walk through a typical session against the kernel driver, which must be running\n"
    "  --library PATH       the library to load (default: zolproxy.dll beside zolctl.exe)\n";

std::string OwnDirectory() {
  char path[MAX_PATH];
  // A path that does not fit is cut short and the size of the buffer is returned, so n >= sizeof
  // path means the name is incomplete and cannot be used.
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return ".";
  char* slash = strrchr(path, '\\');
  if (slash) *slash = 0;
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command, library;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
      fputs(kUsage, stdout);
      return 0;
    }
    // A final --library without a value is not taken as an option: it falls through to the
    // branches below and ends in a usage message with status 2.
    if (!strcmp(argv[i], "--library") && i + 1 < argc)
      library = argv[++i];
    else if (command.empty())
      command = argv[i];
    else {
      fprintf(stderr, "zolctl: unexpected argument %s\n\n%s", argv[i], kUsage);
      return 2;
    }
  }
  if (command != "demo") {
    fputs(kUsage, stderr);
    return 2;
  }
  // Must come before anything is written to stdout. Output is then held back until 65536 bytes
  // have gathered or the stream is flushed, as at a normal exit.
  setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  return zolctl::RunDemo(library.empty() ? OwnDirectory() + "\\zolproxy.dll" : library);
}
