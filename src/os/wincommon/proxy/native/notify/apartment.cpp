#include "apartment.h"

#include <atomic>

namespace zol {

namespace {

std::atomic<bool> detaching{false};

#if defined(_WIN32)
constexpr DWORD kMultithreaded = COINIT_MULTITHREADED;
#else
constexpr DWORD kMultithreaded = 0;  // the host's threads have no apartments; the call only counts
#endif

}  // namespace

void SetModuleDetaching(bool on) { detaching.store(on, std::memory_order_seq_cst); }
bool ModuleDetaching() { return detaching.load(std::memory_order_seq_cst); }

// A thread started while the module detaches is stopped before it could
// need COM; it does not join only to find it cannot leave.
bool JoinWorkerApartment() { return !ModuleDetaching() && SUCCEEDED(CoInitializeEx(nullptr, kMultithreaded)); }

// Under the loader lock the membership is left to the thread's end: leaving
// as the last member may free libraries, which waits for that lock, and the
// detach waits for this thread.
void LeaveWorkerApartment(bool joined) {
  if (joined && !ModuleDetaching()) CoUninitialize();
}

#if defined(_WIN32)

bool CurrentCausality(GUID* id) { return SUCCEEDED(CoGetCurrentLogicalThreadId(id)); }

namespace {

bool InSingleThreadedApartment() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  if (FAILED(CoGetApartmentType(&type, &qualifier))) return false;  // no COM on this thread
  return type == APTTYPE_STA || type == APTTYPE_MAINSTA;
}

}  // namespace

DWORD AwaitAnyHandle(DWORD count, HANDLE* handles, DWORD ms) {
  if (!ModuleDetaching() && InSingleThreadedApartment()) {
    DWORD index = 0;
    HRESULT hr = CoWaitForMultipleHandles(0, ms, count, handles, &index);
    if (hr == S_OK) return WAIT_OBJECT_0 + index;
    if (hr == RPC_S_CALLPENDING) return WAIT_TIMEOUT;
    // Refused outright: the plain wait is still a wait.
  }
  return WaitForMultipleObjects(count, handles, FALSE, ms);
}

#else

bool CurrentCausality(GUID*) { return false; }

#endif

}  // namespace zol
