/*
 * The reference driver, from C or C++: libzolrefdriver.so.
 *
 * A driver is a set of driver-side objects (the default population of
 * driver/README.md: one manager, two engines, four plug-ins and their ports)
 * behind a device of the host layer. Install it at the device name and
 * zolproxy's CreateFileA and DeviceIoControl reach it in this process.
 *
 *   ZolDriver *driver = ZolDriverCreate();
 *   ZolDriverInstall(driver, NULL);               // "\\.\KORZOL\IDriver"
 *   ... the client's session ...
 *   ZolDriverOutstandingReferences(driver);       // 0 once the client released everything
 *   ZolDriverDestroy(driver);
 *
 * The same library is a driver module of the host layer (ZOLHOST_DRIVER, see
 * zolhost.h): named there, it installs a driver of its own as the process
 * starts (ZolDriverInstalled() answers it), and as the process exits it
 * reports what the client left behind: the objects still holding references
 * (the callback manager aside, which the library itself holds while it is
 * loaded) and the registrations still advised. The report goes to the file
 * named by ZOLDRIVER_REPORT when that is set as the process starts (a first
 * line "ok" or "leaked", then the text; this is how `zolctl run` reads it),
 * otherwise to standard error when anything was left. The variable is then
 * removed, so programs the client starts report on standard error.
 *
 * Every function is safe to call from any thread. Plain C calling convention.
 */
#ifndef ZOLDRIVER_H
#define ZOLDRIVER_H

#include <stdint.h>

#if defined(__GNUC__)
#define ZOLDRV_API __attribute__((visibility("default")))
#else
#define ZOLDRV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define ZOLDRV_DEVICE_PATH "\\\\.\\KORZOL\\IDriver"
#define ZOLDRV_FALLBACK_DEVICE_PATH "\\\\.\\korzol"

/* The first word of a notification (IPluginNotifySink::Notify's `first`);
   `second` is the event's argument, `value` the one given to AdviseSink. */
enum {
  ZOLDRV_EVENT_ENGINE_STARTED = 1, /* second: the engine's number */
  ZOLDRV_EVENT_ENGINE_STOPPED = 2, /* second: the engine's number */
  ZOLDRV_EVENT_PORT_CONNECTED = 3, /* second: 1 connected, 0 disconnected */
  ZOLDRV_EVENT_DATA_EXCHANGED = 4, /* second: the byte count */
  ZOLDRV_EVENT_MESSAGE = 5,        /* second: the word the message request carried */
  ZOLDRV_EVENT_INJECTED = 6        /* the default for ZolDriverInjectEvent; any event may be injected */
};

/* What a driver-side object is. */
enum {
  ZOLDRV_KIND_CALLBACK_MANAGER = 1,
  ZOLDRV_KIND_MANAGER = 2,
  ZOLDRV_KIND_ENGINE = 3,
  ZOLDRV_KIND_PLUGIN = 4,
  ZOLDRV_KIND_PORT = 5
};

typedef struct ZolDriverObject {
  uint32_t handle;
  uint32_t kind;       /* ZOLDRV_KIND_* */
  uint32_t number;     /* an engine's or plug-in's number; a port's number within its plug-in */
  uint32_t plugin;     /* a port's plug-in */
  uint32_t references; /* held by clients */
} ZolDriverObject;

typedef struct ZolDriverStats {
  uint32_t requests;
  uint32_t rejected; /* refused as malformed (DeviceIoControl answered FALSE) */
  uint64_t bytesIn;
  uint64_t bytesOut;
  uint32_t opens;
  uint32_t closes;
  uint32_t pending; /* waits held right now */
  uint32_t eventsQueued;
  uint32_t eventsDropped; /* the queue was full */
  uint32_t syncs;
} ZolDriverStats;

typedef struct ZolDriver ZolDriver;

/* A driver with the default population, not installed yet; NULL without memory. */
ZOLDRV_API ZolDriver* ZolDriverCreate(void);
/* Removes it and fails its pending waits; handles still open are refused from then on. NULL does nothing. */
ZOLDRV_API void ZolDriverDestroy(ZolDriver* driver);
/* Installs (or re-installs) it at `path` (NULL: ZOLDRV_DEVICE_PATH), replacing
   any device there; nonzero on success. May be called for several paths. */
ZOLDRV_API int ZolDriverInstall(ZolDriver* driver, const char* path);
/* Removes it from every path it was installed at; handles already open keep working. */
ZOLDRV_API void ZolDriverRemove(ZolDriver* driver);
/* The default population again: every object, registration and queued
   entry goes, pending waits fail, handles given out before are refused. */
ZOLDRV_API int ZolDriverReset(ZolDriver* driver);

/* Queues event `event` with argument `arg` for every registration that hears
   the object `handle` (its own, its plug-in's for a port, the manager's for
   an engine); nonzero when `handle` names a live object. */
ZOLDRV_API int ZolDriverInjectEvent(ZolDriver* driver, uint32_t handle, uint32_t event, uint32_t arg);
/* What the library's StopNotifications does: pending waits fail, later waits fail until a start. */
ZOLDRV_API void ZolDriverStopNotifications(ZolDriver* driver);

/* References clients hold, over every object (the callback manager's included). */
ZOLDRV_API uint32_t ZolDriverOutstandingReferences(ZolDriver* driver);
/* References clients hold on one object; 0 for a handle that names none. */
ZOLDRV_API uint32_t ZolDriverReferencesOf(ZolDriver* driver, uint32_t handle);
/* Fills up to `max` objects holding references (objects may be NULL when max is 0); answers how many there are. */
ZOLDRV_API uint32_t ZolDriverObjects(ZolDriver* driver, ZolDriverObject* objects, uint32_t max);
/* Registrations (advised sinks) still held. */
ZOLDRV_API uint32_t ZolDriverRegistrations(ZolDriver* driver);
/* Device handles open on it right now. */
ZOLDRV_API uint32_t ZolDriverConnections(ZolDriver* driver);
/* Nonzero when *stats was filled. */
ZOLDRV_API int ZolDriverGetStats(ZolDriver* driver, ZolDriverStats* stats);
/* "plug-in", "port", ... for a ZOLDRV_KIND_*; "object" for anything else. */
ZOLDRV_API const char* ZolDriverKindName(uint32_t kind);

/* The driver this library installed as a driver module (ZOLHOST_DRIVER), or NULL. */
ZOLDRV_API ZolDriver* ZolDriverInstalled(void);

/* The driver module's entry points, called by the host layer (zolhost.h). */
ZOLDRV_API int ZolHostDriverStart(void);
ZOLDRV_API void ZolHostDriverExit(void);

#ifdef __cplusplus
}
#endif

#endif /* ZOLDRIVER_H */
