// The process-wide callback manager.
#pragma once

#include "../include/zolproxy.h"
#include "../platform.h"

namespace zol {

// Stores a counted reference to the process-wide callback manager in *out,
// creating it on first use; null and a failure when it cannot be had.
HRESULT GetCallbackManager(ICallbackManager** out);

}  // namespace zol
