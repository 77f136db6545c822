/*
 * libzolhost: the device interface through which driver substitutes plug in,
 * and the controls tests use to steer the host platform layer.
 * Plain C calling convention.
 */
#ifndef ZOLHOST_ZOLHOST_H
#define ZOLHOST_ZOLHOST_H

#include <stdint.h>

#include "win32.h"

ZOLHOST_BEGIN

typedef struct ZolHostDevice {
    void *context;
    /* CreateFileA on this device's path. Nonzero accepts and may set *connection. */
    int (*open)(void *context, const char *path, uint32_t access, uint32_t share, uint32_t disposition,
                uint32_t flags, void **connection);
    /* DeviceIoControl on a handle of this device; the answer is DeviceIoControl's BOOL. */
    int (*control)(void *context, void *connection, uint32_t code, const void *in, uint32_t inSize, void *out,
                   uint32_t outSize, uint32_t *bytesReturned);
    /* CloseHandle of a handle of this device; called once per accepted open. */
    void (*close)(void *context, void *connection);
} ZolHostDevice;

/* Copies *device; replaces a device at that path; nonzero on success. */
ZOLHOST_API int ZolHostInstallDevice(const char *path, const ZolHostDevice *device);
ZOLHOST_API int ZolHostRemoveDevice(const char *path);

/* The nth HeapAlloc from now on (1 = the next) returns NULL; 0 cancels. */
ZOLHOST_API void ZolHostFailHeapAlloc(uint32_t nth);
/* The same for CoTaskMemAlloc, and so for StringFromCLSID, which then answers E_OUTOFMEMORY. */
ZOLHOST_API void ZolHostFailTaskMemAlloc(uint32_t nth);
/* The nth CreateThread from now on (1 = the next) fails with ERROR_NOT_ENOUGH_MEMORY; 0 cancels. */
ZOLHOST_API void ZolHostFailCreateThread(uint32_t nth);
/* 0: IsWow64Process reports FALSE (default); 1: reports TRUE;
   2: GetProcAddress(kernel32, "IsWow64Process") answers NULL. */
ZOLHOST_API void ZolHostSetWow64(int mode);
/* Number of MessageBoxA calls so far; copies the last one's arguments (any pointer may be NULL). */
ZOLHOST_API int ZolHostMessageBoxes(char *text, uint32_t textSize, char *caption, uint32_t captionSize,
                                    uint32_t *style);

/*
 * Registry file. When the environment variable ZOLHOST_REGISTRY names a file,
 * HKEY_CLASSES_ROOT is loaded from it on first use and the file is rewritten
 * (temporary file, then rename) after every change. A missing file is an
 * empty registry. Format, one item per line:
 *
 *   zolhost-registry 1
 *   K <key path>              a key: names joined by '\', "-" for the root
 *   V <name> <type> <data>    a value of the last K key, type in decimal
 *
 * Paths, names and data are bytes with everything outside '!'..'~', every
 * '%' and a lone "-" written as %XX; the empty string is "-".
 *
 * ZolHostReloadRegistry drops the in-memory tree and loads it again from the
 * file ZOLHOST_REGISTRY names now (an empty tree when unset or missing).
 * Keys still open from before answer ERROR_KEY_DELETED.
 */
ZOLHOST_API void ZolHostReloadRegistry(void);

/*
 * Device trace. When the environment variable ZOLHOST_TRACE names a file, every
 * DeviceIoControl on an installed device is appended to it as one record:
 *
 *   u32 magic 0x5254425A ("ZBTR"), u32 connection serial (1 for the first
 *   accepted open of the process, 2 for the next ...), u32 control code,
 *   u32 inSize, u32 outSize, u32 bytesReturned, u32 result (DeviceIoControl's
 *   BOOL), then inSize request bytes, then bytesReturned reply bytes.
 *
 * All words little-endian. ZolHostTraceFile overrides the variable (NULL stops).
 */
#define ZOLHOST_TRACE_MAGIC 0x5254425Au
ZOLHOST_API void ZolHostTraceFile(const char *path);

ZOLHOST_END

#endif /* ZOLHOST_ZOLHOST_H */
