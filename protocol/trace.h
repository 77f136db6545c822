/*
 * The trace file's records, which the host layer's device trace and the
 * library's own trace write and zolctl reads (the format zolhost.h
 * describes for its users). All words little-endian; C and C++.
 *
 *   section: ZOL_TRACE_SECTION words, then nameSize bytes (the program's path)
 *   request: ZOL_TRACE_REQUEST words, then inSize request bytes, then
 *            returned reply bytes
 */
#ifndef ZOL_PROTOCOL_TRACE_H
#define ZOL_PROTOCOL_TRACE_H

#include <stdint.h>

#define ZOL_TRACE_REQUEST_MAGIC 0x5254425Au /* "ZBTR" */
#define ZOL_TRACE_SECTION_MAGIC 0x5354425Au /* "ZBTS" */

/* Who wrote a section. */
#define ZOL_TRACE_BY_HOST 1u            /* the host layer's device trace */
#define ZOL_TRACE_BY_LIBRARY 2u         /* the library, on the host */
#define ZOL_TRACE_BY_LIBRARY_WINDOWS 3u /* the library, on Windows */

/* A section's words, where a process starts writing. */
enum ZolTraceSectionWord {
  ZOL_TRACE_SECTION_MAGIC_WORD, /* ZOL_TRACE_SECTION_MAGIC */
  ZOL_TRACE_SECTION_PROCESS,    /* process id */
  ZOL_TRACE_SECTION_RECORDER,   /* ZOL_TRACE_BY_* */
  ZOL_TRACE_SECTION_NAME_SIZE,  /* bytes of the program's path that follow */
  ZOL_TRACE_SECTION_WORDS
};

/* A request's words, written once its reply is there. */
enum ZolTraceRequestWord {
  ZOL_TRACE_REQUEST_MAGIC_WORD, /* ZOL_TRACE_REQUEST_MAGIC */
  ZOL_TRACE_REQUEST_PROCESS,    /* process id */
  ZOL_TRACE_REQUEST_CONNECTION, /* the host layer: serial of the device handle; the library: its channel's handle */
  ZOL_TRACE_REQUEST_CODE,       /* control code */
  ZOL_TRACE_REQUEST_IN_SIZE,    /* request bytes that follow */
  ZOL_TRACE_REQUEST_OUT_SIZE,   /* reply bytes offered */
  ZOL_TRACE_REQUEST_RETURNED,   /* reply bytes that follow the request's */
  ZOL_TRACE_REQUEST_RESULT,     /* DeviceIoControl's BOOL */
  ZOL_TRACE_REQUEST_ORDER,      /* when it was sent within its process's latest section: 1, 2, ... */
  ZOL_TRACE_REQUEST_WORDS
};

#define ZOL_TRACE_SECTION_HEADER (4u * ZOL_TRACE_SECTION_WORDS)
#define ZOL_TRACE_REQUEST_HEADER (4u * ZOL_TRACE_REQUEST_WORDS)

#endif
