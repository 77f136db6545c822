// `zolctl run` and `zolctl replay`: a client, unchanged, in a process of its
// own, with the library registered for it and a driver module installed in it.
#ifndef ZOLCTL_RUN_H
#define ZOLCTL_RUN_H

#include <string>
#include <vector>

namespace zolctl {

// Exit status when the client itself succeeded but left references or
// registrations behind (--leaks), or its requests differ from the recording.
constexpr int kFoundSomething = 3;

struct ClientRun {
  std::vector<std::string> command;  // the client and its arguments
  std::string library;               // zolproxy.so, registered for the client
  std::string driver;                // the driver module (ZOLHOST_DRIVER)
  std::string trace;                 // the library's trace (ZOLPROXY_TRACE), or empty
  std::string replay;                // the recording the replay module answers from, or empty
  bool leaks = false;                // list what the client left behind; exit status 3 when anything
};

// The client's exit status (128 + the signal when it was killed), or 3 as above.
int RunClient(const ClientRun& run);

}  // namespace zolctl

#endif
