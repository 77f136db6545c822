/*
 * Gathers what goes wrong while client threads drive the library under load, and ends the process
 * when one of them stalls. Sinks check the notifications they receive and record faults in
 * Findings. A sink whose advise has ended goes to Quarantine, which poisons it so that a late call
 * can be noticed; Orphans holds sinks until their proxy is gone and then passes them on. Watchdog
 * compares participants' deadlines with the clock on a thread of its own. Library loads the proxy
 * module and creates managers through it, and DriverView copies the driver's counts for reports.
 */
#include "harness.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <sstream>

namespace zolstress {

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer a poisoned sink is freed at once, so a late call shows up as a use after
// free with its stack.
constexpr bool kFreePoisoned = true;
#else
// Otherwise poisoned sinks stay allocated for a while, so that a late Notify reaches a live object
// and is counted.
constexpr bool kFreePoisoned = false;
#endif
constexpr size_t kQuarantineBound = size_t(1) << 20;
// Limits only the lines kept for printing; the counters in Findings go on past it.
constexpr size_t kLinesPerKind = 12;

// A signal handler receives no object, so OnCrash finds its watchdog here.
std::atomic<Watchdog*> crashReporter{nullptr};

// Milliseconds on the steady clock, so a change of the system time cannot move a deadline.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The whole text must be a number: "2.5" is taken, while "2s", an empty text or an unset variable
// gives the fallback.
double EnvNumber(const char* name, double fallback) {
  const char* text = getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  double value = strtod(text, &end);
  return end && *end == '\0' ? value : fallback;
}

}  // namespace

thread_local bool onClientThread = false;

std::string Hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

const char* TypeName(zoldrv::EntityType type) {
  switch (type) {
    case zoldrv::EntityType::kCallbackManager:
      return "callback manager";
    case zoldrv::EntityType::kManager:
      return "manager";
    case zoldrv::EntityType::kEngine:
      return "engine";
    case zoldrv::EntityType::kPlugin:
      return "plug-in";
    case zoldrv::EntityType::kPort:
      return "port";
    default:
      return "?";
  }
}

Settings Settings::FromEnvironment() {
  Settings s;
  s.seconds = EnvNumber("ZOL_STRESS_SECONDS", s.seconds);
  // Written as a negation so that NaN, for which every comparison is false, also becomes 2.
  if (!(s.seconds > 0)) s.seconds = 2;
  double threads = EnvNumber("ZOL_STRESS_THREADS", s.threads);
  // Limited before the conversion to unsigned: 1 gives 2, 100 gives 64, and 7.9 is cut to 7.
  s.threads = threads < 2 ? 2 : threads > 64 ? 64 : unsigned(threads);
  double stall = EnvNumber("ZOL_STRESS_WATCHDOG", s.stallSeconds);
  s.stallSeconds = stall < 1 ? 1 : unsigned(stall);
  // Base 0 lets the seed be given in decimal or as 0x hexadecimal. Without one, two 32-bit draws
  // fill the upper and lower halves.
  const char* seed = getenv("ZOL_STRESS_SEED");
  if (seed && *seed)
    s.seed = strtoull(seed, nullptr, 0);
  else
    s.seed = (uint64_t(std::random_device{}()) << 32) | std::random_device{}();
  return s;
}

// ---- Findings ----

void Findings::Failed(const std::string& operation, HRESULT hr) {
  std::lock_guard<std::mutex> guard(lock_);
  auto& entry = failures_[operation];
  // A new entry starts with count 0, so only the first failure of an operation stores its HRESULT;
  // later ones just raise the count.
  if (entry.first++ == 0) entry.second = hr;
}

void Findings::Note(const char* kind, const std::string& line) {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string>& lines = lines_[kind];
  if (lines.size() < kLinesPerKind) lines.push_back(line);
}

uint64_t Findings::FailureCount() {
  std::lock_guard<std::mutex> guard(lock_);
  uint64_t n = 0;
  for (const auto& f : failures_) n += f.second.first;
  return n;
}

