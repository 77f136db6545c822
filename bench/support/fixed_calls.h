// The fixed-size operations the call benchmarks measure (SignalA,
// ExchangeFourWords, ExchangePluginBlock, GetPortA for the registered port),
// the objects they run on, and one call of each in its three forms: through
// the proxy, the floor stub, the bare DeviceIoControl.
#pragma once

#include <zolproxy.h>

#include <vector>

#include "session.h"

namespace zolbench {

struct Fixed {
  Session* session;
  IPlugin* plugin;
  IPluginPort* port;  // keeps the port proxy registered
  HANDLE channel;     // the benchmark's own, for the floor and the bare requests
  FourWordBlock four;
  PluginBlock block;
};
extern Fixed fixed;

// Attaches the library, makes the objects and checks that each proxy
// request is the floor's, byte for byte; exits when it is not.
void SetUpFixed();
void TearDownFixed();

struct Form {
  const char* name;
  uint32_t payload;  // reply bytes after the status
  uint32_t first;    // the first payload word (the port's handle for GetPortA)
  // The proxy's call; GetPortA stores its reference in *port, the others
  // leave it alone.
  void (*proxy)(IPluginPort** port);
  void (*floor)();
  void (*bare)();
};
extern const Form kForms[4];

// The bare requests: the proxy's bytes, built once; room for any reply.
extern uint32_t signal_request[3], four_request[7], block_request[621], port_request[5];
extern uint32_t bare_reply[619];

// The device's answer to every request of the plug-in interface: status
// S_OK, `first`, then filler to `payload` bytes.
void Answer(uint32_t payload, uint32_t first = 0);
inline void Answer(const Form& f) { Answer(f.payload, f.first); }

}  // namespace zolbench
