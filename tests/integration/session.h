// A test with the real thing end to end: the reference driver installed as
// the host's device, zolproxy.so loaded through LoadLibraryA (so DllMain
// runs), and every request read back from the host's device trace.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zolhost/zolhost.h>
#include <zolproxy.h>

#include "host/zoldriver.h"
#include "trace.h"

namespace zolit {

using zolctl::TraceRecord;

// "IPlugin.GetPortA" for a request, from the protocol table.
std::string RequestName(const TraceRecord& r);

// A client's sink. Notify runs on the library's worker thread.
class Sink final : public IPluginNotifySink {
 public:
  struct Note {
    uint32_t first, second, value;
    std::thread::id thread;
  };

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Notify(uint32_t first, uint32_t second, uint32_t value) override;

  // Waits (a few seconds at most) until `count` notifications have arrived; a copy of them all.
  std::vector<Note> Await(size_t count);
  std::vector<Note> Notes();

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<Note> notes_;
};

class Session : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // DllGetClassObject + CreateInstance, as COM does it.
  HRESULT CreateManager(REFIID iid, void** out);
  // FreeLibrary, then the checks every session ends with: nothing refused,
  // no reference and no device handle left in the driver.
  void Unload();

  // The requests since the last call (the worker's included).
  std::vector<TraceRecord> Take();
  // The requests an operation sends for itself: without the worker's long
  // waits and without the callback manager's reference counting (every new
  // proxy but an engine's holds a reference to it).
  static std::vector<TraceRecord> Own(const std::vector<TraceRecord>& records);

  // A place for an interface pointer an operation hands out; everything put
  // there is released by ReleaseKept.
  template <class I>
  I** Keep() {
    kept_.push_back(nullptr);
    return reinterpret_cast<I**>(&kept_.back());
  }
  // The IPlugin pointers a successful list operation wrote into its entries.
  void KeepEntries(HRESULT hr, const PluginListEntry* entries, size_t n);
  void ReleaseKept();

  zoldrv::HostDriver driver;
  zolctl::TraceTap tap;
  HMODULE module = nullptr;
  std::vector<std::string> refused;  // requests the driver refused, by name

 private:
  std::deque<IUnknown*> kept_;  // stable addresses while it grows
};

}  // namespace zolit
