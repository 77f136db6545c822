/*
 * The reference driver as a kernel-mode driver: a device whose requests go
 * to the request engine unchanged. Each open handle is one engine
 * connection of the calling process; a process's last close ends it in the
 * engine, which gives back whatever it left.
 *
 * Names: the object directory \DosDevices\KORZOL holding the link IDriver,
 * because "\\.\KORZOL\IDriver" must open the device and not every system
 * passes a trailing name through a plain device link; and the link
 * \DosDevices\korzol. Built with ZOL_FALLBACK_ONLY, only the latter.
 *
 * The long wait is a pending IRP with a cancel routine. The engine reports a
 * finished wait through its `completed` hook, possibly from another request
 * before the dispatcher that got the token has put its IRP on the table, so
 * the table also keeps such early results.
 *
 * The request trace is one ring for the driver, but each record belongs to
 * the process that sent it (an owner: a process id for one life of that
 * process, so a later process with the same id reads nothing of it) and a
 * process reads only its own records, numbered in its own sequence.
 */
#include <ntddk.h>

#include "control.h"
#include "shim.h"

#define ZOL_POOL_TAG 0x6C6F5A4B       /* 'KZol' */
#define ZOL_HELD (2 * ZK_MAX_PENDING) /* every wait the engine holds, and an early result for each */

typedef struct Held {
  ZolTraceRecord record; /* the wait's request, traced again with its reply when it ends */
  uint32_t owner;        /* whose trace the record goes to */
  PIRP irp;              /* NULL: an early result waiting for its IRP */
  uint32_t token;
  uint32_t status;
  uint32_t bytes;
  BOOLEAN used;
  BOOLEAN done;   /* finished while its cancel routine owned the IRP */
  BOOLEAN orphan; /* the cancel routine left the completion to the engine's hook */
} Held;

typedef struct Traced {
  uint32_t owner;
  ZolTraceRecord record;
} Traced;

/* A client process as the trace knows it. */
typedef struct Owner {
  uint32_t process;
  uint32_t owner;  /* never 0, never used again */
  uint32_t traced; /* its last record's sequence number */
} Owner;

typedef struct Extension {
  KSPIN_LOCK traceLock;
  uint32_t traced; /* records ever written to the ring */
  Traced* trace;   /* ZOL_TRACE_RECORDS, from pool */
  Owner owners[ZK_MAX_PROCESSES];
  uint32_t lastOwner;
  KSPIN_LOCK engineLock;
  KIRQL engineIrql;
  KSPIN_LOCK heldLock;
  Held* held; /* ZOL_HELD, from pool */
  void* engine;
  BOOLEAN engineBuilt;
  HANDLE directory;
  BOOLEAN directoryLink;
  BOOLEAN fallbackLink;
} Extension;

static PDEVICE_OBJECT zol_device;

static UNICODE_STRING Text(const WCHAR* s) {
  UNICODE_STRING u;
  RtlInitUnicodeString(&u, s);
  return u;
}

static const WCHAR kDeviceName[] = L"\\Device\\KorZol";
/* The protocol's device paths, "\\.\" standing for \DosDevices. */
#ifndef ZOL_FALLBACK_ONLY
static const WCHAR kDirectoryName[] = L"\\DosDevices\\" ZOL_DEVICE_DIRECTORY;
#endif
static const WCHAR kDirectoryLinkName[] = L"\\DosDevices\\" ZOL_DEVICE_DIRECTORY "\\" ZOL_DEVICE_LINK;
static const WCHAR kFallbackLinkName[] = L"\\DosDevices\\" ZOL_FALLBACK_NAME;

/* ---- engine hooks ---- */

static void* PoolAlloc(void* context, size_t size) {
  (void)context;
  return ExAllocatePoolWithTag(NonPagedPool, size ? size : 1, ZOL_POOL_TAG);
}

static void PoolFree(void* context, void* block) {
  (void)context;
  if (block) ExFreePoolWithTag(block, ZOL_POOL_TAG);
}

