// zolwine.exe SCENARIO: the Windows clients scripts/wine runs against the
// kernel driver. Each scenario prints its checks and exits with the number
// of failures (0: passed).
#include <string.h>

#include "harness.h"

namespace {

// Looks up the first argument in a table of named scenarios, runs the matching function with the
// remaining arguments and turns the result into the process's exit code. Scenarios that need a
// second process start this same program again, so their child halves sit in the same table and
// their exit codes pass through the same path. An unknown or missing name prints the table as
// usage and answers 2.
struct Entry {
  const char* name;
  zolwin::Scenario run;
  const char* what;
};

// Parents pass the child names to Spawn as plain text, so renaming an entry such as "held-child"
// means changing the Spawn call too. The descriptions appear only in the usage listing.
const Entry kScenarios[] = {
    {"nodevice", zolwin::NoDevice, "CoCreateInstance and the exports without the driver"},
    {"session", zolwin::Session, "the end-to-end session, statistics at 0 after CoFreeUnusedLibraries"},
    {"refused", zolwin::Refused, "requests the driver refuses: DeviceIoControl FALSE, no bytes"},
    {"fallback", zolwin::Fallback, "a session through \\\\.\\korzol (the fallback driver)"},
    {"held", zolwin::HeldAtExit, "a child exits holding objects; the library gives them back"},
    {"held-child", zolwin::HeldAtExitChild, "(the child of held)"},
    {"killed", zolwin::Killed, "a child is killed holding objects and a wait; the driver reclaims them"},
    {"killed-child", zolwin::KilledChild, "(the child of killed)"},
    {"busy-exit", zolwin::BusyExit, "a child ends while the worker is inside a 2 s Notify; it exits at once"},
    {"busy-exit-child", zolwin::BusyExitChild, "(the child of busy-exit)"},
    {"unload", zolwin::Unload, "FreeLibrary with an advise held: everything back, the process unharmed"},
    {"peers", zolwin::Peers, "two client processes at once, each with only its own notifications"},
    {"peer", zolwin::Peer, "(a child of peers)"},
    {"private", zolwin::Private, "another process's trace and statistics show nothing of a client but the totals"},
    {"private-child", zolwin::PrivateChild, "(the child of private)"},
    {"crowd", zolwin::Crowd, "the most processes at once; the next one finds no device"},
    {"crowd-child", zolwin::CrowdChild, "(a child of crowd)"},
    {"walk", zolwin::Walk, "every slot of every proxy class, one request each"},
    {"bench", zolwin::Bench, "proxy against bare DeviceIoControl; batches through the worker (informational)"},
    {"load", zolwin::LoadOnly, "LoadLibrary of the library only (WOW64)"},
    {"mta", zolwin::Mta, "created and called from the multithreaded apartment, shared with its threads"},
    {"apartments", zolwin::Apartments, "a proxy handed to a second STA by stream and by the global interface table"},
    {"identity", zolwin::Identity, "one IUnknown per driver object, across IPlugin/IPlugin2 and the managers"},
    {"smartptr", zolwin::SmartPointers, "ComPtr with IID_PPV_ARGS and As, _com_ptr_t equality"},
    {"cclient", zolwin::CClient, "a C client with COBJMACROS"},
    {"sta-sink", zolwin::StaSink, "a sink marshalled from its STA, unadvised there while a Notify waits for it"},
};

}  // namespace

int main(int argc, char** argv) {
  // Unbuffered, because some children end through ExitProcess or are terminated; what they printed
  // before that must already be out.
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc >= 2) {
    for (const Entry& e : kScenarios) {
      if (strcmp(argv[1], e.name) != 0) continue;
      std::vector<std::string> arguments(argv + 2, argv + argc);
      // The scenario's own result is added to the failed checks: a scenario that fails one CHECK
      // and then returns 1 exits with 2.
      int failed = e.run(arguments);
      failed += zolwin::Failures();
      printf("%s %s\n", e.name, failed ? "FAILED" : "passed");
      return failed;
    }
  }
  printf("usage: zolwine.exe SCENARIO [ARGS]\n");
  for (const Entry& e : kScenarios) printf("  %-13s %s\n", e.name, e.what);
  return 2;
}
