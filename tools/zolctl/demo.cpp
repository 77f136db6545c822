// The demo session. Each client call is printed with its result, followed by
// the requests it caused, read back from the host's device trace and decoded
// with the protocol table. A step whose proxies the library cannot give yet
// prints the failure and the session goes on with what it has.
#include "demo.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include <zolproxy.h>
#undef interface  // the Windows headers' COM keyword; the protocol table uses the word as a name

#include "decode.h"
#include "demo_driver.h"
#include "engine/engine.h"

namespace zolctl {

namespace {

// Plays a fixed client session against a driver it installs itself. Run installs the driver, loads
// the library and then takes the steps in order, passing interface pointers and cookies along in
// Session's members; a step that fails leaves them null or zero, and later steps test for that.
// Calls go through Show, which prints the result and has Flush print the requests traced since.
// Sink gathers notifications under a lock, and ShowNotifications waits for a running total before
// printing them. The exit code depends on references left and requests refused.
const zoldrv::Population& Plugins() { return zoldrv::DefaultPopulation(); }

const char* EventName(uint32_t event) {
  static const char* const names[] = {"?",       "engine started", "engine stopped", "port connected", "data exchanged",
                                      "message", "injected"};
  // The event number comes from the driver, so it is checked against the table before it is used
  // as an index. Events 0 and 7 both give "?".
  return event < sizeof names / sizeof names[0] ? names[event] : "?";
}

// An export of the library; FARPROC only stands for "some function".
template <class F>
F Export(HMODULE module, const char* name) {
  // GetProcAddress returns null for a missing export, and the null passes through both casts, so
  // callers must test the result before calling it. The step through void* avoids a direct cast
  // between unrelated function types.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::string Result(HRESULT hr) {
  uint32_t status = uint32_t(hr);
  return status == 0 ? "S_OK" : status == 1 ? "S_FALSE" : StatusName(status);
}

// The client's sink. Notify runs on the library's worker thread; the session
// prints what arrived from its own thread, between steps. Win32 locking, so
// that the demo builds for Windows as it does for the host layer.
class Sink final : public IPluginNotifySink {
 public:
  struct Note {
    uint32_t first, second, value;
    bool onWorker;
  };

  // The lock has to exist before the sink is given to AdviseSink, since from then on Notify may
  // enter it from another thread.
  Sink() { InitializeCriticalSection(&lock_); }
  ~Sink() { DeleteCriticalSection(&lock_); }

  // Answers for IUnknown and the sink interface, and sets *ppv to null for the rest, as COM
  // requires. No reference is added because the count is fixed at 1.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    bool mine = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPluginNotifySink);
    *ppv = mine ? this : nullptr;
    return mine ? S_OK : E_NOINTERFACE;
  }
  // The client owns the sink; the library keeps no reference on it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Notify(uint32_t first, uint32_t second, uint32_t value) override {
    Guard guard(lock_);
    // Notify does no more than store the values and note whether it runs on another thread than
    // the client's. The lock is thus held briefly and the library's thread is not kept waiting on
    // output.
    notes_.push_back({first, second, value, GetCurrentThreadId() != client_});
    return S_OK;
  }

  // Waits until `total` notifications have arrived in all, or a while has passed.
  bool Await(size_t total) {
    // Polls every 5 ms, for about 3 seconds in all. Count takes the lock and gives it back before
    // Sleep, so Notify can get in between two looks.
    for (int waited = 0; Count() < total && waited < 3000; waited += 5) Sleep(5);
    return Count() >= total;
  }
  // Returns copies of the notes added since the last call, so the caller can print them without
  // the lock. With three notes stored and one already shown, it returns two and moves shown_ to 3.
  // Notes are not erased, which keeps Count a total for the whole session.
  std::vector<Note> TakeNew() {
    Guard guard(lock_);
    std::vector<Note> fresh(notes_.begin() + long(shown_), notes_.end());
    shown_ = notes_.size();
    return fresh;
  }
  size_t Count() {
    Guard guard(lock_);
    return notes_.size();
  }
  size_t OnWorker() {
    Guard guard(lock_);
    size_t n = 0;
    for (const Note& note : notes_) n += note.onWorker;
    return n;
  }

