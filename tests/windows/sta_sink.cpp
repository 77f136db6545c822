// A sink that lives in a single-threaded apartment and reaches the library
// the COM way: marshalled to a thread of the multithreaded apartment, which
// advises the proxy it unmarshalled and ends. The worker's membership keeps
// that apartment, and so the proxy, alive; each Notify is a call into the
// sink's apartment. The apartment then unadvises from its own thread while
// such a call is waiting for it: the library's wait must let the call in,
// or neither side ever goes on. Then the sink unadvises itself inside its
// Notify, and a sink whose apartment has ended stays advised, failing each
// call at once, without holding up a plain sink beside it.
//
// The interface is marshalled by the type library marshaler, with the
// library's type library registered for the run and unregistered after.
#include "harness.h"

namespace zolwin {

namespace {

constexpr uint32_t kValue = 0x5A5A0017;
constexpr uint32_t kEngineNumber = 1;  // the level meter's (plug-in 3) engine, no other plug-in's
constexpr uint32_t kStarted = 1, kStopped = 2;
constexpr DWORD kLimitMs = 10000;
const char* const kProxyStubKey = "Interface\\{E91B74C0-1A8C-11D2-88DD-00A024D13CE1}\\ProxyStubClsid32";
const char* const kTypeLibraryMarshaler = "{00020424-0000-0000-C000-000000000046}";

template <class I>
void Drop(I*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Waits for the handle while COM's calls into this apartment are served.
bool PumpUntil(HANDLE handle, DWORD ms) {
  DWORD index = 0;
  return CoWaitForMultipleHandles(0, ms, 1, &handle, &index) == S_OK;
}

void Pump(DWORD ms) {
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  PumpUntil(never, ms);
  CloseHandle(never);
}

std::string ProxyStubOfSink() {
  char value[64] = "";
  LONG size = sizeof value;
  if (RegQueryValueA(HKEY_CLASSES_ROOT, kProxyStubKey, value, &size) != ERROR_SUCCESS) return "";
  return value;
}

// The type library, registered while this lives.
class RegisteredTypeLibrary {
 public:
  explicit RegisteredTypeLibrary(const std::string& path) {
    wchar_t wide[MAX_PATH] = L"";
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
    hr_ = LoadTypeLibEx(wide, REGKIND_REGISTER, &library_);
    TLIBATTR* attributes = nullptr;
    if (SUCCEEDED(hr_) && SUCCEEDED(library_->GetLibAttr(&attributes))) {
      attributes_ = *attributes;
      library_->ReleaseTLibAttr(attributes);
    }
  }
  ~RegisteredTypeLibrary() { Unregister(); }
  void Unregister() {
    if (!library_) return;
    CHECK_EQ(UnRegisterTypeLib(attributes_.guid, attributes_.wMajorVerNum, attributes_.wMinorVerNum, attributes_.lcid,
                               attributes_.syskind),
             S_OK, "UnRegisterTypeLib");
    library_->Release();
    library_ = nullptr;
    CHECK(ProxyStubOfSink().empty(), "the sink's proxy/stub is still registered");
  }
  RegisteredTypeLibrary(const RegisteredTypeLibrary&) = delete;
  RegisteredTypeLibrary& operator=(const RegisteredTypeLibrary&) = delete;

  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
  ITypeLib* library_ = nullptr;
  TLIBATTR attributes_{};
};

// A COM object of its apartment: counted, and each Notify noted with its
// thread and whether the apartment was inside UnadviseSink meanwhile.
class ApartmentSink final : public IPluginNotifySink {
 public:
  struct Note {
    uint32_t first, second, value;
    DWORD thread;
    bool duringUnadvise;
  };

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IPluginNotifySink)) return E_NOINTERFACE;
    *ppv = static_cast<IPluginNotifySink*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override { return ULONG(InterlockedDecrement(&refs_)); }
  HRESULT STDMETHODCALLTYPE Notify(uint32_t first, uint32_t second, uint32_t value) override {
    notes.push_back({first, second, value, GetCurrentThreadId(), unadvising});
    if (selfProxy) {
      IPlugin* proxy = selfProxy;
      selfProxy = nullptr;
      selfResult = proxy->UnadviseSink(selfCookie);
    }
    return S_OK;
  }

  LONG references() const { return refs_; }
  // Pumps until `count` notes are in (at most `ms`).
  size_t Await(size_t count, DWORD ms) {
    for (DWORD waited = 0; notes.size() < count && waited < ms; waited += 20) Pump(20);
    return notes.size();
  }

