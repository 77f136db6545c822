/*
 * The reference driver's request engine: request bytes in, reply bytes out.
 *
 * It holds the driver's objects, their references and the notification
 * queue, and serves one request at a time under the lock its host gives it.
 * Objects are shared by every client process; the notification side (callback
 * manager, registrations, queued entries, waits, started state) is each
 * process's own, as are the references a process holds.
 * A long wait that cannot be answered yet is kept as a pending request and
 * completed later through the host's `completed` hook, so the engine never
 * blocks: under a kernel dispatcher the hook completes the IRP, on the host
 * it wakes the thread waiting inside DeviceIoControl.
 *
 * Freestanding: no exceptions, no RTTI, no hosted library. Memory comes from
 * the host's allocation hook; every table has a fixed size.
 */
#ifndef ZOLDRV_ENGINE_H
#define ZOLDRV_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#include "protocol/protocol.h"

namespace zoldrv {

// The statuses the driver answers are the protocol's.
using zolproto::kStatusBadHandle;
using zolproto::kStatusBadRequest;
using zolproto::kStatusCancelled;
using zolproto::kStatusFail;
using zolproto::kStatusFalse;
using zolproto::kStatusNoInterface;
using zolproto::kStatusNotFound;
using zolproto::kStatusNotImplemented;
using zolproto::kStatusNotReady;
using zolproto::kStatusOk;
using zolproto::kStatusOutOfMemory;
using zolproto::kStatusStopped;

// The callback manager's handle of the first client process; its low 16 bits
// are the tag in every trailer it gets. Each client process has a callback
// manager of its own: process slot n is kCallbackManagerHandle + n.
constexpr uint32_t kCallbackManagerHandle = 0x0000CA11u;

// Notification events (the first data word of an entry; the second is `arg`).
enum Event : uint32_t {
  kEventEngineStarted = 1,  // arg: engine number
  kEventEngineStopped = 2,  // arg: engine number
  kEventPortConnected = 3,  // arg: 1 connected, 0 disconnected
  kEventDataExchanged = 4,  // arg: byte count
  kEventMessage = 5,        // arg: the value or first word of a 0xDB request
  kEventInjected = 6,       // arg: chosen by the host
};

constexpr int kMaxEngines = 4;
constexpr int kMaxPlugins = 16;
constexpr int kMaxPortsPerPlugin = 8;
constexpr int kMaxParameters = 8;
constexpr int kMaxChildren = 4;
constexpr int kMaxObjects = 512;
constexpr int kMaxRecords = 1024;
// The notification side is divided into equal shares, one per process slot,
// each reserved for its process: what one process takes or leaves queued
// never reduces another's. A process beyond kMaxProcesses is refused at open.
constexpr int kMaxProcesses = 64;
constexpr int kRegistrationShare = 256;  // registrations a process holds at once
constexpr int kQueueShare = 512;         // entries queued for a process; newer ones are dropped
constexpr int kWaitShare = 4;            // waits a process has held at once
constexpr int kMaxRegistrations = kMaxProcesses * kRegistrationShare;
constexpr int kMaxPending = kMaxProcesses * kWaitShare;
constexpr int kMaxEntities = 2 + kMaxEngines + kMaxPlugins * (1 + kMaxPortsPerPlugin);

struct PluginSpec {
  char name[32];
  uint8_t classId[16];  // what GetPluginBySelector matches
  char category[4];     // the IFF chunk type that lists it; "ALL " lists every plug-in
  uint8_t inputs;
  uint8_t outputs;     // inputs + outputs <= kMaxPortsPerPlugin
  uint8_t parameters;  // > 0: the plug-in serves IPluginParameterSet
  uint8_t engine;      // engine number
  uint8_t childCount;  // > 0: the plug-in serves IPluginContainer and IPluginContainer2
  uint8_t children[kMaxChildren];
};

struct Population {
  bool hasManager;
  uint8_t engines;
  uint8_t pluginCount;
  PluginSpec plugins[kMaxPlugins];
};

// The population a fresh engine starts with (documented in driver/README.md).
const Population& DefaultPopulation();
bool PopulationIsValid(const Population& population);
// The identifier GetPortByIdA/B match: the plug-in's class id with bytes 12 to 15
// replaced by the plug-in's number (u16) and the port's number (u16), little-endian.
void PortId(const Population& population, int plugin, int port, uint8_t id[16]);

struct Hooks {
  void* context;
  void* (*alloc)(void* context, size_t size);
  void (*free)(void* context, void* block);
  void (*lock)(void* context);
  void (*unlock)(void* context);
  // A pending request finished; its reply is in the buffer Serve was given.
  // Called without the engine lock.
  void (*completed)(void* context, uint32_t token, uint32_t status, uint32_t bytes);
};

struct ServeResult {
  enum Kind : uint8_t { kDone, kRejected, kPending } kind;
  zolproto::Reason reason;  // kRejected
  uint32_t status;          // the reply's first word (kDone, kRejected)
  uint32_t bytes;           // bytes written into the reply (kDone, kRejected)
  uint32_t token;           // kPending: the id the completion will carry
};

struct Stats {
  uint32_t requests;
  uint32_t rejected;
  uint64_t bytesIn;
  uint64_t bytesOut;
  uint32_t opens;
  uint32_t closes;
  uint32_t pending;  // waits held right now
  uint32_t eventsQueued;
  uint32_t eventsDropped;  // a process's queue was full
  uint32_t syncs;
  uint32_t reclaimedReferences;     // given back by EndProcess for a process that left them
  uint32_t reclaimedRegistrations;  // likewise
  zolproto::Reason lastReason;
  uint32_t lastRejectedCode;
  uint32_t lastRejectedMethod;
};

enum class EntityType : uint8_t { kNone, kCallbackManager, kManager, kEngine, kPlugin, kPort };

struct ObjectReport {
  uint32_t handle;
  EntityType type;
  uint8_t number;       // engine or plug-in number; port number for ports
  uint8_t plugin;       // ports: the plug-in's number
  uint32_t references;  // held by clients (process-lifetime references excluded)
};

// One client process as the driver sees it.
struct ProcessReport {
  uint32_t process;          // the key OpenConnection was given
  uint32_t callbackManager;  // its callback manager's handle (the low 16 bits are its tag)
  uint32_t connections;
  uint32_t references;  // held on every object, its callback manager included (pinned excluded)
  uint32_t registrations;
  uint32_t pending;  // its waits held right now
  uint32_t queued;   // entries waiting for its next wait
  uint32_t dropped;  // entries lost because its queue was full
  bool started;      // its notifications are started
  // Its own last refused request.
  zolproto::Reason lastReason;
  uint32_t lastRejectedCode;
  uint32_t lastRejectedMethod;
};

class Engine {
 public:
  // Starts with the default population; call Configure for another one.
  explicit Engine(const Hooks& hooks);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // False when the state could not be allocated: every request is then refused.
  bool Ready() const { return state_ != nullptr; }

