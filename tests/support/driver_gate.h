// A device in front of the reference driver: the driver is installed at a
// path of the gate's own, the gate at the driver's path, and every open,
// request and close goes on to the driver, but for those a rule catches.
// A rule holds a request before the driver sees it or its reply after the
// driver answered (until the test lets it go), fails it without the driver,
// or slows it; a connection can be held in its close. A test thus puts the
// library at exactly the step it means to look at, with the real driver's
// books behind it.
#pragma once

#include <zolhost/zolhost.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "host/zoldriver.h"

namespace zoltest {

struct GateRequest {
  int connection;  // 1 for the first open through the gate, 2 for the next ...
  uint32_t code, method, handle;
  std::vector<uint8_t> head;  // the request's first bytes

  bool Is(uint32_t c, uint32_t m) const { return code == c && method == m; }
  uint32_t Word(size_t offset) const;
};

class DriverGate {
 public:
  enum class Step {
    HoldRequest,  // before the driver sees it, until Let
    HoldReply,    // after the driver answered, until Let
    Fail,         // DeviceIoControl answers FALSE; the driver never sees it
    Slow,         // the reply comes `ms` later
  };
  using Match = std::function<bool(const GateRequest&)>;

  explicit DriverGate(zoldrv::HostDriver& driver);
  ~DriverGate();  // lets everything held go, then removes the gate
  DriverGate(const DriverGate&) = delete;
  DriverGate& operator=(const DriverGate&) = delete;

  // The next `times` matching requests (every one for -1) take the step.
  void On(Match match, Step step, int times = 1, uint32_t ms = 0);
  // The close of every connection that has sent a matching request is held.
  void HoldCloseOf(Match match);

  // Waits until `n` requests (or closes) are held; lets the oldest go.
  bool AwaitHeld(int n = 1, int timeoutMs = 5000);
  bool AwaitHeldCloses(int n = 1, int timeoutMs = 5000);
  void Let();
  void LetCloses();
  int held();
  int heldCloses();
  // Every request that passed the gate so far, in order.
  std::vector<GateRequest> seen();

 private:
  struct Rule {
    Match match;
    Step step;
    int times;
    uint32_t ms;
  };
  struct Connection {
    int serial;
    HANDLE driver;
    bool holdClose = false;
  };
  static int Open(void*, const char*, uint32_t, uint32_t, uint32_t, uint32_t, void**);
  static int Control(void*, void*, uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t*);
  static void Close(void*, void*);
  void Hold(std::unique_lock<std::mutex>& lock, int* counter);

  zoldrv::HostDriver& driver_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Rule> rules_;
  std::vector<Match> close_rules_;
  std::vector<GateRequest> seen_;
  int serial_ = 0;
  int held_ = 0, held_closes_ = 0;
  uint64_t lets_ = 0, let_closes_ = 0, holds_ = 0, close_holds_ = 0;
  bool open_ = false;  // everything goes through: the gate is going
};

}  // namespace zoltest
