// A whole session from C++, written as for Windows: nothing in it knows the
// host layer. Build it against the SDK (README.md, "Building a client") and
// run it with `zolctl run -- ./session_cpp`.
#include <stdint.h>
#include <stdio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <zolproxy.h>

namespace {

// Notify runs on the library's worker thread, not on the thread that advised.
class Sink final : public IPluginNotifySink {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    const bool mine = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPluginNotifySink);
    *ppv = mine ? this : nullptr;
    return mine ? S_OK : E_NOINTERFACE;
  }
  // Lives on main's stack, longer than its advise: no counting needed.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  // first: the event (1 engine started, 2 stopped, 3 port connected, 4 data
  // exchanged, 5 message); second: its argument; value: AdviseSink's value.
  HRESULT STDMETHODCALLTYPE Notify(uint32_t first, uint32_t second, uint32_t value) override {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back({first, second, value});
    arrived_.notify_all();
    return S_OK;
  }

  struct Event {
    uint32_t first, second, value;
  };
  // Waits a few seconds at most for the nth notification. Never call the
  // sink's advise's UnadviseSink while holding lock_: it waits for a
  // running Notify, which needs lock_.
  bool Await(size_t n, Event* event) {
    std::unique_lock<std::mutex> guard(lock_);
    if (!arrived_.wait_for(guard, std::chrono::seconds(5), [&] { return events_.size() >= n; })) return false;
    *event = events_[n - 1];
    return true;
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<Event> events_;
};

int Session(IPluginManager* manager) {
  // Threads and sharing: one proxy per driver object and interface, shared
  // by everyone; each GetPluginByValue hands out one more reference to it.
  IPlugin *mine = nullptr, *theirs = nullptr;
  std::thread other([&] { manager->GetPluginByValue(1, &theirs); });
  HRESULT hr = manager->GetPluginByValue(1, &mine);
  other.join();
  if (FAILED(hr) || !theirs) {
    fprintf(stderr, "session_cpp: GetPluginByValue failed: 0x%08lX\n", (unsigned long)hr);
    return 1;
  }
  printf("two threads, one plug-in: %s pointer\n", mine == theirs ? "the same" : "a different");
  theirs->Release();

  // The engine the plug-in runs on, and a sink advised on the plug-in, which hears it.
  IPluginEngine* engine = nullptr;
  if (FAILED(mine->GetEngine(&engine))) {
    mine->Release();
    return 1;
  }
  Sink sink;
  uint32_t cookie = 0;
  int result = 0;
  if (SUCCEEDED(mine->AdviseSink(&sink, 7, &cookie))) {
    engine->Start();
    engine->Stop();
    Sink::Event started{}, stopped{};
    if (sink.Await(1, &started) && sink.Await(2, &stopped))
      printf("Notify(%u, %u, %u), then Notify(%u, %u, %u): engine %u started and stopped\n", started.first,
             started.second, started.value, stopped.first, stopped.second, stopped.value, started.second);
    else
      result = 1;
    mine->UnadviseSink(cookie);
  }

  // A port of the plug-in: input 0 (inputs first, then outputs).
  IPluginPort* port = nullptr;
  if (SUCCEEDED(mine->GetPortA(0, &port))) {
    IPlugin* owner = nullptr;
    if (SUCCEEDED(port->GetPlugin(&owner))) {
      printf("the port's plug-in: %s pointer\n", owner == mine ? "the same" : "a different");
      owner->Release();
    }
    port->Release();
  }

  engine->Release();
  mine->Release();
  return result;
}

}  // namespace

int main() {
  CoInitialize(nullptr);
  IPluginManager* manager = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_PluginManager, nullptr, CLSCTX_INPROC_SERVER, IID_IPluginManager,
                                reinterpret_cast<void**>(&manager));
  if (FAILED(hr)) {
    fprintf(stderr, "session_cpp: CoCreateInstance failed: 0x%08lX\n", (unsigned long)hr);
    return 1;
  }
  int result = Session(manager);
  manager->Release();
  CoFreeUnusedLibraries();  // every proxy is gone: the library unloads
  CoUninitialize();
  return result;
}
