#include "worker_exit.h"

#include "apartment.h"

namespace zol {

#if defined(_WIN32)

namespace {

// The system's own CloseHandle and ExitThread, looked up before they are
// needed: the lookup takes the loader lock, which a worker stopped by the
// detach cannot have.
PAPCFUNC system_close = nullptr;
PAPCFUNC system_exit = nullptr;

}  // namespace

WorkerExit MakeWorkerExit() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (kernel) {
    system_close = reinterpret_cast<PAPCFUNC>(reinterpret_cast<void*>(GetProcAddress(kernel, "CloseHandle")));
    system_exit = reinterpret_cast<PAPCFUNC>(reinterpret_cast<void*>(GetProcAddress(kernel, "ExitThread")));
  }
  WorkerExit exit;
  if (!system_close || !system_exit) return exit;
  exit.waiter = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (exit.waiter && !DuplicateHandle(GetCurrentProcess(), exit.waiter, GetCurrentProcess(), &exit.worker, 0, FALSE,
                                      DUPLICATE_SAME_ACCESS)) {
    CloseHandle(exit.waiter);
    exit = WorkerExit{};
  }
  return exit;
}

void CloseWorkerExitHandle(HANDLE* handle) {
  if (*handle) CloseHandle(*handle);
  *handle = nullptr;
}

bool AwaitWorkerLeft(HANDLE thread, HANDLE waiter, DWORD ms) {
  if (!waiter) return WaitForSingleObject(thread, ms) == WAIT_OBJECT_0;
  HANDLE both[2] = {thread, waiter};
  return WaitForMultipleObjects(2, both, FALSE, ms) < WAIT_OBJECT_0 + 2;
}

// The waiter may be a single-threaded apartment the worker's Notify is
// calling into: its calls are dispatched meanwhile (apartment.h).
Woken AwaitEventOrEnd(HANDLE event, HANDLE thread, DWORD ms) {
  HANDLE both[2] = {event, thread};
  switch (AwaitAnyHandle(thread ? 2 : 1, both, ms)) {
    case WAIT_OBJECT_0:
      return Woken::Event;
    case WAIT_OBJECT_0 + 1:
      return Woken::ThreadEnded;
    case WAIT_TIMEOUT:
      return Woken::Timeout;
    default:
      return Woken::Failed;
  }
}

// The handle's close and the thread's end run as APCs inside the wait that
// sets the signal, so the call into that wait is the last instruction of
// this module the thread executes; the rest is the system's own code
// (ExitThread then waits there for the loader lock). The functions are the
// system's, not this module's import thunks, which may be unmapped by then.
void LeaveThroughExit(HANDLE worker, DWORD code) {
  if (!worker) return;
  HANDLE self = GetCurrentThread();
  if (QueueUserAPC(system_close, self, reinterpret_cast<ULONG_PTR>(worker)) && QueueUserAPC(system_exit, self, code))
    SignalObjectAndWait(worker, self, INFINITE, TRUE);
  // Only if an APC could not be queued: the plain way, a few instructions
  // between the signal and the thread's end.
  SetEvent(worker);
  CloseHandle(worker);
  ExitThread(code);
}

#else

// The host's threads end without a loader lock: their handle says it.
WorkerExit MakeWorkerExit() { return WorkerExit{}; }
void CloseWorkerExitHandle(HANDLE* handle) { *handle = nullptr; }
bool AwaitWorkerLeft(HANDLE thread, HANDLE, DWORD ms) { return WaitForSingleObject(thread, ms) == WAIT_OBJECT_0; }
void LeaveThroughExit(HANDLE, DWORD) {}
Woken AwaitEventOrEnd(HANDLE event, HANDLE, DWORD ms) {
  switch (WaitForSingleObject(event, ms)) {
    case WAIT_OBJECT_0:
      return Woken::Event;
    case WAIT_TIMEOUT:
      return Woken::Timeout;
    default:
      return Woken::Failed;
  }
}

#endif

}  // namespace zol
