/*
 * Runs integration tests against the loaded proxy library with the host driver in place, and
 * settles the accounts at the end. SetUp installs the driver before it loads the library; a test
 * then gets its objects through CreateManager and parks handed-out pointers in kept_. Unload
 * releases those first, asks the library whether it may go, frees it and checks the driver's
 * counters. Requests reach a test through Take, which drains the trace and adds failed ones to
 * refused. The sink's notes are shared with another thread, so lock_ guards each access.
 */
#include "session.h"

#include <chrono>

#include "decode.h"

namespace zolit {

std::string RequestName(const TraceRecord& r) {
  std::string name = zolctl::NameOf(r.in.data(), uint32_t(r.in.size()));
  // Without " (" find gives npos, and substr then keeps the whole name.
  return name.substr(0, name.find(" ("));
}

HRESULT STDMETHODCALLTYPE Sink::QueryInterface(REFIID riid, void** ppv) {
  bool mine = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPluginNotifySink);
  *ppv = mine ? this : nullptr;
  return mine ? S_OK : E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE Sink::Notify(uint32_t first, uint32_t second, uint32_t value) {
  std::lock_guard<std::mutex> guard(lock_);
  notes_.push_back({first, second, value, std::this_thread::get_id()});
  arrived_.notify_all();
  return S_OK;
}

std::vector<Sink::Note> Sink::Await(size_t count) {
  std::unique_lock<std::mutex> guard(lock_);
  // The count is tested under the lock, so notes that came before the wait count too. After a
  // timeout the caller gets fewer than it asked for.
  arrived_.wait_for(guard, std::chrono::seconds(5), [&] { return notes_.size() >= count; });
  return notes_;
}

std::vector<Sink::Note> Sink::Notes() {
  std::lock_guard<std::mutex> guard(lock_);
  return notes_;
}

void Session::SetUp() {
  ASSERT_TRUE(driver.Install());
  ASSERT_TRUE(tap.active());
  module = LoadLibraryA(ZOLPROXY_PATH);
  ASSERT_NE(module, nullptr) << "cannot load " << ZOLPROXY_PATH;
}

void Session::TearDown() {
  if (module) Unload();
}

HRESULT Session::CreateManager(REFIID iid, void** out) {
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  *out = nullptr;
  if (!get) return E_FAIL;
  IClassFactory* factory = nullptr;
  HRESULT hr = get(CLSID_PluginManager, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(nullptr, iid, out);
  factory->Release();
  return hr;
}

void Session::Unload() {
  // Release runs code inside the library, so the kept pointers must go before FreeLibrary.
  ReleaseKept();
  using CanUnload = HRESULT(STDAPICALLTYPE*)(void);
  auto canUnload = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  ASSERT_NE(canUnload, nullptr);
  EXPECT_EQ(canUnload(), S_OK) << "the test left a proxy alive";
  EXPECT_TRUE(FreeLibrary(module));
  // TearDown skips Unload once this is null, so a test may call Unload itself.
  module = nullptr;
  // The records are dropped here; the call is made for refused, which gains the failures among the
  // requests not yet taken.
  Take();
  EXPECT_EQ(refused, std::vector<std::string>{});
  zoldrv::Stats stats = driver.GetStats();
  EXPECT_EQ(stats.rejected, 0u) << "last refusal 0x" << std::hex << stats.lastRejectedCode << "/" << std::dec
                                << stats.lastRejectedMethod << ": " << zolproto::ReasonName(stats.lastReason);
  EXPECT_EQ(driver.OutstandingReferences(), 0u);
  for (const zoldrv::ObjectReport& o : driver.Objects())
    ADD_FAILURE() << std::hex << "0x" << o.handle << " still holds " << std::dec << o.references;
  EXPECT_EQ(driver.OpenConnections(), 0u) << "device handles left open";
}

std::vector<TraceRecord> Session::Take() {
  std::vector<TraceRecord> records = tap.Take();
  for (const TraceRecord& r : records)
    if (!r.ok) refused.push_back(RequestName(r));
  return records;
}

std::vector<TraceRecord> Session::Own(const std::vector<TraceRecord>& records) {
  std::vector<TraceRecord> own;
  for (const TraceRecord& r : records) {
    bool wait = r.InterfaceCode() == 7 && r.Method() == 3;
    // Only the callback manager's: a handle a reply carried already holds
    // its reference, so counting on any other object would be a fault.
    bool counting = r.InterfaceCode() == 0xC3 && (r.Method() == 1 || r.Method() == 2) &&
                    r.Word(8) == zoldrv::kCallbackManagerHandle;
    if (!wait && !counting) own.push_back(r);
  }
  return own;
}

void Session::KeepEntries(HRESULT hr, const PluginListEntry* entries, size_t n) {
  // After a failure some entries may still hold handles rather than pointers.
  if (FAILED(hr)) return;
  for (size_t i = 0; i < n; ++i)
    if (entries[i].plugin) *Keep<IUnknown>() = reinterpret_cast<IUnknown*>(uintptr_t(entries[i].plugin));
}

void Session::ReleaseKept() {
  while (!kept_.empty()) {
    // A place stays null when the operation it was made for handed nothing out.
    if (IUnknown* p = kept_.back()) p->Release();
    kept_.pop_back();
  }
}

}  // namespace zolit
