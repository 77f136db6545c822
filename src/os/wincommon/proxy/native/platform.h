// The one place the library meets its platform: the real Win32 headers on
// Windows, the host platform layer (libzolhost) everywhere else.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#include <objbase.h>
#define ZOL_EXPORT
#else
#include <zolhost/win32.h>
#define ZOL_EXPORT __attribute__((visibility("default")))
#endif

#include <cstdint>

static_assert(sizeof(void*) == 4, "the wire protocol carries 32-bit addresses: build for 32-bit x86");
