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
  void* context;
  /* CreateFileA on this device's path. Nonzero accepts and may set *connection. */
  int (*open)(void* context, const char* path, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags,
              void** connection);
  /* DeviceIoControl on a handle of this device; the answer is DeviceIoControl's BOOL. */
  int (*control)(void* context, void* connection, uint32_t code, const void* in, uint32_t inSize, void* out,
                 uint32_t outSize, uint32_t* bytesReturned);
  /* CloseHandle of a handle of this device; called once per accepted open. */
  void (*close)(void* context, void* connection);
} ZolHostDevice;

/* Copies *device; replaces a device at that path; nonzero on success. */
ZOLHOST_API int ZolHostInstallDevice(const char* path, const ZolHostDevice* device);
ZOLHOST_API int ZolHostRemoveDevice(const char* path);

/* The nth HeapAlloc from now on (1 = the next) returns NULL; 0 cancels. */
ZOLHOST_API void ZolHostFailHeapAlloc(uint32_t nth);
/* The same for GlobalAlloc, which then fails with ERROR_NOT_ENOUGH_MEMORY. */
ZOLHOST_API void ZolHostFailGlobalAlloc(uint32_t nth);
/* The same for CoTaskMemAlloc, and so for StringFromCLSID, which then answers E_OUTOFMEMORY. */
ZOLHOST_API void ZolHostFailTaskMemAlloc(uint32_t nth);
/* The nth CoCreateFreeThreadedMarshaler from now on (1 = the next) answers E_OUTOFMEMORY; 0 cancels. */
ZOLHOST_API void ZolHostFailMarshaler(uint32_t nth);
/* The nth CreateThread from now on (1 = the next) fails with ERROR_NOT_ENOUGH_MEMORY; 0 cancels. */
ZOLHOST_API void ZolHostFailCreateThread(uint32_t nth);
/* How many failures the ZolHostFail* controls have injected so far, all kinds together. */
ZOLHOST_API uint32_t ZolHostInjectedFailures(void);
/* 0: IsWow64Process reports FALSE (default); 1: reports TRUE;
   2: GetProcAddress(kernel32, "IsWow64Process") answers NULL. */
ZOLHOST_API void ZolHostSetWow64(int mode);
/* Number of MessageBoxA calls so far; copies the last one's arguments (any pointer may be NULL). */
ZOLHOST_API int ZolHostMessageBoxes(char* text, uint32_t textSize, char* caption, uint32_t captionSize,
                                    uint32_t* style);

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
 * Trace files. The host layer's device trace (every DeviceIoControl on an
 * installed device, when the environment variable ZOLHOST_TRACE names a file)
 * and the library's own (every request it sends, when ZOLPROXY_TRACE names
 * one, on Windows as here) share one format. All words little-endian.
 *
 *   Section, where a process starts writing:
 *     u32 magic 0x5354425A ("ZBTS"), u32 process id, u32 recorder
 *     (ZOLHOST_TRACE_BY_*), u32 nameSize, then nameSize bytes: the program's path.
 *   Request:
 *     u32 magic 0x5254425A ("ZBTR"), u32 process id, u32 connection (the
 *     host layer: serial of the device handle, 1 for the first accepted open
 *     of the process; the library: its channel's handle value), u32 control
 *     code, u32 inSize, u32 outSize, u32 bytesReturned, u32 result
 *     (DeviceIoControl's BOOL), u32 order (when it was sent, within its
 *     process's latest section: 1, 2, ...), then inSize request bytes, then
 *     bytesReturned reply bytes.
 *
 * Processes appending to one file at once interleave whole records; each
 * record belongs to the latest section of its process.
 *
 * A request is written whole, in one write, once its reply is there: a held
 * wait stands after the requests sent while it was held, and its order word
 * says where it was sent. A crash loses at most the record being written.
 *
 * A process's first start truncates the file unless <VARIABLE>_APPEND=1
 * (ZOLHOST_TRACE_APPEND, ZOLPROXY_TRACE_APPEND); the recorder then sets that
 * variable itself, so that a later start in the same process (the library
 * loaded again) and the processes it starts append their sections.
 *
 * ZolHostTraceFile overrides ZOLHOST_TRACE (NULL stops); each call starts a
 * new section in that file, truncated unless ZOLHOST_TRACE_APPEND=1.
 */
#define ZOLHOST_TRACE_MAGIC 0x5254425Au
#define ZOLHOST_TRACE_SECTION_MAGIC 0x5354425Au
#define ZOLHOST_TRACE_BY_HOST 1u            /* the host layer's device trace */
#define ZOLHOST_TRACE_BY_LIBRARY 2u         /* the library, on the host */
#define ZOLHOST_TRACE_BY_LIBRARY_WINDOWS 3u /* the library, on Windows */
ZOLHOST_API void ZolHostTraceFile(const char* path);

/*
 * Driver modules. When the environment variable ZOLHOST_DRIVER names a shared
 * library, the host layer loads it as the process starts (before main) and
 * calls its entry point, which installs the module's devices with
 * ZolHostInstallDevice. This is how a driver substitute reaches clients that
 * know nothing of the host layer: the reference driver ships as such a module
 * (libzolrefdriver.so, see zoldriver.h), and so can a user's own.
 *
 *   int ZolHostDriverStart(void);   required; nonzero when the devices are installed
 *   void ZolHostDriverExit(void);   optional; called once as the process exits,
 *                                   before any library is detached, so it sees
 *                                   the client's state as the client left it
 *
 * Both use the plain C convention. A module that cannot be loaded, lacks the
 * entry point or answers 0 is reported on standard error; the process goes
 * on without it (CreateFileA on its path then fails as for a missing device).
 */
#define ZOLHOST_DRIVER_START "ZolHostDriverStart"
#define ZOLHOST_DRIVER_EXIT "ZolHostDriverExit"
typedef int (*ZolHostDriverStartProc)(void);
typedef void (*ZolHostDriverExitProc)(void);

ZOLHOST_END

#endif /* ZOLHOST_ZOLHOST_H */