  // Replaces the population. Every object and registration goes, pending waits fail.
  bool Configure(const Population& population);

  // A connection of the client process `process` (any key the host uses for
  // processes: a process id in a kernel driver, 0 on the host). Each process has
  // its own callback manager, registrations, queue, waits and started state.
  // 0 when no process slot is free: the open itself is refused.
  uint32_t OpenConnection(uint32_t process = 0);
  // Fails the connection's pending waits (the reply buffers are still the caller's).
  // True when it was the last open connection of its process.
  bool CloseConnection(uint32_t connection);
  // The process is gone: its waits fail, its registrations and queued entries
  // go, the references it still holds are given back (counted in Stats), and
  // its slot is free for another process. Its connections are refused from now on.
  void EndProcess(uint32_t process);
  // Fails one pending wait (its request was cancelled); false when it is no longer held.
  bool CancelWait(uint32_t token);
  // Completes the oldest pending wait of the connection's process with `count`
  // entries at once (fewer if the offer is smaller) for the first registration of
  // that process hearing about `handle`: event `event`, args 0, 1, 2 ... Bypasses
  // the queue, so a batch may exceed its capacity. Answers the entries delivered,
  // 0 when no wait is held or nothing of that process hears the handle.
  uint32_t DeliverBatch(uint32_t connection, uint32_t handle, uint32_t event, uint32_t count);

  // `in` and `out` may overlap (a buffered dispatcher hands both in one buffer).
  ServeResult Serve(uint32_t connection, uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize);

  // What StopNotifications does, for every process: pending waits fail, later
  // waits fail until a start.
  void StopNotifications();
  // Queues `code`/`arg` for the registrations on the object `handle` (and those
  // that hear about it, see README). False when the handle names no object.
  bool InjectEvent(uint32_t handle, uint32_t code, uint32_t arg);
  // Fails every pending wait and refuses every later request.
  void Shutdown();

  Stats GetStats();
  void ResetStats();
  // References clients still hold, over all objects / on one handle (0 if none).
  uint32_t OutstandingReferences();
  uint32_t OutstandingReferences(uint32_t handle);
  // Fills up to `max` reports of objects with references held; answers how many exist.
  uint32_t ReportObjects(ObjectReport* reports, uint32_t max);
  uint32_t RegistrationCount();
  uint32_t QueuedEntries();
  // Fills up to `max` reports of live processes; answers how many exist.
  uint32_t ReportProcesses(ProcessReport* reports, uint32_t max);
  // The report of the connection's own process alone (what a client may see);
  // false when the connection is not open.
  bool ReportProcessOf(uint32_t connection, ProcessReport* report);

  struct State;

 private:
  State* state_;
  Hooks hooks_;
};

}  // namespace zoldrv

#endif