  std::vector<Note> notes;  // only this apartment's thread touches them
  bool unadvising = false;
  // Set: the next Notify unadvises this cookie of this proxy itself.
  IPlugin* selfProxy = nullptr;
  uint32_t selfCookie = 0;
  HRESULT selfResult = E_PENDING;

 private:
  LONG refs_ = 1;  // the apartment's own
};

// Runs body on a new thread of the multithreaded apartment, while this
// apartment serves the calls it makes into it.
template <class F>
void InMta(F body, const char* what) {
  struct Call {
    F* body;
    const char* what;
    static DWORD WINAPI Run(void* p) {
      auto* c = static_cast<Call*>(p);
      HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      CHECK_EQ(init, S_OK, c->what);
      (*c->body)();
      if (SUCCEEDED(init)) CoUninitialize();
      return 0;
    }
  };
  Call call{&body, what};
  HANDLE thread = CreateThread(nullptr, 0, Call::Run, &call, 0, nullptr);
  if (!PumpUntil(thread, 10000)) {
    Fail(__FILE__, __LINE__, "%s: the thread did not end in time", what);
    WaitForSingleObject(thread, INFINITE);
  }
  CloseHandle(thread);
}

// Runs body, and ends the process when it has not returned in time: the
// worker and this apartment would wait for each other for ever. The
// registration goes first.
template <class F>
void WithinLimit(RegisteredTypeLibrary& typeLibrary, const char* what, F body) {
  struct Watchdog {
    HANDLE returned;
    RegisteredTypeLibrary* typeLibrary;
    const char* what;
    static DWORD WINAPI Run(void* p) {
      auto* w = static_cast<Watchdog*>(p);
      if (WaitForSingleObject(w->returned, kLimitMs) == WAIT_OBJECT_0) return 0;
      Fail(__FILE__, __LINE__, "%s: not over in %lu ms, the worker and the apartment wait for each other", w->what,
           (unsigned long)kLimitMs);
      w->typeLibrary->Unregister();
      printf("sta-sink FAILED\n");
      TerminateProcess(GetCurrentProcess(), 1);
      return 1;
    }
  } watchdog{CreateEventA(nullptr, TRUE, FALSE, nullptr), &typeLibrary, what};
  HANDLE thread = CreateThread(nullptr, 0, Watchdog::Run, &watchdog, 0, nullptr);
  body();
  SetEvent(watchdog.returned);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(watchdog.returned);
}

void CheckNote(const ApartmentSink::Note& note, uint32_t first, const char* what) {
  CHECK_EQ(note.first, first, what);
  CHECK_EQ(note.second, kEngineNumber, what);
  CHECK_EQ(note.value, kValue, what);
  CHECK(note.thread == GetCurrentThreadId(), "%s: Notify ran on thread %lu, not in the sink's apartment", what,
        (unsigned long)note.thread);
}

// A sink whose apartment has ended: its proxy answers every call at once
// with a failure, which the library ignores. It stays advised and holds up
// nobody: a plain sink advised beside it hears each event in time, and
// UnadviseSink withdraws it.
void CheckDeadSink(IPlugin* plugin, IPluginEngine* engine) {
  struct Apartment {
    ApartmentSink sink;
    IStream* stream = nullptr;
    HANDLE marshalled = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE end = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    static DWORD WINAPI Run(void* p) {
      auto* a = static_cast<Apartment*>(p);
      HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      CHECK_EQ(CoMarshalInterThreadInterfaceInStream(IID_IPluginNotifySink, &a->sink, &a->stream), S_OK,
               "CoMarshalInterThreadInterfaceInStream in the sink's own STA");
      SetEvent(a->marshalled);
      PumpUntil(a->end, 10000);  // serves the unmarshalling
      if (SUCCEEDED(init)) CoUninitialize();
      return 0;
    }
  } gone;
  HANDLE thread = CreateThread(nullptr, 0, Apartment::Run, &gone, 0, nullptr);
  CHECK(PumpUntil(gone.marshalled, 10000) && gone.stream, "the second STA marshalled no sink");
  IPluginNotifySink* remote = nullptr;
  uint32_t cookie = 0;
  InMta(
      [&] {
        CHECK_EQ(CoGetInterfaceAndReleaseStream(gone.stream, IID_IPluginNotifySink, reinterpret_cast<void**>(&remote)),
                 S_OK, "CoGetInterfaceAndReleaseStream of the second STA's sink");
        if (remote) CHECK_EQ(plugin->AdviseSink(remote, kValue, &cookie), S_OK, "AdviseSink of the second proxy");
      },
      "the second advising thread");
  SetEvent(gone.end);
  CHECK(PumpUntil(thread, 10000), "the second STA did not end");
  CloseHandle(thread);
  CloseHandle(gone.marshalled);
  CloseHandle(gone.end);
  CHECK_EQ(gone.sink.references(), 1, "the ended apartment's sink: references COM kept");
  if (!remote) return;
  InMta(
      [&] {
        const DWORD t0 = GetTickCount();
        HRESULT hr = remote->Notify(0, 0, 0);
        CHECK(FAILED(hr), "a sink whose apartment ended answered 0x%08lX", (unsigned long)hr);
        Note("a sink whose apartment ended answers 0x%08lX in %lu ms", (unsigned long)hr,
             (unsigned long)(GetTickCount() - t0));
      },
      "the calling thread");

  Sink live;
  uint32_t liveCookie = 0;
  CHECK_EQ(plugin->AdviseSink(&live, kValue, &liveCookie), S_OK, "AdviseSink of a plain sink beside it");
  const DWORD t0 = GetTickCount();
  CHECK_EQ(engine->Start(), S_OK, "engine Start beside the ended sink");
  CHECK_EQ(engine->Stop(), S_OK, "engine Stop beside the ended sink");
  std::vector<Sink::Note> heard = live.Await(2, 5000);
  Note("the plain sink heard %u events beside the ended one in %lu ms", unsigned(heard.size()),
       (unsigned long)(GetTickCount() - t0));
  CHECK_EQ(heard.size(), 2, "events the plain sink heard beside the ended one");
  for (size_t i = 0; i < heard.size() && i < 2; ++i) CHECK_EQ(heard[i].first, i == 0 ? kStarted : kStopped, "event");
  CHECK_EQ(plugin->UnadviseSink(cookie), S_OK, "UnadviseSink of the ended sink");
  CHECK_EQ(plugin->UnadviseSink(liveCookie), S_OK, "UnadviseSink of the plain sink");
  InMta([&] { Drop(remote); }, "the releasing thread");
}

}  // namespace

