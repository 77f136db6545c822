// COM apartments around the worker thread. A sink that is itself a COM proxy
// (a client's object marshalled from its apartment) can only be called from
// a thread inside an apartment, so the worker is a member of the
// multithreaded apartment for its life. A single-threaded apartment that
// waits for the worker (an UnadviseSink while a Notify runs, a stop) keeps
// dispatching COM's calls while it waits: the Notify it waits for may be a
// call into that very apartment, which would otherwise never be served.
//
// Neither happens while the module is detaching under the loader lock:
// leaving the apartment as its last member may free libraries, which takes
// that lock, and a wait that dispatches calls would run client code inside
// DllMain.
#pragma once

#include "../platform.h"

namespace zol {

// Set by the module's detach (and cleared again by an attach): from then on
// the worker leaves without leaving its apartment, and waits do not dispatch.
void SetModuleDetaching(bool detaching);
bool ModuleDetaching();

// The worker thread's first and last steps: true when it joined, and then
// it leaves exactly once (unless the module is detaching by then).
bool JoinWorkerApartment();
void LeaveWorkerApartment(bool joined);

// The calling thread's causality: its own logical thread id or, while it
// serves an incoming COM call, that of the call's origin. False where there
// is none (the host).
bool CurrentCausality(GUID* id);

#if defined(_WIN32)
// WaitForMultipleObjects for any of the handles; in a single-threaded
// apartment, and not while detaching, COM's calls into it are dispatched
// meanwhile. The host has no apartments: its waits stay plain.
DWORD AwaitAnyHandle(DWORD count, HANDLE* handles, DWORD ms);
#endif

}  // namespace zol
