/*
 * The request engine behind a C interface: the driver's headers compile only
 * as C, the engine is C++. The engine object lives in memory the caller
 * allocates (no static constructors in a kernel image).
 */
#ifndef ZOL_DRIVER_KERNEL_SHIM_H
#define ZOL_DRIVER_KERNEL_SHIM_H

#include <stddef.h>
#include <stdint.h>

#include "control.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZkHooks {
  void* context;
  void* (*alloc)(void* context, size_t size);
  void (*free)(void* context, void* block);
  void (*lock)(void* context);
  void (*unlock)(void* context);
  /* a held wait finished; its reply is in the buffer zk_serve was given */
  void (*completed)(void* context, uint32_t token, uint32_t status, uint32_t bytes);
} ZkHooks;

enum { ZK_DONE = 0, ZK_REJECTED = 1, ZK_PENDING = 2 };

/* Waits the engine holds at most, over every process. */
#define ZK_MAX_PENDING 256
/* Client processes the engine serves at once; the next one's open is refused. */
#define ZK_MAX_PROCESSES 64

typedef struct ZkResult {
  uint32_t kind;  /* ZK_DONE, ZK_REJECTED, ZK_PENDING */
  uint32_t bytes; /* reply bytes written (done, rejected) */
  uint32_t token; /* pending: what the completion carries */
} ZkResult;

size_t zk_engine_size(void);
/* Builds the engine in `memory` (zk_engine_size() bytes); 0 when its state cannot be had. */
int zk_engine_create(void* memory, const ZkHooks* hooks);
/* Fails every held wait and frees the engine's state; the memory stays the caller's. */
void zk_engine_destroy(void* engine);

uint32_t zk_open(void* engine, uint32_t process); /* 0: no process slot free */
int zk_close(void* engine, uint32_t connection);  /* 1: the process's last connection */
void zk_end_process(void* engine, uint32_t process);
ZkResult zk_serve(void* engine, uint32_t connection, uint32_t code, const void* in, uint32_t inSize, void* out,
                  uint32_t outSize);
int zk_cancel(void* engine, uint32_t token); /* 1: the wait was still held */
uint32_t zk_batch(void* engine, uint32_t connection, const ZolBatchRequest* request);
/* The totals and the caller's own line. */
void zk_statistics(void* engine, uint32_t connection, ZolDriverStatistics* out);

#ifdef __cplusplus
}
#endif

#endif
