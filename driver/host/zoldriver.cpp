/*
 * Host adapter of the engine. The engine's lock is a mutex; its completion
 * hook records the finished token and wakes every thread blocked in a wait.
 * The state outlives the HostDriver while handles are open, because the host
 * layer keeps calling a removed device through handles opened before.
 */
#include "host/zoldriver.h"

#include <stdlib.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include <zolhost/zolhost.h>

namespace zoldrv {

// Connects the engine to the host layer's device calls and blocks threads whose waits the engine
// leaves pending. Open obtains a connection id, Control passes each request to Serve, and the
// completed hook hands a pending request's byte count back to the thread sleeping in Control. The
// engine takes engineLock through its hooks, waitLock guards the finished tokens, and usersLock
// guards the two counts. The HostDriver and each open connection hold one use of this state, and
// whichever leaves last deletes it.
struct HostDriver::Shared {
  std::mutex engineLock;
  std::mutex waitLock;
  std::condition_variable woken;
  std::map<uint32_t, uint32_t> finished;  // token -> bytes returned
  std::mutex usersLock;
  int users = 1;  // the HostDriver, plus one per open connection
  uint32_t connections = 0;
  // Declared last, so the locks and the map its hooks reach are built before it and destroyed
  // after it.
  Engine engine;

  Shared() : engine(MakeHooks(this)) {}

  static Hooks MakeHooks(Shared* self) {
    Hooks hooks{};
    hooks.context = self;
    hooks.alloc = [](void*, size_t size) { return malloc(size); };
    hooks.free = [](void*, void* block) { ::free(block); };
    hooks.lock = [](void* c) { static_cast<Shared*>(c)->engineLock.lock(); };
    hooks.unlock = [](void* c) { static_cast<Shared*>(c)->engineLock.unlock(); };
    // The status is not kept, only the byte count, so Control answers TRUE however the wait ended.
    hooks.completed = [](void* c, uint32_t token, uint32_t, uint32_t bytes) {
      Shared* s = static_cast<Shared*>(c);
      std::lock_guard<std::mutex> guard(s->waitLock);
      s->finished[token] = bytes;
      // All waiters share one condition variable but each wants its own token; waking just one
      // could pick the wrong thread and leave the right one asleep.
      s->woken.notify_all();
    };
    return hooks;
  }

  // Drops one user; the last one frees the state.
  static void Leave(Shared* s) {
    // The decision is made under the lock but acted on after the guard is gone, since deleting the
    // state destroys that mutex. With two connections open, destroying the HostDriver takes users
    // from 3 to 2, and the second Close reaches 0 and frees it.
    bool last;
    {
      std::lock_guard<std::mutex> guard(s->usersLock);
      last = --s->users == 0;
    }
    if (last) delete s;
  }
};

namespace {

using Shared = HostDriver::Shared;

int Open(void* context, const char*, uint32_t, uint32_t, uint32_t, uint32_t, void** connection) {
  try {
    Shared* s = static_cast<Shared*>(context);
    uint32_t id = s->engine.OpenConnection();
    // Id 0 means the engine refused; no use has been counted yet, so there is nothing to undo.
    if (id == 0) return 0;
    {
      std::lock_guard<std::mutex> guard(s->usersLock);
      ++s->users;
      ++s->connections;
    }
    *connection = reinterpret_cast<void*>(uintptr_t(id));
    return 1;
  } catch (...) {
    return 0;
  }
}

int Control(void* context, void* connection, uint32_t code, const void* in, uint32_t inSize, void* out,
            uint32_t outSize, uint32_t* bytesReturned) {
  try {
    Shared* s = static_cast<Shared*>(context);
    // The connection pointer is never dereferenced: it carries the engine's numeric id, put there
    // by Open.
    ServeResult r = s->engine.Serve(uint32_t(uintptr_t(connection)), code, in, inSize, out, outSize);
    uint32_t bytes = r.bytes;
    if (r.kind == ServeResult::kPending) {
      std::unique_lock<std::mutex> lock(s->waitLock);
      // The token is looked up before the first sleep, so a completion that ran between Serve and
      // this line is not missed. Sleeping releases waitLock, which the hook needs to record the
      // result.
      s->woken.wait(lock, [&] { return s->finished.count(r.token) != 0; });
      bytes = s->finished[r.token];
      // Each token is claimed once; erasing it keeps the map from growing with every wait.
      s->finished.erase(r.token);
    }
    if (bytesReturned) *bytesReturned = bytes;
    if (r.kind == ServeResult::kRejected) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    return TRUE;
  } catch (...) {
    if (bytesReturned) *bytesReturned = 0;
    return FALSE;
  }
}

void Close(void* context, void* connection) {
  Shared* s = static_cast<Shared*>(context);
  // The engine must forget the connection before Leave, which may free the engine. The guard below
  // ends first as well, because Leave locks usersLock again and the mutex is not recursive.
  s->engine.CloseConnection(uint32_t(uintptr_t(connection)));
  {
    std::lock_guard<std::mutex> guard(s->usersLock);
    --s->connections;
  }
  Shared::Leave(s);
}

}  // namespace

HostDriver::HostDriver() : shared_(new Shared) {}

HostDriver::~HostDriver() {
  // The device names go first so that they lead no new client here, then Shutdown ends the pending
  // waits, and only then is this use given up, as shared_ may be gone afterwards.
  Remove();
  shared_->engine.Shutdown();
  Shared::Leave(shared_);
}

bool HostDriver::Install(const char* path) {
  ZolHostDevice device{shared_, Open, Control, Close};
  if (!ZolHostInstallDevice(path, &device)) return false;
  // Only paths the host layer accepted are remembered, for Remove to take down later.
  paths_.push_back(path);
  return true;
}

void HostDriver::Remove() {
  for (const std::string& path : paths_) ZolHostRemoveDevice(path.c_str());
  paths_.clear();
}

bool HostDriver::Configure(const Population& population) { return shared_->engine.Configure(population); }
Stats HostDriver::GetStats() { return shared_->engine.GetStats(); }
void HostDriver::ResetStats() { shared_->engine.ResetStats(); }
uint32_t HostDriver::OutstandingReferences() { return shared_->engine.OutstandingReferences(); }
uint32_t HostDriver::OutstandingReferences(uint32_t handle) { return shared_->engine.OutstandingReferences(handle); }

std::vector<ObjectReport> HostDriver::Objects() {
  std::vector<ObjectReport> reports(kMaxObjects);
  uint32_t n = shared_->engine.ReportObjects(reports.data(), uint32_t(reports.size()));
  // The answer is clamped to the buffer, so resize only trims unused entries and never adds blank
  // ones.
  reports.resize(n < reports.size() ? n : reports.size());
  return reports;
}

bool HostDriver::InjectEvent(uint32_t handle, uint32_t event, uint32_t arg) {
  return shared_->engine.InjectEvent(handle, event, arg);
}

void HostDriver::StopNotifications() { shared_->engine.StopNotifications(); }

uint32_t HostDriver::OpenConnections() {
  std::lock_guard<std::mutex> guard(shared_->usersLock);
  // Kept apart from users, which also counts the HostDriver: three open connections make users 4
  // and connections 3.
  return shared_->connections;
}

uint32_t HostDriver::RegistrationCount() { return shared_->engine.RegistrationCount(); }
Engine& HostDriver::engine() { return shared_->engine; }

}  // namespace zoldrv