std::string Findings::FailureReport() {
  std::lock_guard<std::mutex> guard(lock_);
  std::ostringstream out;
  for (const auto& f : failures_)
    out << "  " << f.first << ": " << f.second.first << " failed, first with " << Hex(uint32_t(f.second.second))
        << "\n";
  return out.str();
}

std::string Findings::Lines(const char* kind) {
  std::lock_guard<std::mutex> guard(lock_);
  std::ostringstream out;
  // Looking up a kind that was never noted adds an empty list, so the result is an empty string.
  // This changes the map, which is one more reason for the lock.
  for (const std::string& line : lines_[kind]) out << "  " << line << "\n";
  return out.str();
}

// ---- Sink ----

HRESULT STDMETHODCALLTYPE Sink::QueryInterface(REFIID riid, void** ppv) {
  bool mine = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPluginNotifySink);
  *ppv = mine ? this : nullptr;
  return mine ? S_OK : E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE Sink::Notify(uint32_t first, uint32_t second, uint32_t value) {
  // Tested first, so a late call counts as late only and not also as misrouted or on the wrong
  // thread. It returns S_OK like any other, and the sender notices nothing.
  if (poisoned_.load()) {
    findings_.late++;
    findings_.Note("late", "Notify(" + std::to_string(first) + ", " + std::to_string(second) + ", " + Hex(value) +
                               ") on the sink of advise value " + Hex(value_) + " after its advise ended");
    return S_OK;
  }
  // A notification on the wrong thread or with a foreign value is still counted in notes below,
  // since it did arrive.
  if (onClientThread) {
    findings_.wrongThread++;
    findings_.Note("thread", "Notify(" + std::to_string(first) + ", ...) ran on a client thread");
  }
  if (value != value_) {
    findings_.misrouted++;
    findings_.Note("misrouted", "Notify with value " + Hex(value) + " reached the sink of " + Hex(value_));
  }
  findings_.notes++;
  // Zero means that no injected event is awaited, so an awaited number must not be zero.
  uint32_t expected = expected_.load();
  if (expected && first == zoldrv::kEventInjected && second == expected) seen_.store(true);
  return S_OK;
}

// ---- Quarantine ----

void Quarantine::Put(Sink* sink) {
  // Poisoning comes before the sink is stored or freed, so a call from here on counts as late.
  sink->Poison();
  if (kFreePoisoned) {
    delete sink;
    return;
  }
  Sink* old = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    kept_.push_back(sink);
    // The oldest sink leaves first: adding number 1,048,577 frees the first one, and a call to
    // that one would no longer be caught here.
    if (kept_.size() > kQuarantineBound) {
      old = kept_.front();
      kept_.pop_front();
    }
  }
  // Done outside the lock to keep other threads from waiting; deleting null does nothing when the
  // bound was not reached.
  delete old;
}

void Quarantine::Clear() {
  std::deque<Sink*> kept;
  {
    std::lock_guard<std::mutex> guard(lock_);
    kept.swap(kept_);
  }
  for (Sink* sink : kept) delete sink;
}

// ---- Orphans ----

void Orphans::Add(const void* proxy, Sink* sink) {
  std::lock_guard<std::mutex> guard(lock_);
  // The number is taken under the lock, so it rises in the order of adding. One proxy may have
  // several entries.
  entries_.emplace(proxy, Entry{++sequence_, sink});
}

