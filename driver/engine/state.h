/*
 * The engine's tables and the steps its parts share; internal to the engine.
 */
#ifndef ZOLDRV_ENGINE_STATE_H
#define ZOLDRV_ENGINE_STATE_H

#include "bounded.h"
#include "engine.h"
#include "protocol/wait.h"

namespace zoldrv {

using zolproto::FieldKind;
using zolproto::FieldView;
using zolproto::Layout;
using zolproto::Op;
using zolproto::Reason;
using zolproto::Target;

namespace detail {

constexpr int16_t kNoEntity = -1;
constexpr int16_t kRootSlot = -2;  // the header named RootHandle
constexpr int kRegisters = 2 + kMaxParameters;
constexpr uint32_t kWaitEntryBytes = zolproto::kWaitEventEntrySize;           // L, cookie, event, arg
constexpr uint32_t kMinimumOffer = zolproto::kTrailerSize + kWaitEntryBytes;  // the trailer and one entry

inline void Copy(void* to, const void* from, size_t n) { __builtin_memmove(to, from, n); }
inline void Zero(void* to, size_t n) { __builtin_memset(to, 0, n); }
inline bool Equal(const void* a, const void* b, size_t n) { return __builtin_memcmp(a, b, n) == 0; }

// A list of registrations through their `prev` and `next` (-1 ends it).
struct List {
  int16_t first;
  int16_t last;
};

struct Entity {
  EntityType type;
  uint8_t number;  // engine or plug-in number, port number within its plug-in
  uint8_t plugin;  // ports: the plug-in's number
  bool started;    // engines
  int16_t peer;    // ports: the connected port's entity
  int16_t object;  // slot of its live object, or kNoEntity
  List listeners;  // registrations on it (the callback manager's are per process)
  uint32_t values[kRegisters];
  uint32_t requests;
  uint64_t dataBytes;
};

struct ObjectSlot {
  uint32_t handle;
  int16_t entity;
  uint16_t generation;
  uint32_t refs;
  uint32_t pinned;  // references the client keeps for its whole life (the tag query)
  bool live;
  uint32_t held[kMaxProcesses];  // refs by process slot; unused for callback managers
};

// Connection ids carry their process's slot in the low bits and a serial
// above it, so a stale connection of a process that went is told apart from
// the connections of the next process in that slot.
constexpr uint32_t kSlotBits = 6;
static_assert(kMaxProcesses == 1 << kSlotBits, "the slot fits the connection id's low bits");

// Registration ids: 0x52, a generation, then the index into the table, whose
// share of each process is one run of kRegistrationShare. The id alone finds
// its registration; the generation tells a stale id from the next one there.
constexpr uint32_t kRegistrationTag = 0x52000000u;
constexpr uint32_t kIndexBits = 14;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kGenerationMask = (1u << (24 - kIndexBits)) - 1;
static_assert(kMaxRegistrations <= 1 << kIndexBits && kMaxRegistrations <= 0x7FFF, "indexes fit the id and int16_t");

struct Registration {
  enum State : uint8_t {
    kFree,
    kLive,
    kLeaving,  // unregistered while entries of its id are still queued: freed when the last one goes
  };
  uint32_t id;
  uint32_t cookie;
  uint32_t value;
  uint32_t queued;  // its entries in its process's queue (kLeaving: those left to drain)
  uint16_t generation;
  int16_t entity;  // kNoEntity: registered for no object
  int16_t prev;    // in its listeners list
  int16_t next;    // in its listeners list, or in its process's free list
  State state;
};

// An entry names its registration by id, so entries of a registration that
// went are told apart without walking the queue when it goes.
struct QueuedEntry {
  uint32_t registration;
  uint32_t event;
  uint32_t arg;
};

struct Pending {
  uint32_t token;
  uint32_t order;  // when it was held, to find a process's oldest
  uint32_t connection;
  Out reply;  // the client's buffer: offer + 12 bytes
  bool live;
};

// Wait tokens: a serial above the wait's index in the table of every
// process's waits, so a token finds its wait at once.
constexpr uint32_t kWaitBits = 8;
static_assert(kMaxPending <= 1 << kWaitBits, "a wait's index fits its token's low bits");

struct Process {
  uint32_t key;
  uint32_t first;  // serial of its first connection
  uint32_t connections;
  ObjectSlot manager;  // its callback manager: entity 0, handle kCallbackManagerHandle + slot
  bool started;
  bool live;
  bool touched;              // an entry was queued for it during the current event
  uint32_t references;       // held on objects other than its callback manager
  uint32_t registrations;    // live ones
  uint32_t leaving;          // registrations kLeaving
  int16_t freeRegistration;  // first of its free registrations, -1 when none
  List managerListeners;     // registrations on its callback manager
  // Its queue: a ring of kQueueShare entries from `head`; `count` of them
  // are in the ring, `queued` of those belong to live registrations.
  QueuedEntry queue[kQueueShare];
  uint32_t head;
  uint32_t count;
  uint32_t queued;
  uint32_t dropped;
  Pending waits[kWaitShare];
  uint32_t pending;
  Reason lastReason;
  uint32_t lastRejectedCode;
  uint32_t lastRejectedMethod;
};

struct Record {
  Record* next;
  int16_t entity;
  uint16_t size;
  uint32_t index;
  // `size` bytes follow.
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};

struct Completion {
  uint32_t token;
  uint32_t status;
  uint32_t bytes;
};

// Completions found while the lock is held; fired after it is released.
// At most every held wait ends in one step.
struct Completions {
  Completion list[kMaxPending];
  int count = 0;
};

// The engine's lock for one step: taken on entry, released on every way
// out, and then, outside it, the completions the step found are fired in
// the order found.
class Locked {
 public:
  explicit Locked(const Hooks& hooks) : hooks_(hooks) { hooks_.lock(hooks_.context); }
  ~Locked() {
    hooks_.unlock(hooks_.context);
    for (int i = 0; i < done.count; ++i)
      hooks_.completed(hooks_.context, done.list[i].token, done.list[i].status, done.list[i].bytes);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  Completions done;

 private:
  const Hooks& hooks_;
};

constexpr uint8_t kTypeTag[] = {0, 0, 'M', 'E', 'P', 'O'};  // by EntityType

constexpr PluginSpec MakePlugin(const char* name, uint8_t id, const char* category, uint8_t inputs, uint8_t outputs,
                                uint8_t parameters, uint8_t engine, uint8_t childCount = 0, uint8_t child0 = 0,
                                uint8_t child1 = 0) {
  PluginSpec p{};
  for (int i = 0; i < 31 && name[i]; ++i) p.name[i] = name[i];
  // {5A4F4C00-0000-4000-8000-0000000000id} in wire order.
  const uint8_t base[16] = {0x00, 0x4C, 0x4F, 0x5A, 0, 0, 0x00, 0x40, 0x80, 0, 0, 0, 0, 0, 0, id};
  for (int i = 0; i < 16; ++i) p.classId[i] = base[i];
  for (int i = 0; i < 4; ++i) p.category[i] = category[i];
  p.inputs = inputs;
  p.outputs = outputs;
  p.parameters = parameters;
  p.engine = engine;
  p.childCount = childCount;
  p.children[0] = child0;
  p.children[1] = child1;
  return p;
}

constexpr Population kDefaultPopulation = {
    true,
    2,
    4,
    {
        MakePlugin("Tone Generator", 1, "SYNT", 0, 2, 4, 0),
        MakePlugin("Filter", 2, "FILT", 2, 2, 3, 0),
        MakePlugin("Mixer Rack", 3, "RACK", 2, 2, 0, 1, 2, 0, 1),
        MakePlugin("Level Meter", 4, "ANLZ", 1, 0, 1, 1),
    },
};

inline uint32_t StatusOf(Reason reason) {
  switch (reason) {
    case Reason::kBadControlCode:
    case Reason::kUnknownInterface:
    case Reason::kUnknownMethod:
      return kStatusNotImplemented;
    case Reason::kBadHeaderHandle:
    case Reason::kWrongInterface:
    case Reason::kBadHandleArgument:
    case Reason::kBadKind:
      return kStatusBadHandle;
    case Reason::kOutOfMemory:
      return kStatusOutOfMemory;
    case Reason::kRemoved:
      return kStatusFail;
    default:
      return kStatusBadRequest;
  }
}

}  // namespace detail

using namespace detail;

struct Engine::State {
  Population population;
  Entity entities[kMaxEntities];
  int entityCount;
  int16_t manager;
  int16_t engines[kMaxEngines];
  int16_t plugins[kMaxPlugins];
  int16_t portBase[kMaxPlugins];

