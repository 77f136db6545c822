// The driver behind `zolctl demo` and what it can tell about the session: on
// the host the reference driver, installed in this process, with the host's
// device trace; on Windows the kernel driver, already running, with its own
// request trace and statistics.
#ifndef ZOLCTL_DEMO_DRIVER_H
#define ZOLCTL_DEMO_DRIVER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "trace.h"

namespace zolctl {

class DemoDriver {
 public:
  struct Held {
    uint32_t handle, references;
  };

  DemoDriver();
  ~DemoDriver();
  DemoDriver(const DemoDriver&) = delete;
  DemoDriver& operator=(const DemoDriver&) = delete;

  // Makes the driver reachable; false (with a message on stderr) when it cannot be.
  bool Install();
  const char* DevicePath() const;
  bool Tracing() const;  // whether Take can show the requests
  // This process's requests since the last call, each with its reply.
  std::vector<TraceRecord> Take();

  uint32_t Refused();           // requests the driver refused
  uint32_t References();        // references this client still holds
  std::vector<Held> Objects();  // who still holds them, where the driver can tell
  std::string LastRefusal();    // why the last refusal was, or empty

  struct State;

 private:
  State* state_;
};

}  // namespace zolctl

#endif
