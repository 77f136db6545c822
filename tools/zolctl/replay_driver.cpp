// The driver module behind `zolctl replay` (libzolreplay.so): the host layer
// loads it from ZOLHOST_DRIVER into the client's process, and it answers the
// client's requests from the trace named by ZOLREPLAY_TRACE. What it found
// goes to the file named by ZOLDRIVER_REPORT (first line "ok" or "failed"),
// or to standard error.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <zolhost/zolhost.h>

#include "protocol/protocol.h"
#include "replay.h"

namespace {

zolctl::Replayer* replayer = nullptr;  // lives as long as the process: the library's detach still calls it
std::string reportPath;                // ZOLDRIVER_REPORT as the process started
pid_t startedIn = 0;                   // a child forked from the client reports nothing

int Open(void*, const char*, uint32_t, uint32_t, uint32_t, uint32_t, void**) { return 1; }

int Control(void*, void*, uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
            uint32_t* bytesReturned) {
  try {
    return replayer->Serve(code, in, inSize, out, outSize, bytesReturned) ? TRUE : FALSE;
  } catch (...) {
    if (bytesReturned) *bytesReturned = 0;
    return FALSE;
  }
}

void Close(void*, void*) {}

// Constructed as the module loads, so destroyed after the libraries were
// detached at exit: the report covers what their detach sent.
struct FinalReport {
  ~FinalReport() {
    if (!replayer || getpid() != startedIn) return;
    try {
      replayer->Shutdown();
      const std::string text = "zolreplay: " + replayer->Report();
      const bool failed = replayer->diverged();
      FILE* file = reportPath.empty() ? nullptr : fopen(reportPath.c_str(), "w");
      if (file) {
        fprintf(file, "%s\n%s", failed ? "failed" : "ok", text.c_str());
        fclose(file);
      } else {
        fputs(text.c_str(), stderr);
      }
    } catch (...) {
    }
  }
} finalReport;

}  // namespace

extern "C" __attribute__((visibility("default"))) int ZolHostDriverStart(void) {
  try {
    const char* path = getenv("ZOLREPLAY_TRACE");
    if (!path || !*path) {
      fprintf(stderr, "zolreplay: ZOLREPLAY_TRACE names no trace to replay\n");
      return 0;
    }
    zolctl::Recording recording;
    std::string error;
    if (!zolctl::Recording::Load(path, &recording, &error)) {
      fprintf(stderr, "zolreplay: %s\n", error.c_str());
      return 0;
    }
    replayer = new zolctl::Replayer(std::move(recording));
    // The recording and the report are this process's alone.
    if (const char* report = getenv("ZOLDRIVER_REPORT")) reportPath = report;
    unsetenv("ZOLDRIVER_REPORT");
    unsetenv("ZOLREPLAY_TRACE");
    startedIn = getpid();
    ZolHostDevice device{replayer, Open, Control, Close};
    return ZolHostInstallDevice(zolproto::kDevicePath, &device);
  } catch (...) {
    return 0;
  }
}