// zolwine.exe sta-sink TYPELIB: the library's type library (zolproxy.tlb).
int StaSink(const std::vector<std::string>& arguments) {
  CHECK(arguments.size() == 1, "usage: sta-sink PATH-OF-zolproxy.tlb");
  if (arguments.size() != 1) return 1;
  Device device;
  CHECK(device.open(), "the driver's device");
  Com com;
  RegisteredTypeLibrary typeLibrary(arguments[0]);
  CHECK_EQ(typeLibrary.result(), S_OK, "LoadTypeLibEx(REGKIND_REGISTER)");
  CHECK(ProxyStubOfSink() == kTypeLibraryMarshaler, "the sink's proxy/stub: \"%s\", not the type library marshaler",
        ProxyStubOfSink().c_str());

  // The module's own references, with nothing of the client's alive.
  IPluginManager* manager = nullptr;
  CHECK_EQ(CreateManager(IID_IPluginManager, reinterpret_cast<void**>(&manager)), S_OK, "CoCreateInstance");
  if (!manager) return 1;
  Drop(manager);
  const uint32_t moduleReferences = device.Process().references;

  CHECK_EQ(CreateManager(IID_IPluginManager, reinterpret_cast<void**>(&manager)), S_OK, "CoCreateInstance");
  IPlugin* plugin = nullptr;
  IPluginEngine* engine = nullptr;
  if (manager) CHECK_EQ(manager->GetPluginByValue(3, &plugin), S_OK, "GetPluginByValue(3)");
  if (plugin) CHECK_EQ(plugin->GetEngine(&engine), S_OK, "GetEngine");
  if (!engine) return 1;
  engine->Stop();  // whatever an earlier client left, nobody of ours hears it

  // The MTA thread unmarshals and advises, and ends once the worker waits
  // in the driver: by then the worker is in the apartment too, so the
  // proxy stays connected.
  ApartmentSink sink;
  IStream* stream = nullptr;
  CHECK_EQ(CoMarshalInterThreadInterfaceInStream(IID_IPluginNotifySink, &sink, &stream), S_OK,
           "CoMarshalInterThreadInterfaceInStream(IPluginNotifySink)");
  if (!stream) return 1;
  IPluginNotifySink* remote = nullptr;
  uint32_t cookie = 0;
  InMta(
      [&] {
        CHECK_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IPluginNotifySink, reinterpret_cast<void**>(&remote)), S_OK,
                 "CoGetInterfaceAndReleaseStream(IPluginNotifySink) in the MTA");
        if (remote) CHECK_EQ(plugin->AdviseSink(remote, kValue, &cookie), S_OK, "AdviseSink of the COM proxy");
        for (int i = 0; i < 250 && device.Process().pending != 1; ++i) Sleep(20);
        CHECK_EQ(device.Process().pending, 1, "the worker's wait in the driver");
      },
      "the advising thread");
  CHECK(remote && remote != &sink, "the MTA thread got no COM proxy of the sink");

  // Delivered at all: the worker can call a COM proxy.
  CHECK_EQ(engine->Start(), S_OK, "engine Start");
  CHECK_EQ(sink.Await(1, 5000), 1, "Notify calls of the marshalled sink after Start");
  if (sink.notes.size() >= 1) CheckNote(sink.notes[0], kStarted, "engine started");

  // The next one is made while this apartment does not serve calls, so the
  // worker is inside its call into it when UnadviseSink begins.
  CHECK_EQ(engine->Stop(), S_OK, "engine Stop");
  Sleep(300);
  CHECK_EQ(sink.notes.size(), 1, "notes while the apartment served no calls");
  CHECK_EQ(device.Process().pending, 0, "waits in the driver while the worker should be inside its call");
  const DWORD t0 = GetTickCount();
  WithinLimit(typeLibrary, "UnadviseSink during a Notify into its apartment", [&] {
    sink.unadvising = true;
    CHECK_EQ(plugin->UnadviseSink(cookie), S_OK, "UnadviseSink from the sink's apartment");
    sink.unadvising = false;
  });
  Note("UnadviseSink returned in %lu ms", (unsigned long)(GetTickCount() - t0));
  CHECK_EQ(sink.notes.size(), 2, "Notify calls once UnadviseSink returned");
  if (sink.notes.size() >= 2) {
    CheckNote(sink.notes[1], kStopped, "engine stopped");
    CHECK(sink.notes[1].duringUnadvise, "the Notify of the stop arrived outside UnadviseSink");
  }

  // Nothing after.
  CHECK_EQ(engine->Start(), S_OK, "engine Start after the unadvise");
  CHECK_EQ(engine->Stop(), S_OK, "engine Stop after the unadvise");
  Pump(300);
  CHECK_EQ(sink.notes.size(), 2, "Notify calls after the unadvise");

  // A sink that unadvises itself inside its Notify: the Notify cannot end
  // before UnadviseSink returns, so it is not waited for.
  InMta([&] { CHECK_EQ(plugin->AdviseSink(remote, kValue, &cookie), S_OK, "AdviseSink again"); },
        "the advising thread");
  sink.selfProxy = plugin;
  sink.selfCookie = cookie;
  WithinLimit(typeLibrary, "UnadviseSink inside the Notify", [&] {
    CHECK_EQ(engine->Start(), S_OK, "engine Start");
    CHECK_EQ(sink.Await(3, 5000), 3, "Notify calls of the sink that unadvises itself");
  });
  CHECK_EQ(sink.selfResult, S_OK, "UnadviseSink inside the Notify");
  if (sink.notes.size() >= 3) CheckNote(sink.notes[2], kStarted, "engine started again");
  CHECK_EQ(engine->Stop(), S_OK, "engine Stop");
  Pump(300);
  CHECK_EQ(sink.notes.size(), 3, "Notify calls after it unadvised itself");

  // The proxy goes back in its apartment, which the worker still keeps.
  InMta([&] { Drop(remote); }, "the releasing thread");
  for (int i = 0; i < 100 && sink.references() != 1; ++i) Pump(20);
  CHECK_EQ(sink.references(), 1, "the sink's references once COM let go");

  CheckDeadSink(plugin, engine);

  Drop(engine);
  Drop(plugin);
  Drop(manager);
  CHECK_EQ(device.Process().references, moduleReferences, "references after the client released everything");
  CoFreeUnusedLibraries();
  CHECK(!LibraryLoaded(), "CoFreeUnusedLibraries left zolproxy.dll loaded");
  CHECK_EQ(device.Process().references, 0, "references after the unload");
  return 0;
}

}  // namespace zolwin