  ObjectSlot objects[kMaxObjects];   // slot 0 is never used: callback managers live in `processes`
  int16_t freeObjects[kMaxObjects];  // a stack of the free slots, the lowest on top at first
  int freeObjectCount;
  Process processes[kMaxProcesses];
  Registration registrations[kMaxRegistrations];  // kRegistrationShare for each process slot in turn
  uint32_t registrationCount;
  uint32_t queued;                 // over every process
  uint8_t touched[kMaxProcesses];  // the processes an event queued entries for, in order
  int touchedCount;
  uint32_t nextToken;
  uint32_t waitOrder;
  uint32_t nextConnection;  // the serial of the last connection opened
  uint32_t replySequence;
  bool shutdown;
  Record* records;
  uint32_t recordCount;
  Stats stats;
};

namespace detail {

using State = Engine::State;

bool Serves(const State& s, int16_t e, uint8_t kind);
uint8_t SlotOf(const State& s, const Process& p);
Process* ProcessOf(State& s, uint32_t connection);
Process* FindProcess(State& s, uint32_t key);
ObjectSlot* Lookup(State& s, Process* caller, uint32_t handle);
int FreeSlots(const State& s);
uint32_t Grant(State& s, Process& p, int16_t e);
int SlotsNeeded(const State& s, const int16_t* list, int n);
void Drop(State& s, ObjectSlot& o);
uint32_t Release(State& s, Process& p, ObjectSlot& o);
uint32_t EntityNumber(const State& s, int16_t e);
void Build(State& s);
Record* FindRecord(State& s, int16_t e, uint16_t size, uint32_t index);
Record* MakeRecord(State& s, const Hooks& hooks, int16_t e, uint16_t size, uint32_t index);
void FreeRecords(State& s, const Hooks& hooks);

// Registrations (notifications.cpp).
void OpenShare(State& s, Process& p);
void CloseShare(State& s, Process& p);
Registration* AddRegistration(State& s, Process& p, int16_t entity, uint32_t cookie, uint32_t value);
void RemoveRegistration(State& s, Process& p, Registration& r);
Registration* FindRegistration(State& s, const Process& p, uint32_t id);
const Registration* FirstHearing(State& s, Process& p, int16_t subject);

// The queue and the waits.
void Push(State& s, Process& p, Registration& r, uint32_t event, uint32_t arg);
void PutEntry(const Out& out, uint32_t at, uint32_t cookie, uint32_t event, uint32_t arg);
uint32_t EntryAt(uint32_t n);  // where the wait reply's entry n starts
uint32_t EntriesThatFit(uint32_t offer);
uint32_t CloseWaitReply(State& s, const Process& p, const Out& out, uint32_t n);
uint32_t FailWait(const Out& out, uint32_t status);
uint32_t FillWait(State& s, Process& p, const Out& out, uint32_t offer);
Pending* Hold(State& s, Process& p, uint32_t connection, const Out& reply);
Pending* FindWait(State& s, uint32_t token);
Process& ProcessOfWait(State& s, const Pending& w);
void Finished(State& s, Process& p, Pending& w, uint32_t status, uint32_t bytes, Completions& done);
void EndWait(State& s, Process& p, Pending& w, uint32_t status, Completions& done);
Pending* OldestPending(Process& p);
void Deliver(State& s, Process& p, Completions& done);
void DeliverTouched(State& s, Completions& done);
void EndWaitsOf(State& s, Process& p, uint32_t status, Completions& done, uint32_t connection = 0);
void EndAllWaits(State& s, uint32_t status, Completions& done);
void QueueEvent(State& s, int16_t subject, uint32_t event, uint32_t arg, Completions& done, Process* only = nullptr);
void DropQueue(State& s, Process& p);

int16_t PortOf(const State& s, int plugin, int port);
bool Matches(const PluginSpec& p, const uint8_t* type);
Reason CheckObjects(State& s, Process& proc, const Layout& layout, const In& in, int16_t* self, ObjectSlot** object);

}  // namespace detail
}  // namespace zoldrv

#endif
