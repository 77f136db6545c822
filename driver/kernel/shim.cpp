// The C face of the engine for the kernel driver. Compiled freestanding like
// the engine itself: no hosted header, no exception, no static object.
#include "shim.h"

#include "engine/engine.h"

namespace {

// Carries calls from C to one engine object built in memory the caller supplies. zk_engine_create
// constructs the engine there, and zk_engine_destroy runs its destructor and leaves the memory
// alone. In between, the entry points cast the opaque pointer back to the engine and forward the
// call, turning booleans into 1 or 0 and the engine's result types into plain C structs. Nothing
// is kept here: the state is in the engine, so the pointer must be one that zk_engine_create
// accepted.
struct Place {};

}  // namespace

// Construction in memory the driver allocated from pool.
inline void* operator new(size_t, void* where, Place) noexcept { return where; }

namespace {

zoldrv::Engine& Of(void* engine) { return *static_cast<zoldrv::Engine*>(engine); }

}  // namespace

extern "C" {

size_t zk_engine_size(void) { return sizeof(zoldrv::Engine); }

// On 0 the destructor has already run, so the caller only releases the memory and must not call
// zk_engine_destroy. The hooks are passed on as a local copy of the fields, in the order
// zoldrv::Hooks is initialised.
int zk_engine_create(void* memory, const ZkHooks* h) {
  zoldrv::Hooks hooks{h->context, h->alloc, h->free, h->lock, h->unlock, h->completed};
  zoldrv::Engine* engine = new (memory, Place{}) zoldrv::Engine(hooks);
  // Without its state the engine would refuse every request: the driver does not start.
  if (!engine->Ready()) {
    engine->~Engine();
    return 0;
  }
  return 1;
}

void zk_engine_destroy(void* engine) { Of(engine).~Engine(); }

uint32_t zk_open(void* engine, uint32_t process) { return Of(engine).OpenConnection(process); }

int zk_close(void* engine, uint32_t connection) { return Of(engine).CloseConnection(connection) ? 1 : 0; }

void zk_end_process(void* engine, uint32_t process) { Of(engine).EndProcess(process); }

ZkResult zk_serve(void* engine, uint32_t connection, uint32_t code, const void* in, uint32_t inSize, void* out,
                  uint32_t outSize) {
  zoldrv::ServeResult r = Of(engine).Serve(connection, code, in, inSize, out, outSize);
  // Done is the default kind. The token stays 0 unless the request is pending.
  ZkResult result{ZK_DONE, r.bytes, 0};
  if (r.kind == zoldrv::ServeResult::kRejected) result.kind = ZK_REJECTED;
  if (r.kind == zoldrv::ServeResult::kPending) {
    result.kind = ZK_PENDING;
    result.token = r.token;
  }
  return result;
}

int zk_cancel(void* engine, uint32_t token) { return Of(engine).CancelWait(token) ? 1 : 0; }

uint32_t zk_batch(void* engine, uint32_t connection, const ZolBatchRequest* request) {
  return Of(engine).DeliverBatch(connection, request->handle, request->event, request->count);
}

// C callers cannot see the engine's constants, so the header repeats them as macros; the build
// stops when the two disagree.
static_assert(ZK_MAX_PENDING == zoldrv::kMaxPending && ZK_MAX_PROCESSES == zoldrv::kMaxProcesses,
              "the driver's tables are the engine's");

void zk_statistics(void* engine, uint32_t connection, ZolDriverStatistics* out) {
  zoldrv::Engine& e = Of(engine);
  zoldrv::Stats stats = e.GetStats();
  // Clearing first leaves processCount at 0 and the caller's line empty when the connection has no
  // report.
  __builtin_memset(out, 0, sizeof *out);
  out->size = sizeof *out;
  out->requests = stats.requests;
  out->rejected = stats.rejected;
  out->opens = stats.opens;
  out->closes = stats.closes;
  out->references = e.OutstandingReferences();
  out->registrations = e.RegistrationCount();
  out->pending = stats.pending;
  out->queued = e.QueuedEntries();
  out->eventsQueued = stats.eventsQueued;
  out->eventsDropped = stats.eventsDropped;
  out->syncs = stats.syncs;
  out->reclaimedReferences = stats.reclaimedReferences;
  out->reclaimedRegistrations = stats.reclaimedRegistrations;
  // With no array and no capacity, only the returned count is used.
  out->liveProcesses = e.ReportProcesses(nullptr, 0);
  zoldrv::ProcessReport r;
  if (e.ReportProcessOf(connection, &r)) {
    out->lastReason = uint32_t(r.lastReason);
    out->lastRejectedCode = r.lastRejectedCode;
    out->lastRejectedMethod = r.lastRejectedMethod;
    out->processCount = 1;
    out->processes[0] = ZolProcessStatistics{r.process, r.callbackManager, r.connections, r.references, r.registrations,
                                             r.pending, r.queued,          r.started,     r.dropped};
  }
}

}  // extern "C"
