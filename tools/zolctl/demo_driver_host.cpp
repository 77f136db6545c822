// The demo's driver on the host: the reference driver as this process's device.
#include <stdio.h>

#include "demo_driver.h"
#include "host/zoldriver.h"

namespace zolctl {

struct DemoDriver::State {
  // Declared before tap, so it is destroyed after tap, since members go in reverse order.
  zoldrv::HostDriver driver;  // outlives the module: detach still talks to it
  TraceTap tap;
};

DemoDriver::DemoDriver() : state_(new State) {}
// State is only declared in the header, so it has to be deleted here, where its definition is
// known.
DemoDriver::~DemoDriver() { delete state_; }

bool DemoDriver::Install() {
  if (state_->driver.Install()) return true;
  fprintf(stderr, "zolctl: the host layer refused to install the reference driver\n");
  return false;
}

const char* DemoDriver::DevicePath() const { return zoldrv::kDevicePath; }
bool DemoDriver::Tracing() const { return state_->tap.active(); }
std::vector<TraceRecord> DemoDriver::Take() { return state_->tap.Take(); }
uint32_t DemoDriver::Refused() { return state_->driver.GetStats().rejected; }
uint32_t DemoDriver::References() { return state_->driver.OutstandingReferences(); }

// Keeps just the handle and reference count of each report; the result is empty when the driver
// lists no objects.
std::vector<DemoDriver::Held> DemoDriver::Objects() {
  std::vector<Held> held;
  for (const zoldrv::ObjectReport& o : state_->driver.Objects()) held.push_back({o.handle, o.references});
  return held;
}

std::string DemoDriver::LastRefusal() {
  zoldrv::Stats stats = state_->driver.GetStats();
  // Without a refusal the last-rejected fields describe nothing, so the text stays empty. Code 7
  // with method 3 would read "0x7/3: " and the reason's name.
  if (!stats.rejected) return "";
  char text[160];
  snprintf(text, sizeof text, "0x%X/%u: %s", stats.lastRejectedCode, stats.lastRejectedMethod,
           zolproto::ReasonName(stats.lastReason));
  return text;
}

}  // namespace zolctl
