/*
 * The kernel driver's private control codes, beside the protocol's
 * ZOL_CONTROL_CODE: its statistics (for tests and zolctl), a batch of
 * notifications delivered at once (for the notification benchmark) and its
 * request trace.
 * Plain C, fixed-size records of 32-bit words; included by the driver, the
 * Windows test clients and zolctl.
 */
#ifndef ZOL_DRIVER_KERNEL_CONTROL_H
#define ZOL_DRIVER_KERNEL_CONTROL_H

#include <stdint.h>

#include "protocol/wire.h"

#define ZOL_IOCTL_STATISTICS ZOL_CONTROL_CODE_OF(0x800u)
#define ZOL_IOCTL_BATCH ZOL_CONTROL_CODE_OF(0x801u)
#define ZOL_IOCTL_TRACE ZOL_CONTROL_CODE_OF(0x802u)

/* A process sees its own line only: another's traffic is not its business. */
#define ZOL_STATISTICS_PROCESSES 1

typedef struct ZolProcessStatistics {
  uint32_t process;         /* process id */
  uint32_t callbackManager; /* its callback manager's handle: the low 16 bits are its tag */
  uint32_t connections;     /* open handles */
  uint32_t references;      /* held on the driver's objects */
  uint32_t registrations;
  uint32_t pending; /* waits held */
  uint32_t queued;  /* entries waiting for its next wait */
  uint32_t started; /* 1: its notifications are started */
  uint32_t dropped; /* entries lost because its queue was full */
} ZolProcessStatistics;

/* Output of ZOL_IOCTL_STATISTICS (no input). Totals are counts over every
 * process; the last refusal and the process line are the caller's own. */
typedef struct ZolDriverStatistics {
  uint32_t size; /* sizeof(ZolDriverStatistics) */
  uint32_t requests;
  uint32_t rejected;
  uint32_t opens;
  uint32_t closes;
  uint32_t references;
  uint32_t registrations;
  uint32_t pending;
  uint32_t queued;
  uint32_t eventsQueued;
  uint32_t eventsDropped;
  uint32_t syncs;
  uint32_t reclaimedReferences; /* given back for processes that left them */
  uint32_t reclaimedRegistrations;
  uint32_t lastReason; /* why the caller's last refused request was refused */
  uint32_t lastRejectedCode;
  uint32_t lastRejectedMethod;
  uint32_t liveProcesses; /* processes with a connection, the caller included */
  uint32_t processCount;  /* lines that follow: 1, the caller's */
  ZolProcessStatistics processes[ZOL_STATISTICS_PROCESSES];
} ZolDriverStatistics;

/* Input of ZOL_IOCTL_BATCH; the output is one word, the entries delivered.
 * Completes the caller's process's held wait with `count` entries at once
 * for its first registration hearing about `handle`. */
typedef struct ZolBatchRequest {
  uint32_t handle;
  uint32_t event;
  uint32_t count;
} ZolBatchRequest;

/* The driver remembers the last ZOL_TRACE_RECORDS protocol requests with the
 * first ZOL_TRACE_BYTES of each request and reply, so a client can see what it
 * sent; a process reads only its own, numbered in its own sequence. A held
 * wait has two records: one when it is held, one when it ends (with the
 * request again and the reply). */
#define ZOL_TRACE_RECORDS 512
#define ZOL_TRACE_BYTES 256

enum { ZOL_TRACE_DONE = 0, ZOL_TRACE_REFUSED = 1, ZOL_TRACE_HELD = 2, ZOL_TRACE_ENDED = 3 };

typedef struct ZolTraceRecord {
  uint32_t sequence; /* 1 for the process's first request */
  uint32_t process;
  uint32_t connection;
  uint32_t code;          /* control code */
  uint32_t interfaceCode; /* the request's header words; 0 beyond the request */
  uint32_t method;
  uint32_t handle;
  uint32_t inSize;
  uint32_t outSize;
  uint32_t result;                  /* ZOL_TRACE_DONE, _REFUSED, _HELD (a wait kept pending) or _ENDED (it ended) */
  uint32_t bytes;                   /* reply bytes written (done, refused, ended) */
  uint32_t status;                  /* the reply's first word (done, refused, ended) */
  uint8_t request[ZOL_TRACE_BYTES]; /* the first bytes of each; zeros beyond inSize and bytes */
  uint8_t reply[ZOL_TRACE_BYTES];
} ZolTraceRecord;

/* Input of ZOL_IOCTL_TRACE: one word, the first sequence number wanted.
 * Output: this header, then as many of the caller's records from there as
 * the buffer holds. */
typedef struct ZolTraceHeader {
  uint32_t next;  /* the sequence number after the last record given */
  uint32_t count; /* records that follow */
  uint32_t lost;  /* the caller's records asked for that the ring no longer holds */
} ZolTraceHeader;

#endif
