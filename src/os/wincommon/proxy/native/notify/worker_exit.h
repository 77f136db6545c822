// The worker thread's way out of the module, for a stop under the loader
// lock. DllMain's detach stops the worker and must not return before the
// worker has run its last instruction of this module, yet under the loader
// lock a thread cannot finish exiting, so its handle stays unsignalled until
// the detach is over. The exit signal says it sooner: once it is set, the
// worker runs nothing of this module any more.
#pragma once

#include "../platform.h"

namespace zol {

struct WorkerExit {
  HANDLE waiter = nullptr;  // the stopping side's handle
  HANDLE worker = nullptr;  // the worker's own, given up by its last call
};

// Both handles, or both null where the platform has no such signal (then the
// thread's end is what is waited for).
WorkerExit MakeWorkerExit();
void CloseWorkerExitHandle(HANDLE* handle);

// Waits at most `ms` for the thread to end or, with a waiter handle, to have
// left the module (whichever comes first); true when it did.
bool AwaitWorkerLeft(HANDLE thread, HANDLE waiter, DWORD ms);

// Waits at most `ms` for the event or the thread's end. On the host a thread
// always ends through its own last steps, which set the event; on Windows
// the system may end it anywhere (process termination), so its handle is
// waited for too, and a waiting single-threaded apartment keeps dispatching
// COM's calls (apartment.h).
// Failed: the wait itself failed, and waiting again cannot be relied on.
enum class Woken { Event, ThreadEnded, Timeout, Failed };
Woken AwaitEventOrEnd(HANDLE event, HANDLE thread, DWORD ms);

// The worker thread's last call. With a worker handle it sets the signal and
// ends the thread without returning; without one it returns.
void LeaveThroughExit(HANDLE worker, DWORD code);

}  // namespace zol