/* The engine holds its lock for one request's work at a time and calls `completed` only after it. */
static void EngineLock(void* context) {
  Extension* x = context;
  KIRQL irql;
  KeAcquireSpinLock(&x->engineLock, &irql);
  x->engineIrql = irql;
}

static void EngineUnlock(void* context) {
  Extension* x = context;
  KeReleaseSpinLock(&x->engineLock, x->engineIrql);
}

static void Trace(Extension* x, uint32_t owner, ZolTraceRecord* record);
static void TraceReply(ZolTraceRecord* record, const void* reply, ULONG size);

/* A wait ended by a cancel or a close fails the IRP; every other end is a
 * success whose reply's status word says what happened (a stop included). */
static void CompleteWait(Extension* x, PIRP irp, uint32_t owner, ZolTraceRecord* record, uint32_t status,
                         uint32_t bytes) {
  record->result = ZOL_TRACE_ENDED;
  TraceReply(record, irp->AssociatedIrp.SystemBuffer, status == ZOL_STATUS_CANCELLED ? 0 : bytes);
  Trace(x, owner, record);
  if (status == ZOL_STATUS_CANCELLED) {
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
  } else {
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = bytes;
  }
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

static Held* FindToken(Extension* x, uint32_t token) {
  if (!x->held) return NULL;
  for (int i = 0; i < ZOL_HELD; ++i)
    if (x->held[i].used && x->held[i].token == token) return &x->held[i];
  return NULL;
}

static Held* FindIrp(Extension* x, PIRP irp) {
  if (!x->held) return NULL;
  for (int i = 0; i < ZOL_HELD; ++i)
    if (x->held[i].used && x->held[i].irp == irp) return &x->held[i];
  return NULL;
}

static Held* FreeEntry(Extension* x) {
  if (!x->held) return NULL;
  for (int i = 0; i < ZOL_HELD; ++i)
    if (!x->held[i].used) return &x->held[i];
  return NULL;
}

static void Completed(void* context, uint32_t token, uint32_t status, uint32_t bytes) {
  Extension* x = context;
  KIRQL irql;
  PIRP irp = NULL;
  ZolTraceRecord record;
  uint32_t owner = 0;
  KeAcquireSpinLock(&x->heldLock, &irql);
  Held* h = FindToken(x, token);
  if (!h) {
    /* Its dispatcher has not put the IRP on the table yet. */
    h = FreeEntry(x);
    if (h) {
      RtlZeroMemory(h, sizeof *h);
      h->used = TRUE;
      h->token = token;
      h->status = status;
      h->bytes = bytes;
    }
  } else if (IoSetCancelRoutine(h->irp, NULL) != NULL || h->orphan) {
    irp = h->irp;
    record = h->record;
    owner = h->owner;
    h->used = FALSE;
  } else {
    /* The cancel routine owns the IRP and completes it with this result. */
    h->done = TRUE;
    h->status = status;
    h->bytes = bytes;
  }
  KeReleaseSpinLock(&x->heldLock, irql);
  if (irp) CompleteWait(x, irp, owner, &record, status, bytes);
}

/* ---- the held wait ---- */

static VOID NTAPI CancelWaitIrp(PDEVICE_OBJECT device, PIRP irp) {
  Extension* x = device->DeviceExtension;
  KIRQL irql;
  IoReleaseCancelSpinLock(irp->CancelIrql);

  KeAcquireSpinLock(&x->heldLock, &irql);
  Held* h = FindIrp(x, irp);
  uint32_t token = h ? h->token : 0;
  KeReleaseSpinLock(&x->heldLock, irql);
  if (!h) return;
  zk_cancel(x->engine, token); /* ends it in the engine, whose hook marks it done */

  ZolTraceRecord record;
  uint32_t owner = 0;
  KeAcquireSpinLock(&x->heldLock, &irql);
  BOOLEAN mine = h->done;
  uint32_t status = h->status, bytes = h->bytes;
  if (mine) {
    record = h->record;
    owner = h->owner;
    h->used = FALSE;
  } else {
    h->orphan = TRUE; /* another request ended it first; its hook call is still on the way */
  }
  KeReleaseSpinLock(&x->heldLock, irql);
  if (mine) CompleteWait(x, irp, owner, &record, status, bytes);
}

static NTSTATUS Hold(Extension* x, PIRP irp, uint32_t token, uint32_t owner, ZolTraceRecord* record) {
  KIRQL irql;
  IoMarkIrpPending(irp);
  KeAcquireSpinLock(&x->heldLock, &irql);
  Held* h = FindToken(x, token);
  if (h) {
    /* Finished before it got here. */
    uint32_t status = h->status, bytes = h->bytes;
    h->used = FALSE;
    KeReleaseSpinLock(&x->heldLock, irql);
    CompleteWait(x, irp, owner, record, status, bytes);
    return STATUS_PENDING;
  }
  h = FreeEntry(x);
  if (!h) {
    KeReleaseSpinLock(&x->heldLock, irql);
    zk_cancel(x->engine, token); /* cannot happen with the engine's limit; its result finds no IRP */
    KeAcquireSpinLock(&x->heldLock, &irql);
    if ((h = FindToken(x, token)) != NULL) h->used = FALSE;
    KeReleaseSpinLock(&x->heldLock, irql);
    irp->IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_PENDING;
  }
  RtlZeroMemory(h, sizeof *h);
  h->record = *record;
  h->owner = owner;
  h->used = TRUE;
  h->irp = irp;
  h->token = token;
  IoSetCancelRoutine(irp, CancelWaitIrp);
  BOOLEAN cancelled = irp->Cancel && IoSetCancelRoutine(irp, NULL) != NULL;
  if (cancelled) h->orphan = TRUE; /* cancelled before the routine was set: the hook completes it */
  KeReleaseSpinLock(&x->heldLock, irql);
  if (cancelled) zk_cancel(x->engine, token);
  return STATUS_PENDING;
}

/* ---- the trace of protocol requests ---- */

static uint32_t Word(const void* buffer, ULONG size, ULONG offset) {
  const uint8_t* p = (const uint8_t*)buffer + offset;
  if (!buffer || size < offset + 4) return 0;
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void TraceRequest(ZolTraceRecord* record, const void* request, ULONG size) {
  if (request) RtlCopyMemory(record->request, request, size < ZOL_TRACE_BYTES ? size : ZOL_TRACE_BYTES);
}

static void TraceReply(ZolTraceRecord* record, const void* reply, ULONG size) {
  RtlZeroMemory(record->reply, sizeof record->reply);
  record->bytes = size;
  record->status = Word(reply, size, 0);
  if (reply) RtlCopyMemory(record->reply, reply, size < ZOL_TRACE_BYTES ? size : ZOL_TRACE_BYTES);
}

static Owner* FindOwner(Extension* x, uint32_t process, uint32_t owner) {
  for (int i = 0; i < ZK_MAX_PROCESSES; ++i) {
    Owner* o = &x->owners[i];
    if (o->owner && (owner ? o->owner == owner : o->process == process)) return o;
  }
  return NULL;
}

/* A process's first open starts its trace; its end retires it. */
static void OpenOwner(Extension* x, uint32_t process) {
  KIRQL irql;
  KeAcquireSpinLock(&x->traceLock, &irql);
  if (!FindOwner(x, process, 0)) {
    Owner* o = NULL;
    for (int i = 0; i < ZK_MAX_PROCESSES && !o; ++i)
      if (!x->owners[i].owner) o = &x->owners[i];
    if (o) {
      if (++x->lastOwner == 0) ++x->lastOwner;
      o->process = process;
      o->owner = x->lastOwner;
      o->traced = 0;
    }
  }
  KeReleaseSpinLock(&x->traceLock, irql);
}

static void CloseOwner(Extension* x, uint32_t process) {
  KIRQL irql;
  KeAcquireSpinLock(&x->traceLock, &irql);
  Owner* o = FindOwner(x, process, 0);
  if (o) RtlZeroMemory(o, sizeof *o);
  KeReleaseSpinLock(&x->traceLock, irql);
}

static uint32_t OwnerOf(Extension* x, uint32_t process) {
  KIRQL irql;
  KeAcquireSpinLock(&x->traceLock, &irql);
  Owner* o = FindOwner(x, process, 0);
  uint32_t owner = o ? o->owner : 0;
  KeReleaseSpinLock(&x->traceLock, irql);
  return owner;
}

/* A record of a process that has gone is not kept: no one may read it. */
static void Trace(Extension* x, uint32_t owner, ZolTraceRecord* record) {
  KIRQL irql;
  if (!x->trace || !owner) return;
  KeAcquireSpinLock(&x->traceLock, &irql);
  Owner* o = FindOwner(x, 0, owner);
  if (o) {
    Traced* t = &x->trace[x->traced++ % ZOL_TRACE_RECORDS];
    t->owner = owner;
    t->record = *record;
    t->record.sequence = ++o->traced;
  }
  KeReleaseSpinLock(&x->traceLock, irql);
}

/* The caller's records from `first` on: the ring holds each owner's records
 * in the order of their numbers, the oldest ones lost first. */
static ULONG ReadTrace(Extension* x, uint32_t process, uint32_t first, void* buffer, ULONG outSize) {
  ZolTraceHeader* header = buffer;
  ZolTraceRecord* out = (ZolTraceRecord*)(header + 1);
  ULONG room = x->trace ? (outSize - sizeof *header) / sizeof *out : 0;
  KIRQL irql;
  KeAcquireSpinLock(&x->traceLock, &irql);
  Owner* o = FindOwner(x, process, 0);
  uint32_t owner = o ? o->owner : 0, last = o ? o->traced : 0;
  uint32_t held = x->traced < ZOL_TRACE_RECORDS ? x->traced : ZOL_TRACE_RECORDS;
  uint32_t oldest = last + 1;
  for (uint32_t i = 0; i < held && oldest == last + 1; ++i) {
    const Traced* t = &x->trace[(x->traced - held + i) % ZOL_TRACE_RECORDS];
    if (owner && t->owner == owner) oldest = t->record.sequence;
  }
  if (first == 0) first = 1;
  header->lost = first < oldest ? oldest - first : 0;
  if (first < oldest) first = oldest;
  header->count = 0;
  for (uint32_t i = 0; i < held && header->count < room; ++i) {
    const Traced* t = &x->trace[(x->traced - held + i) % ZOL_TRACE_RECORDS];
    if (owner && t->owner == owner && t->record.sequence >= first) {
      out[header->count++] = t->record;
      first = t->record.sequence + 1;
    }
  }
  header->next = first;
  KeReleaseSpinLock(&x->traceLock, irql);
  return sizeof *header + header->count * sizeof *out;
}

/* ---- dispatch ---- */

static NTSTATUS Finish(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

static uint32_t ConnectionOf(PIO_STACK_LOCATION stack) {
  return stack->FileObject ? (uint32_t)(ULONG_PTR)stack->FileObject->FsContext : 0;
}

static NTSTATUS NTAPI DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
  Extension* x = device->DeviceExtension;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  uint32_t process = (uint32_t)(ULONG_PTR)PsGetCurrentProcessId();
  /* Beyond the engine's processes the open itself fails: the client finds no device. */
  uint32_t connection = stack->FileObject ? zk_open(x->engine, process) : 0;
  if (!connection) return Finish(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
  OpenOwner(x, process);
  stack->FileObject->FsContext = (PVOID)(ULONG_PTR)connection;
  stack->FileObject->FsContext2 = (PVOID)(ULONG_PTR)process;
  return Finish(irp, STATUS_SUCCESS, 0);
}

/* Where the system sends it, a handle's close first ends the waits held on it. */
static NTSTATUS NTAPI DispatchCleanup(PDEVICE_OBJECT device, PIRP irp) {
  Extension* x = device->DeviceExtension;
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  for (;;) {
    KIRQL irql;
    uint32_t token = 0;
    KeAcquireSpinLock(&x->heldLock, &irql);
    for (int i = 0; i < ZOL_HELD && !token; ++i) {
      Held* h = &x->held[i];
      if (h->used && h->irp && !h->orphan && IoGetCurrentIrpStackLocation(h->irp)->FileObject == file) token = h->token;
    }
    KeReleaseSpinLock(&x->heldLock, irql);
    if (!token || !zk_cancel(x->engine, token)) break;
  }
  return Finish(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
  Extension* x = device->DeviceExtension;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  uint32_t connection = ConnectionOf(stack);
  if (connection && zk_close(x->engine, connection)) {
    uint32_t process = (uint32_t)(ULONG_PTR)stack->FileObject->FsContext2;
    zk_end_process(x->engine, process);
    CloseOwner(x, process);
  }
  return Finish(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI DispatchControl(PDEVICE_OBJECT device, PIRP irp) {
  Extension* x = device->DeviceExtension;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  ULONG inSize = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG outSize = stack->Parameters.DeviceIoControl.OutputBufferLength;
  void* buffer = irp->AssociatedIrp.SystemBuffer;
  uint32_t connection = ConnectionOf(stack);

  if (code == ZOL_IOCTL_STATISTICS) {
    if (!buffer || outSize < sizeof(ZolDriverStatistics)) return Finish(irp, STATUS_BUFFER_TOO_SMALL, 0);
    zk_statistics(x->engine, connection, buffer);
    return Finish(irp, STATUS_SUCCESS, sizeof(ZolDriverStatistics));
  }
  if (code == ZOL_IOCTL_TRACE) {
    if (!buffer || inSize < sizeof(uint32_t) || outSize < sizeof(ZolTraceHeader))
      return Finish(irp, STATUS_INVALID_PARAMETER, 0);
    uint32_t process = stack->FileObject ? (uint32_t)(ULONG_PTR)stack->FileObject->FsContext2 : 0;
    return Finish(irp, STATUS_SUCCESS, ReadTrace(x, process, *(const uint32_t*)buffer, buffer, outSize));
  }
  if (code == ZOL_IOCTL_BATCH) {
    if (!buffer || inSize < sizeof(ZolBatchRequest) || outSize < sizeof(uint32_t))
      return Finish(irp, STATUS_INVALID_PARAMETER, 0);
    ZolBatchRequest request = *(const ZolBatchRequest*)buffer;
    *(uint32_t*)buffer = zk_batch(x->engine, connection, &request);
    return Finish(irp, STATUS_SUCCESS, sizeof(uint32_t));
  }

  /* The protocol: in and out share the one buffer; the engine reads from a copy. */
  ZolTraceRecord record;
  RtlZeroMemory(&record, sizeof record);
  record.process = stack->FileObject ? (uint32_t)(ULONG_PTR)stack->FileObject->FsContext2 : 0;
  record.connection = connection;
  record.code = code;
  record.interfaceCode = Word(buffer, inSize, 0);
  record.method = Word(buffer, inSize, 4);
  record.handle = Word(buffer, inSize, 8);
  record.inSize = inSize;
  record.outSize = outSize;
  TraceRequest(&record, buffer, inSize);
  ZkResult r = zk_serve(x->engine, connection, code, buffer, buffer ? inSize : 0, buffer, buffer ? outSize : 0);
  record.result = r.kind == ZK_PENDING ? ZOL_TRACE_HELD : r.kind == ZK_REJECTED ? ZOL_TRACE_REFUSED : ZOL_TRACE_DONE;
  if (r.kind != ZK_PENDING) TraceReply(&record, buffer, r.bytes);
  uint32_t owner = OwnerOf(x, record.process);
  Trace(x, owner, &record);
  if (r.kind == ZK_PENDING) return Hold(x, irp, r.token, owner, &record);
  if (r.kind == ZK_REJECTED) return Finish(irp, STATUS_INVALID_PARAMETER, 0);
  return Finish(irp, STATUS_SUCCESS, r.bytes);
}

/* ---- load and unload ---- */

static void RemoveNames(Extension* x) {
  if (x->fallbackLink) {
    UNICODE_STRING name = Text(kFallbackLinkName);
    IoDeleteSymbolicLink(&name);
    x->fallbackLink = FALSE;
  }
  if (x->directoryLink) {
    UNICODE_STRING name = Text(kDirectoryLinkName);
    IoDeleteSymbolicLink(&name);
    x->directoryLink = FALSE;
  }
  if (x->directory) {
    ZwClose(x->directory);
    x->directory = NULL;
  }
}

static void Teardown(PDEVICE_OBJECT device) {
  Extension* x = device->DeviceExtension;
  RemoveNames(x);
  if (x->engine) {
    if (x->engineBuilt) zk_engine_destroy(x->engine); /* fails the held waits: their IRPs complete */
    PoolFree(NULL, x->engine);
    x->engine = NULL;
  }
  PoolFree(NULL, x->trace);
  x->trace = NULL;
  PoolFree(NULL, x->held);
  x->held = NULL;
  IoDeleteDevice(device);
}

static VOID NTAPI DriverUnload(PDRIVER_OBJECT driver) {
  (void)driver;
  if (zol_device) Teardown(zol_device);
  zol_device = NULL;
}

static NTSTATUS CreateNames(Extension* x) {
  UNICODE_STRING device = Text(kDeviceName);
  UNICODE_STRING name;
  NTSTATUS status;
#ifndef ZOL_FALLBACK_ONLY
  OBJECT_ATTRIBUTES attributes;
  name = Text(kDirectoryName);
  InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE, NULL, NULL);
  status = ZwCreateDirectoryObject(&x->directory, DIRECTORY_ALL_ACCESS, &attributes);
  if (!NT_SUCCESS(status)) {
    x->directory = NULL;
    return status;
  }
  name = Text(kDirectoryLinkName);
  status = IoCreateSymbolicLink(&name, &device);
  if (!NT_SUCCESS(status)) return status;
  x->directoryLink = TRUE;
#endif
  name = Text(kFallbackLinkName);
  status = IoCreateSymbolicLink(&name, &device);
  if (NT_SUCCESS(status)) x->fallbackLink = TRUE;
#ifndef ZOL_FALLBACK_ONLY
  /* The fallback is only a second way in: the directory's name is the one clients use first. */
  return STATUS_SUCCESS;
#else
  return status;
#endif
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry) {
  (void)registry;
  UNICODE_STRING name = Text(kDeviceName);
  PDEVICE_OBJECT device = NULL;
  NTSTATUS status = IoCreateDevice(driver, sizeof(Extension), &name, ZOL_DEVICE_TYPE, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  Extension* x = device->DeviceExtension;
  RtlZeroMemory(x, sizeof *x);
  KeInitializeSpinLock(&x->traceLock);
  KeInitializeSpinLock(&x->engineLock);
  KeInitializeSpinLock(&x->heldLock);

  x->trace = PoolAlloc(NULL, ZOL_TRACE_RECORDS * sizeof(Traced)); /* none: no trace, nothing else lost */
  x->held = PoolAlloc(NULL, ZOL_HELD * sizeof(Held));
  if (x->held) RtlZeroMemory(x->held, ZOL_HELD * sizeof(Held));
  ZkHooks hooks = {x, PoolAlloc, PoolFree, EngineLock, EngineUnlock, Completed};
  x->engine = PoolAlloc(NULL, zk_engine_size());
  x->engineBuilt = x->held && x->engine && zk_engine_create(x->engine, &hooks);
  if (!x->engineBuilt) {
    Teardown(device);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  status = CreateNames(x);
  if (!NT_SUCCESS(status)) {
    Teardown(device);
    return status;
  }

  driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
  driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
  driver->DriverUnload = DriverUnload;
  device->Flags |= DO_BUFFERED_IO;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  zol_device = device;
  return STATUS_SUCCESS;
}