 private:
  // Holds the lock for a scope and leaves it on any way out, including an exception from a growing
  // vector. Copying is deleted because a copy would leave the critical section a second time.
  class Guard {
   public:
    explicit Guard(CRITICAL_SECTION& lock) : lock_(lock) { EnterCriticalSection(&lock_); }
    ~Guard() { LeaveCriticalSection(&lock_); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    CRITICAL_SECTION& lock_;
  };

  // Taken when the sink is built, so the sink must be built on the thread that makes the client
  // calls. Otherwise onWorker would be wrong for each note.
  DWORD client_ = GetCurrentThreadId();
  CRITICAL_SECTION lock_;
  std::vector<Note> notes_;
  size_t shown_ = 0;
};

class Session {
 public:
  explicit Session(const std::string& library) : library_(library) {}
  int Run();

 private:
  void Heading(const char* title, const char* text);
  void Say(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Prints the call with its result and the requests it made.
  HRESULT Show(const std::string& call, HRESULT hr);
  void Flush();
  void ShowNotifications(size_t expected);
  template <class T>
  void Drop(const char* name, T*& object);

  bool Load();
  void CreateManagers();
  void Advise();
  void PluginsAndPorts();
  void Engine();
  void OtherInterfaces();
  void ExchangeData();
  void ListPlugins();
  void Unadvise();
  void ReleaseAll();
  int Finish();

  std::string library_;
  DemoDriver driver_;  // outlives the module: detach still talks to it
  HMODULE module_ = nullptr;
  Sink sink_;

  uint32_t requests_ = 0, refused_ = 0;
  // The bytes of the worker's waits are counted in sent_ as well; waitBytes_ says how much of that
  // total they make up.
  uint64_t sent_ = 0, received_ = 0, waitBytes_ = 0;

  // A non-null pointer here stands for one reference that the session owns. The steps fill them
  // in, and ReleaseAll gives them back through Drop, which sets them to null again.
  IPluginManager* manager_ = nullptr;
  IPluginManager2* manager2_ = nullptr;
  IPlugin *tone_ = nullptr, *filter_ = nullptr, *rack_ = nullptr;
  IPluginPort *output_ = nullptr, *input_ = nullptr;
  IPluginEngine* engine_ = nullptr;
  IPluginContainer* container_ = nullptr;
  IPluginParameterSet* parameters_ = nullptr;
  IPlugin2* tone2_ = nullptr;
  IPluginPort2* output2_ = nullptr;
  // Zero means that no sink was registered. The steps use this to decide whether a notification is
  // worth waiting for and whether there is anything to withdraw.
  uint32_t managerCookie_ = 0, toneCookie_ = 0;
  size_t expected_ = 0;  // notifications the driver should have sent so far
};

void Session::Heading(const char* title, const char* text) { printf("\n== %s ==\n%s\n", title, text); }

// Returns void, which is what allows the steps, themselves void, to print a reason and leave in
// one statement: return Say(...).
void Session::Say(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  fputs("  ", stdout);
  vprintf(fmt, args);
  fputc('\n', stdout);
  va_end(args);
}

void Session::Flush() {
  for (const TraceRecord& r : driver_.Take()) {
    ++requests_;
    // A refused request adds 1 and an accepted one 0. Finish compares this count with the driver's
    // own.
    refused_ += !r.ok;
    sent_ += r.in.size();
    waitBytes_ += r.InterfaceCode() == 7 && r.Method() == 3 ? r.in.size() : 0;
    received_ += r.out.size();
    Summary s = Summarize(r.in.data(), uint32_t(r.in.size()), r.outSize, r.out.data(), uint32_t(r.out.size()), r.ok);
    // The worker's long waits complete whenever notifications arrive.
    bool worker = r.InterfaceCode() == 7 && r.Method() == 3;
    printf("      > %s%s%s%s\n        < %s\n", worker ? "[worker] " : "", s.name.c_str(), s.request.empty() ? "" : " ",
           s.request.c_str(), s.reply.c_str());
  }
  // Puts the lines out before the next call, which may block, and keeps them in order with
  // messages that go to stderr.
  fflush(stdout);
}

// The call is an argument, so it has already run and left its requests in the trace when this body
// starts. That is why the result can be printed above the requests that led to it. Returning hr
// lets callers wrap Show in SUCCEEDED or FAILED.
HRESULT Session::Show(const std::string& call, HRESULT hr) {
  printf("  %-58s %s\n", call.c_str(), Result(hr).c_str());
  Flush();
  return hr;
}

template <class T>
void Session::Drop(const char* name, T*& object) {
  // Makes Drop harmless for objects that a failed step did not deliver, so ReleaseAll can name
  // them all without testing.
  if (!object) return;
  ULONG left = object->Release();
  // The parameter is a reference to the pointer, so this clears the caller's own variable and a
  // second Drop does nothing.
  object = nullptr;
  printf("  %-58s %lu\n", (std::string(name) + "->Release()").c_str(), (unsigned long)left);
  Flush();
}

void Session::ShowNotifications(size_t expected) {
  // The target is a running total, not a count for this step. When all goes well it is 1 after the
  // port connection, 3 after the engine starts, 5 after it stops and 6 after the data exchange.
  expected_ += expected;
  sink_.Await(expected_);
  // Flushed after the wait, so that worker requests traced in the meantime appear above the sink
  // lines. A timeout is not an error here: whatever has arrived is printed.
  Flush();
  for (const Sink::Note& n : sink_.TakeNew())
    Say("sink: Notify(%u, %u, value %u)  %s (arg %u), %s", n.first, n.second, n.value, EventName(n.first), n.second,
        n.onWorker ? "on the library's worker thread" : "ON THE CLIENT'S THREAD");
}

bool Session::Load() {
  Heading("Loading the library",
          "LoadLibraryA runs DllMain, which asks the driver's root object for the callback manager.");
  module_ = LoadLibraryA(library_.c_str());
  // The load has no HRESULT of its own, so success or failure is mapped to one for Show, which
  // also prints the requests made while the library was loading.
  Show("LoadLibraryA(\"" + library_ + "\")", module_ ? S_OK : E_FAIL);
  return module_ != nullptr;
}

void Session::CreateManagers() {
  Heading("Creating the manager",
          "COM asks the library for its class object; CreateInstance asks the driver for the manager's handle.");
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  auto get = Export<GetClassObject>(module_, "DllGetClassObject");
  if (!get) {
    Say("the library does not export DllGetClassObject");
    return;
  }
  IClassFactory* factory = nullptr;
  // On failure both manager pointers stay null, and the later steps that need a manager skip
  // themselves or their calls.
  if (FAILED(Show("DllGetClassObject(CLSID_PluginManager, IID_IClassFactory)",
                  get(CLSID_PluginManager, IID_IClassFactory, reinterpret_cast<void**>(&factory)))))
    return;
  Show("factory->CreateInstance(IID_IPluginManager, &manager)",
       factory->CreateInstance(nullptr, IID_IPluginManager, reinterpret_cast<void**>(&manager_)));
  Show("factory->CreateInstance(IID_IPluginManager2, &manager2)",
       factory->CreateInstance(nullptr, IID_IPluginManager2, reinterpret_cast<void**>(&manager2_)));
  // The factory is needed for the two CreateInstance calls alone. The managers hold references of
  // their own and outlive it.
  Drop("factory", factory);
}

void Session::Advise() {
  Heading("Listening for notifications",
          "The first AdviseSink starts the driver's queue and the library's worker thread, which waits in the "
          "driver.");
  if (!manager_) return Say("(no manager: skipped)");
  Show("manager->AdviseSink(&sink, 1, &cookie)", manager_->AdviseSink(&sink_, 1, &managerCookie_));
}

void Session::PluginsAndPorts() {
  Heading("Plug-ins and ports", "Objects named in replies become proxies; ports are connected by handle.");
  if (!manager_) return Say("(no manager: skipped)");
  Show("manager->GetPluginByValue(0, &tone)", manager_->GetPluginByValue(0, &tone_));
  DataSelector selector;
  // The selector is filled with the raw class id of plug-in 1, so the lookup goes by identity
  // where the call above goes by number.
  memcpy(&selector, Plugins().plugins[1].classId, sizeof selector);
  Show("manager->GetPluginBySelector({class id of the Filter}, ...)",
       manager_->GetPluginBySelector(selector, 0, nullptr, &filter_));
  if (tone_) {
    Show("tone->AdviseSink(&sink, 2, &cookie)", tone_->AdviseSink(&sink_, 2, &toneCookie_));
    Show("tone->GetPortB(0, &output)", tone_->GetPortB(0, &output_));
  }
  if (filter_) Show("filter->GetPortA(0, &input)", filter_->GetPortA(0, &input_));
  // The order of the conditions matters: both ports must exist before the call, and the wait
  // follows only if the call succeeded and the tone generator has a sink. Waiting without one
  // would use up the full 3 seconds.
  if (output_ && input_ && SUCCEEDED(Show("output->SendPort(input)", output_->SendPort(input_))) && toneCookie_)
    ShowNotifications(1);  // the tone generator hears its port being connected
}

void Session::Engine() {
  Heading("An engine", "The engine proxy remembers whether it started it; only state changes reach the driver.");
  if (!tone_) return Say("(no plug-in: skipped)");
  if (FAILED(Show("tone->GetEngine(&engine)", tone_->GetEngine(&engine_)))) return;
  // Both registrations hear engine 0: the manager's and the tone generator's.
  size_t listeners = (managerCookie_ != 0) + (toneCookie_ != 0);
  // Compared with S_OK rather than tested with SUCCEEDED, because S_FALSE is a success code too
  // and would start a wait although the engine did not change state.
  if (Show("engine->Start()", engine_->Start()) == S_OK) ShowNotifications(listeners);
  Show("engine->Start()  (already started: nothing sent)", engine_->Start());
  if (Show("engine->Stop()", engine_->Stop()) == S_OK) ShowNotifications(listeners);
}

void Session::OtherInterfaces() {
  Heading("Other interfaces of the same objects",
          "QueryInterface is a round trip; the driver answers the same handle, the library a proxy per interface.");
  if (!manager_ && !tone_) return Say("(no objects: skipped)");
  // The conditions run from left to right, so the rack is asked for its container interface only
  // once it has been obtained.
  if (manager_ && SUCCEEDED(Show("manager->GetPluginByValue(2, &rack)", manager_->GetPluginByValue(2, &rack_))) &&
      SUCCEEDED(Show("rack->QueryInterface(IID_IPluginContainer, &container)",
                     rack_->QueryInterface(IID_IPluginContainer, reinterpret_cast<void**>(&container_))))) {
    IPlugin* child = nullptr;
    if (SUCCEEDED(Show("container->GetPluginByIndex(1, &child)", container_->GetPluginByIndex(1, &child))))
      Say("child %s the filter's proxy", child == filter_ ? "is" : "is NOT");
    // The child holds its own reference even if it is the same proxy as filter_, so it is released
    // separately here. After a failed call it is null and Drop does nothing.
    Drop("child", child);
  }
  if (tone_ &&
      SUCCEEDED(Show("tone->QueryInterface(IID_IPluginParameterSet, &parameters)",
                     tone_->QueryInterface(IID_IPluginParameterSet, reinterpret_cast<void**>(&parameters_))))) {
    // The driver keeps the value and answers the one it held before.
    uint32_t value = 440;
    Show("parameters->ExchangeValueAtA(1, &value = 440)", parameters_->ExchangeValueAtA(1, &value));
    Say("value is now %u", value);
    // The variable now holds the driver's earlier value, so it must be set again before the next
    // exchange. If the first call succeeded, this one sends 880 and brings back 440.
    value = 880;
    Show("parameters->ExchangeValueAtA(1, &value = 880)", parameters_->ExchangeValueAtA(1, &value));
    Say("value is now %u", value);
  }
  if (tone_ && SUCCEEDED(Show("tone->QueryInterface(IID_IPlugin2, &tone2)",
                              tone_->QueryInterface(IID_IPlugin2, reinterpret_cast<void**>(&tone2_))))) {
    Show("tone2->SendValueA(7)", tone2_->SendValueA(7));
  }
  if (output_ && SUCCEEDED(Show("output->QueryInterface(IID_IPluginPort2, &output2)",
                                output_->QueryInterface(IID_IPluginPort2, reinterpret_cast<void**>(&output2_))))) {
    WordPair pair = {{1, 2}};
    Show("output2->SendWordPairA({1, 2})", output2_->SendWordPairA(&pair));
  }
  if (manager2_ && filter_) {
    uint32_t number = 0;
    if (SUCCEEDED(Show("manager2->GetObjectValue(filter, &number)", manager2_->GetObjectValue(filter_, &number))))
      Say("the filter is plug-in number %u", number);
  }
}

void Session::ExchangeData() {
  Heading("Exchanging data", "Sized data goes out in one request; the reference driver sends it back reversed.");
  if (!tone_) return Say("(no plug-in: skipped)");
  // Must be a writable array, since the answer replaces the text in place. Eight bytes are
  // exchanged and the ninth, the terminating zero, stays, so the reversed "HGFEDCBA" can be
  // printed with %s.
  char data[] = "ABCDEFGH";
  DataSelector selector = {{0, 0, 0, 0}};
  if (SUCCEEDED(Show("tone->ExchangeData(selector, 8, \"ABCDEFGH\")", tone_->ExchangeData(selector, 8, data)))) {
    Say("data is now \"%s\"", data);
    if (toneCookie_) ShowNotifications(1);
  }
}

void Session::ListPlugins() {
  Heading("Listing plug-ins", "An IFF chunk of type 'ALL ' lists every plug-in; each entry comes back as an IPlugin.");
  if (!tone_) return Say("(no plug-in: skipped)");
  // A chunk header with no data: four type characters and a 32-bit size of 0.
  const uint8_t chunk[8] = {'A', 'L', 'L', ' ', 0, 0, 0, 0};
  PluginListEntry entries[8] = {};
  // The library moves this pointer past the entries it fills, so the difference from the start of
  // the array is the number of valid ones. The array itself stays put for the loops below.
  PluginListEntry* cursor = entries;
  uint32_t count = 8;
  HRESULT hr = Show("tone->ListPlugins('ALL ', &count = 8, &cursor)", tone_->ListPlugins(chunk, &count, &cursor));
  if (FAILED(hr)) return;
  long n = cursor - entries;
  Say("count %u, %ld entries filled", count, n);
  // The second limit is the array's length, which keeps the loop inside it whatever the cursor
  // says.
  for (long i = 0; i < n && i < 8; ++i) {
    uint32_t tag = entries[i].tag;
    IPlugin* plugin = reinterpret_cast<IPlugin*>(uintptr_t(entries[i].plugin));
    // The tag comes from the reply and is used as an index, so it is checked against the plug-in
    // count first.
    const char* name = tag < Plugins().pluginCount ? Plugins().plugins[tag].name : "?";
    Say("entry %ld: tag %u (%s), IPlugin %p%s", i, tag, name, static_cast<void*>(plugin),
        plugin == tone_ ? " (the tone generator's own proxy)" : "");
  }
  // Each returned entry carries a reference to give back, also where it is the tone generator's
  // own proxy. A second loop keeps the release requests from breaking up the listing. Drop clears
  // the local pointer, not the array, so the entries must not be used afterwards.
  for (long i = 0; i < n && i < 8; ++i) {
    IPlugin* plugin = reinterpret_cast<IPlugin*>(uintptr_t(entries[i].plugin));
    std::string name = "entry[" + std::to_string(i) + "].plugin";
    Drop(name.c_str(), plugin);
  }
}

void Session::Unadvise() {
  Heading("Withdrawing the sinks", "After UnadviseSink returns, nothing more is delivered for that cookie.");
  if (!managerCookie_ && !toneCookie_) return Say("(no sink was advised)");
  // A cookie that is not zero was obtained through this same pointer, which is not dropped before
  // ReleaseAll, so no further null test is needed.
  if (managerCookie_) Show("manager->UnadviseSink(cookie)", manager_->UnadviseSink(managerCookie_));
  if (toneCookie_) Show("tone->UnadviseSink(cookie)", tone_->UnadviseSink(toneCookie_));
}

void Session::ReleaseAll() {
  Heading("Releasing everything",
          "Each Release is forwarded; the last proxy's Release stops the worker; FreeLibrary runs DllMain's "
          "detach.");
  // The extra interfaces go first and the managers last. All of them must be released before
  // FreeLibrary, because the code behind Release lies in the module.
  Drop("output2", output2_);
  Drop("tone2", tone2_);
  Drop("parameters", parameters_);
  Drop("container", container_);
  Drop("rack", rack_);
  Drop("engine", engine_);
  Drop("input", input_);
  Drop("output", output_);
  Drop("filter", filter_);
  Drop("tone", tone_);
  Drop("manager2", manager2_);
  Drop("manager", manager_);
  using CanUnload = HRESULT(STDAPICALLTYPE*)(void);
  if (auto canUnload = Export<CanUnload>(module_, "DllCanUnloadNow")) Show("DllCanUnloadNow()", canUnload());
  // The call is made before Show so that the requests sent during detach are already in the trace
  // and get printed under this line.
  BOOL freed = FreeLibrary(module_);
  module_ = nullptr;
  Show("FreeLibrary(module)", freed ? S_OK : E_FAIL);
}

int Session::Finish() {
  // Collects requests that were traced after the last step had printed its own, so that the totals
  // include them.
  Flush();
  const uint32_t rejected = driver_.Refused();
  uint32_t left = driver_.References();
  // The trace and the driver count refusals separately, and the larger number is used. Without a
  // trace file refused_ stays 0, and the driver's count still makes the run fail.
  uint32_t refused = refused_ > rejected ? refused_ : rejected;
  printf("\n== Summary ==\n");
  printf("  requests           %u (%u refused by the driver)\n", requests_, refused);
  printf("  bytes sent         %llu (%llu in the worker's waits, which are as long as their offer)\n",
         (unsigned long long)sent_, (unsigned long long)waitBytes_);
  printf("  bytes received     %llu\n", (unsigned long long)received_);
  printf("  notifications      %zu (%zu on the library's worker thread)\n", sink_.Count(), sink_.OnWorker());
  printf("  references left    %u\n", left);
  for (const DemoDriver::Held& o : driver_.Objects()) printf("    0x%08X still holds %u\n", o.handle, o.references);
  const std::string last = driver_.LastRefusal();
  if (!last.empty()) printf("  last refusal       %s\n", last.c_str());
  // Success means that no reference is left and no request was refused. Missing notifications show
  // in the summary but do not change the exit code.
  return left == 0 && refused == 0 ? 0 : 1;
}

int Session::Run() {
  printf("zolctl demo: one client session against the reference driver\n");
  // The driver must be in place before Load, since the library already talks to it while it is
  // being loaded.
  if (!driver_.Install()) return 1;
  printf("  library  %s\n  device   %s (4 plug-ins: ", library_.c_str(), driver_.DevicePath());
  for (int i = 0; i < Plugins().pluginCount; ++i) printf("%s%d %s", i ? ", " : "", i, Plugins().plugins[i].name);
  printf(")\n  Each call shows its result, then the requests it sent (>) and the driver's replies (<).\n");
  if (!driver_.Tracing()) printf("  (no temporary file for the device trace: requests are not shown)\n");
  if (!Load()) {
    fprintf(stderr, "zolctl: cannot load %s\n", library_.c_str());
    // Without the module there is nothing to call or free, so the session ends here and Finish
    // prints no summary.
    return 1;
  }
  CreateManagers();
  Advise();
  PluginsAndPorts();
  Engine();
  OtherInterfaces();
  ExchangeData();
  ListPlugins();
  Unadvise();
  ReleaseAll();
  return Finish();
}

}  // namespace

// The session lives on this thread's stack, which makes the calling thread the client in the
// sink's eyes. Members are destroyed in reverse order, so the sink goes before the driver.
int RunDemo(const std::string& library) {
  Session session(library);
  return session.Run();
}

}  // namespace zolctl
