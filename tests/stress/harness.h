// The pieces of the stress run that are not the clients' mix: settings from
// the environment, sinks that catch a late Notify, the bookkeeping of advises
// whose holder let go, a watchdog that turns a hang into a failure naming
// the step that hangs, and the library loaded through the host loader.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <zolhost/zolhost.h>
#include <zolproxy.h>

#include "host/zoldriver.h"

namespace zolstress {

// ZOL_STRESS_SECONDS (per test, default 2), ZOL_STRESS_THREADS (default 16),
// ZOL_STRESS_SEED (default: random, printed), ZOL_STRESS_WATCHDOG (seconds a
// single step may take before the run is aborted, default 30).
struct Settings {
  double seconds = 2;
  unsigned threads = 16;
  uint64_t seed = 0;
  unsigned stallSeconds = 30;

  static Settings FromEnvironment();
};

// Whatever the run saw that a correct library never does. Every counter is
// checked at the end; the first lines of each kind are kept for the report.
class Findings {
 public:
  std::atomic<uint64_t> notes{0};        // Notify calls into live sinks
  std::atomic<uint64_t> late{0};         // Notify into a sink after its advise ended
  std::atomic<uint64_t> wrongThread{0};  // Notify on a client's own thread
  std::atomic<uint64_t> misrouted{0};    // Notify with another advise's value
  std::atomic<uint64_t> identity{0};     // two live pointers for one object and interface
  std::atomic<uint64_t> idle{0};         // differences found while every client held nothing
  std::atomic<uint32_t> maxPending{0};   // most waits the driver held at once

  void Failed(const std::string& operation, HRESULT hr);
  // One line of a kind; only the first few of each kind are kept.
  void Note(const char* kind, const std::string& line);

  uint64_t FailureCount();
  std::string FailureReport();
  std::string Lines(const char* kind);

 private:
  std::mutex lock_;
  std::map<std::string, std::pair<uint64_t, HRESULT>> failures_;  // by operation: count, first status
  std::map<std::string, std::vector<std::string>> lines_;
};

// True on the clients' own threads; a Notify there did not come from the worker.
extern thread_local bool onClientThread;

// A client's sink. After Poison (its advise has ended) any Notify is a
// finding. Notify never blocks, so UnadviseSink's wait for a running Notify
// always ends.
class Sink final : public IPluginNotifySink {
 public:
  Sink(Findings& findings, uint32_t value) : findings_(findings), value_(value) {}
  virtual ~Sink() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Notify(uint32_t first, uint32_t second, uint32_t value) override;

  void Poison() { poisoned_.store(true); }
  uint32_t value() const { return value_; }
  // A probe: the injected event with this argument is awaited.
  void Expect(uint32_t arg) { expected_.store(arg); }
  bool Seen() const { return seen_.load(); }

 private:
  Findings& findings_;
  const uint32_t value_;
  std::atomic<bool> poisoned_{false};
  std::atomic<uint32_t> expected_{0};
  std::atomic<bool> seen_{false};
};

// Sinks whose advise has ended. Under AddressSanitizer they are freed at
// once, so a late Notify is reported as a use after free with the stack of
// the release that ended the advise; otherwise they are kept (the newest
// ones, within a bound) so the poison flag can still be read.
class Quarantine {
 public:
  ~Quarantine() { Clear(); }
  void Put(Sink* sink);
  void Clear();

 private:
  std::mutex lock_;
  std::deque<Sink*> kept_;
};

// Advised sinks whose holder let go of its reference without UnadviseSink:
// the advise lives on while other holders keep the proxy, and ends with the
// proxy's last Release. That Release is the one answering 0; any entry made
// before it began (Mark) is of this proxy or of an earlier one at the same
// address, which is gone as well, so poisoning it never accuses a live advise.
class Orphans {
 public:
  uint64_t Mark() const { return sequence_.load(); }
  void Add(const void* proxy, Sink* sink);
  void ProxyGone(const void* proxy, uint64_t mark, Quarantine& quarantine);
  // Every client has released everything: no advise may be left.
  void PoisonAll(Quarantine& quarantine);
  size_t size();

 private:
  struct Entry {
    uint64_t sequence;
    Sink* sink;
  };
  std::mutex lock_;
  std::atomic<uint64_t> sequence_{0};
  std::unordered_multimap<const void*, Entry> entries_;
};

// Aborts the process when a participant stays in one step past its bound
// (the stall bound, plus what the step declares), after printing every
// participant's step and the dump. A deadlock fails the test instead of
// hanging CI.
class Watchdog {
 public:
  static constexpr unsigned kMaxParticipants = 80;

  Watchdog(unsigned stallSeconds, std::function<void()> dump);
  ~Watchdog();

  // `what` must be a string literal. `detail` is printed with it.
  void Step(unsigned who, const char* what, uint64_t detail = 0, double extraSeconds = 0);
  // A step that only waits for others: when the bound passes, the report
  // leads with the oldest step that does not.
  void Wait(unsigned who, const char* what, uint64_t detail = 0);
  void Leave(unsigned who) { Step(who, nullptr); }
  void Name(unsigned who, std::string name);
  // A crash prints every participant's step before the process ends (not
  // under AddressSanitizer, whose own report says more).
  void ReportCrashes();

 private:
  struct Participant {
    std::atomic<const char*> what{nullptr};
    std::atomic<uint64_t> detail{0};
    std::atomic<int64_t> since{0};
    std::atomic<int64_t> deadline{0};
    std::atomic<bool> waiting{false};
    std::string name;
  };
  void Set(unsigned who, const char* what, uint64_t detail, double extraSeconds, bool waiting);
  void Watch();
  [[noreturn]] void Fire(unsigned who, int64_t now);
  static void OnCrash(int signal);

  const unsigned stallSeconds_;
  std::function<void()> dump_;
  Participant participants_[kMaxParticipants];
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// zolproxy.so through the host loader, so DllMain runs at load and unload.
class Library {
 public:
  bool Load();
  HRESULT CreateManager(REFIID iid, void** out);  // DllGetClassObject + CreateInstance
  HRESULT CanUnloadNow();
  bool Unload();
  bool loaded() const { return module_ != nullptr; }

 private:
  HMODULE module_ = nullptr;
};

// What the driver's books say, for comparison with the state right after load.
struct DriverView {
  uint32_t references = 0;
  uint32_t registrations = 0;
  uint32_t connections = 0;
  uint32_t pending = 0;
  uint32_t rejected = 0;
  uint32_t queued = 0;
  std::vector<zoldrv::ObjectReport> objects;

  static DriverView Of(zoldrv::HostDriver& driver);
  std::string ObjectList() const;
  std::string Summary() const;
};

std::string Hex(uint32_t value);
const char* TypeName(zoldrv::EntityType type);

}  // namespace zolstress