// Takes only the proxy's entries numbered up to mark, since a new proxy may get the address of a
// freed one. With entries 3, 5 and 9 and mark 5, the sinks of 3 and 5 are poisoned and 9 stays.
void Orphans::ProxyGone(const void* proxy, uint64_t mark, Quarantine& quarantine) {
  std::vector<Sink*> gone;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto range = entries_.equal_range(proxy);
    for (auto it = range.first; it != range.second;) {
      if (it->second.sequence <= mark) {
        gone.push_back(it->second.sink);
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The lock is released by now, so the locks of Orphans and Quarantine are never held together
  // here.
  for (Sink* sink : gone) quarantine.Put(sink);
}

void Orphans::PoisonAll(Quarantine& quarantine) {
  std::unordered_multimap<const void*, Entry> entries;
  {
    std::lock_guard<std::mutex> guard(lock_);
    entries.swap(entries_);
  }
  for (auto& e : entries) quarantine.Put(e.second.sink);
}

size_t Orphans::size() {
  std::lock_guard<std::mutex> guard(lock_);
  return entries_.size();
}

// ---- Watchdog ----

Watchdog::Watchdog(unsigned stallSeconds, std::function<void()> dump)
    : stallSeconds_(stallSeconds), dump_(std::move(dump)) {
  // The names are set before the thread starts, because it reads them.
  for (unsigned i = 0; i < kMaxParticipants; ++i) participants_[i].name = "participant " + std::to_string(i);
  thread_ = std::thread([this] { Watch(); });
}

Watchdog::~Watchdog() {
  Watchdog* self = this;
  // Clears the pointer only if it still names this watchdog. The exchange overwrites its first
  // argument on failure, hence the local copy.
  crashReporter.compare_exchange_strong(self, nullptr);
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Set under the lock so that Watch cannot miss it between testing stop_ and going to sleep.
    // The join must follow before the members it uses are destroyed.
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Watchdog::ReportCrashes() {
  // AddressSanitizer prints its own report for such signals, so its handlers are left in place.
  if (kFreePoisoned) return;
  crashReporter.store(this);
  struct sigaction action = {};
  action.sa_handler = OnCrash;
  // The default action is restored on entry, so the raise at the end of OnCrash ends the process
  // instead of calling the handler again.
  action.sa_flags = SA_RESETHAND;
  // SIGABRT is left out, so the abort in Fire does not print the participants a second time.
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(signal, &action, nullptr);
}

void Watchdog::OnCrash(int signal) {
  char line[192];
  int n = snprintf(line, sizeof line, "\nsignal %d; every participant's step:\n", signal);
  // Uses write because the interrupted thread may hold a stdio lock. If even that fails, the
  // process exits with the shell's code for the signal, such as 139 for signal 11.
  if (write(2, line, size_t(n)) < 0) _exit(128 + signal);
  if (Watchdog* w = crashReporter.load()) {
    int64_t now = Now();
    for (Participant& p : w->participants_)
      if (const char* what = p.what.load()) {
        n = snprintf(line, sizeof line, "  %-12s %-48s (%llu) for %lld ms\n", p.name.c_str(), what,
                     (unsigned long long)p.detail.load(), (long long)(now - p.since.load()));
        if (write(2, line, size_t(n)) < 0) break;
      }
  }
  raise(signal);
}

void Watchdog::Name(unsigned who, std::string name) {
  if (who < kMaxParticipants) participants_[who].name = std::move(name);
}

void Watchdog::Step(unsigned who, const char* what, uint64_t detail, double extraSeconds) {
  Set(who, what, detail, extraSeconds, false);
}

// Marks the step as waiting for others, so that Fire looks for another participant to blame.
void Watchdog::Wait(unsigned who, const char* what, uint64_t detail) { Set(who, what, detail, 0, true); }

void Watchdog::Set(unsigned who, const char* what, uint64_t detail, double extraSeconds, bool waiting) {
  if (who >= kMaxParticipants) return;
  Participant& p = participants_[who];
  int64_t now = Now();
  p.detail.store(detail);
  p.since.store(now);
  // A stall limit of 20 seconds with 1.5 extra puts the deadline 21,500 ms from now.
  p.deadline.store(now + int64_t((stallSeconds_ + extraSeconds) * 1000));
  p.waiting.store(waiting);
  // Stored last: a participant counts as active once what is not null, and its deadline must be in
  // place by then. Only the pointer is kept, so the text must outlive the step, as a literal does.
  p.what.store(what);
}

void Watchdog::Watch() {
  std::unique_lock<std::mutex> guard(lock_);
  // Wakes every 100 ms to check, or at once when the destructor sets stop_.
  while (!wake_.wait_for(guard, std::chrono::milliseconds(100), [this] { return stop_; })) {
    int64_t now = Now();
    for (unsigned i = 0; i < kMaxParticipants; ++i) {
      Participant& p = participants_[i];
      if (p.what.load() && now > p.deadline.load()) Fire(i, now);
    }
  }
}

void Watchdog::Fire(unsigned who, int64_t now) {
  // Those waiting for others are not the ones to name.
  for (unsigned i = 0; i < kMaxParticipants; ++i) {
    // Moves the blame to the longest-running participant that is not waiting. If A waits since
    // 100, B works since 300 and C since 200, it goes from A to B and then to C. When all of them
    // wait, the first one stays named.
    Participant& p = participants_[i];
    if (p.what.load() && !p.waiting.load() &&
        (participants_[who].waiting.load() || p.since.load() < participants_[who].since.load()))
      who = i;
  }
  // The dump asks the driver; should that hang too, the process still ends.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    fprintf(stderr, "watchdog: the dump did not finish either\n");
    abort();
  }).detach();
  fprintf(stderr, "\nwatchdog: %s is stuck in '%s' (%llu) for %lld ms; every participant:\n",
          participants_[who].name.c_str(), participants_[who].what.load(),
          (unsigned long long)participants_[who].detail.load(), (long long)(now - participants_[who].since.load()));
  for (unsigned i = 0; i < kMaxParticipants; ++i) {
    Participant& p = participants_[i];
    if (const char* what = p.what.load())
      fprintf(stderr, "  %-12s %-48s (%llu) for %lld ms\n", p.name.c_str(), what, (unsigned long long)p.detail.load(),
              (long long)(now - p.since.load()));
  }
  fflush(stderr);
  // Runs on the watchdog's thread while Watch still holds lock_, so the dump must not do anything
  // that takes that lock.
  if (dump_) dump_();
  // abort does not promise to flush stdio, so what the dump printed could be lost without this.
  fflush(stdout);
  fflush(stderr);
  abort();
}

// ---- Library ----

bool Library::Load() {
  module_ = LoadLibraryA(ZOLPROXY_PATH);
  return module_ != nullptr;
}

HRESULT Library::CreateManager(REFIID iid, void** out) {
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  *out = nullptr;
  // Calling the exported function directly needs no registry entry for the class.
  auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
  if (!get) return E_FAIL;
  IClassFactory* factory = nullptr;
  HRESULT hr = get(CLSID_PluginManager, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(nullptr, iid, out);
  // Released whether or not CreateInstance succeeded, since a factory still held could keep the
  // module from reporting that it can unload.
  factory->Release();
  return hr;
}

HRESULT Library::CanUnloadNow() {
  using CanUnload = HRESULT(STDAPICALLTYPE*)(void);
  auto can = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(GetProcAddress(module_, "DllCanUnloadNow")));
  // The answers S_OK and S_FALSE both pass SUCCEEDED, so callers must compare with S_OK.
  return can ? can() : E_FAIL;
}

bool Library::Unload() {
  bool freed = FreeLibrary(module_) != FALSE;
  // Cleared even when freeing failed, so Load must come before any further use.
  module_ = nullptr;
  return freed;
}

// ---- DriverView ----

DriverView DriverView::Of(zoldrv::HostDriver& driver) {
  DriverView v;
  // These are separate calls, so the counts describe one moment only while the driver is idle.
  v.references = driver.OutstandingReferences();
  v.registrations = driver.RegistrationCount();
  v.connections = driver.OpenConnections();
  zoldrv::Stats stats = driver.GetStats();
  v.pending = stats.pending;
  v.rejected = stats.rejected;
  v.queued = driver.engine().QueuedEntries();
  v.objects = driver.Objects();
  return v;
}

std::string DriverView::ObjectList() const {
  std::ostringstream out;
  for (const zoldrv::ObjectReport& o : objects) {
    out << "    " << Hex(o.handle) << " " << TypeName(o.type) << " " << unsigned(o.number);
    // A port's number alone does not identify it, so its plug-in is named as well.
    if (o.type == zoldrv::EntityType::kPort) out << " of plug-in " << unsigned(o.plugin);
    out << ": " << o.references << " reference(s)\n";
  }
  return out.str();
}

std::string DriverView::Summary() const {
  std::ostringstream out;
  out << references << " reference(s), " << registrations << " registration(s), " << connections
      << " open connection(s), " << pending << " pending wait(s), " << queued << " queued entr(ies), " << rejected
      << " refused request(s)";
  return out.str();
}

}  // namespace zolstress
