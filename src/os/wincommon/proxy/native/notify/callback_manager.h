// The process-wide callback manager.
#pragma once

#include "../include/zolproxy.h"
#include "../platform.h"

namespace zol {

// Stores a counted reference to the process-wide callback manager in *out,
// creating it on first use; null and a failure when it cannot be had.
HRESULT GetCallbackManager(ICallbackManager** out);

// GetProxy's row for ICallbackManager: builds, registers and opens a
// CallbackManagerProxy. S_OK, E_OUTOFMEMORY or E_FAIL; *out null on failure.
HRESULT CreateCallbackManager(const IID& iid, uint32_t handle, void** out);

// The 16-bit tag the driver gave this process's callback manager (it marks
// the wait replies meant for it); 0xFFFF until it has been asked.
uint16_t CallbackManagerTag();

// The serial of the registration a cookie of the process-wide manager holds
// (0 for none, or for any other manager); and Unregister of a cookie only
// while it still holds that registration (serial 0: whichever it holds).
uint32_t RegistrationSerial(ICallbackManager* manager, uint32_t cookie);
HRESULT UnregisterRegistration(ICallbackManager* manager, uint32_t cookie, uint32_t serial);

// How many managers have a worker started.
LONG RunningManagerCount();

}  // namespace zol
