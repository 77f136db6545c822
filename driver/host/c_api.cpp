/*
 * The C face of the host adapter, and the driver module the host layer loads
 * from ZOLHOST_DRIVER. No exception leaves a function here.
 */
#include <zoldriver.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/zoldriver.h"

// zoldriver.h is installed alone, so it spells the paths out; they must be the protocol's.
static_assert(zolproto::SameName(ZOLDRV_DEVICE_PATH, zolproto::kDevicePath) &&
                  zolproto::SameName(ZOLDRV_FALLBACK_DEVICE_PATH, zolproto::kFallbackDevicePath),
              "zoldriver.h names the protocol's device paths");

// The handle C callers hold by pointer. It only wraps the host driver, so the functions below
// check it for null and forward to the member.
struct ZolDriver {
  zoldrv::HostDriver driver;
};

namespace {

// ZolDriverObjects and LeakReport cast an entity type straight to a C kind, with no table between
// them. Equal numbers are what keep those casts right, so renumbering either side has to stop the
// build.
static_assert(uint32_t(zoldrv::EntityType::kCallbackManager) == ZOLDRV_KIND_CALLBACK_MANAGER &&
                  uint32_t(zoldrv::EntityType::kManager) == ZOLDRV_KIND_MANAGER &&
                  uint32_t(zoldrv::EntityType::kEngine) == ZOLDRV_KIND_ENGINE &&
                  uint32_t(zoldrv::EntityType::kPlugin) == ZOLDRV_KIND_PLUGIN &&
                  uint32_t(zoldrv::EntityType::kPort) == ZOLDRV_KIND_PORT,
              "the C kinds are the engine's entity types");
// Compares the two lists position by position, so both must name the events in the same order.
// ZolDriverInjectEvent hands its event number on untranslated and relies on this. A new event
// needs an entry in both arrays and a higher loop bound.
constexpr bool SameEvents() {
  const uint32_t c[] = {ZOLDRV_EVENT_ENGINE_STARTED, ZOLDRV_EVENT_ENGINE_STOPPED, ZOLDRV_EVENT_PORT_CONNECTED,
                        ZOLDRV_EVENT_DATA_EXCHANGED, ZOLDRV_EVENT_MESSAGE,        ZOLDRV_EVENT_INJECTED};
  const uint32_t engine[] = {zoldrv::kEventEngineStarted, zoldrv::kEventEngineStopped, zoldrv::kEventPortConnected,
                             zoldrv::kEventDataExchanged, zoldrv::kEventMessage,       zoldrv::kEventInjected};
  for (int i = 0; i < 6; ++i)
    if (c[i] != engine[i]) return false;
  return true;
}
static_assert(SameEvents(), "the C events are the engine's");

// Runs the body and turns any exception into onFailure, since a C caller can't catch one. Callers
// spell out R because a literal such as nullptr would otherwise deduce the wrong type.
template <class R, class F>
R Guarded(R onFailure, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return onFailure;
  }
}

// Set only once the install has succeeded, so non-null means a working driver.
ZolDriver* installed = nullptr;     // the module's driver; lives until the process ends
std::string* reportPath = nullptr;  // ZOLDRIVER_REPORT as the process started
pid_t startedIn = 0;                // a child forked from the client reports nothing

std::string Plural(uint32_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What the client left: every object but the callback manager (the library's
// own while it is loaded), and the registrations.
std::string LeakReport(ZolDriver* d, bool* leaked) {
  std::vector<zoldrv::ObjectReport> held;
  uint32_t references = 0;
  for (const zoldrv::ObjectReport& o : d->driver.Objects()) {
    if (o.type == zoldrv::EntityType::kCallbackManager) continue;
    held.push_back(o);
    references += o.references;
  }
  const uint32_t registrations = d->driver.RegistrationCount();
  *leaked = !held.empty() || registrations != 0;
  std::string text;
  if (!*leaked) {
    text = "zoldriver: the client left nothing behind\n";
    return text;
  }
  // Two objects held with 2 and 1 references and one registration give "the client left 3
  // references on 2 objects and 1 registration".
  text = "zoldriver: the client left " + Plural(references, "reference", "references") + " on " +
         Plural(uint32_t(held.size()), "object", "objects") + " and " +
         Plural(registrations, "registration", "registrations") + "\n";
  for (const zoldrv::ObjectReport& o : held) {
    char line[160];
    // A port's number counts within its plug-in, so its line needs both numbers. The last branch
    // pads the kind to 8 characters, which lines the handles up with the two fixed spellings.
    if (o.type == zoldrv::EntityType::kPort)
      snprintf(line, sizeof line, "  port     0x%08X (port %u of plug-in %u): %s\n", o.handle, o.number, o.plugin,
               Plural(o.references, "reference", "references").c_str());
    else if (o.type == zoldrv::EntityType::kManager)
      snprintf(line, sizeof line, "  manager  0x%08X: %s\n", o.handle,
               Plural(o.references, "reference", "references").c_str());
    else
      snprintf(line, sizeof line, "  %-8s 0x%08X (%s %u): %s\n", ZolDriverKindName(uint32_t(o.type)), o.handle,
               ZolDriverKindName(uint32_t(o.type)), o.number, Plural(o.references, "reference", "references").c_str());
    text += line;
  }
  if (registrations) text += "  " + Plural(registrations, "sink is", "sinks are") + " still advised\n";
  return text;
}

}  // namespace

extern "C" {

ZolDriver* ZolDriverCreate(void) {
  return Guarded<ZolDriver*>(nullptr, [] { return new ZolDriver; });
}

// Null is fine, and ZolHostDriverStart relies on that. The module's own driver must not come here,
// as `installed` would still point to it.
void ZolDriverDestroy(ZolDriver* driver) { delete driver; }

int ZolDriverInstall(ZolDriver* driver, const char* path) {
  // A null path means the default device path; a null driver counts as a failed install.
  return Guarded<int>(0, [&] { return driver && driver->driver.Install(path ? path : ZOLDRV_DEVICE_PATH) ? 1 : 0; });
}

void ZolDriverRemove(ZolDriver* driver) {
  if (driver) driver->driver.Remove();
}

int ZolDriverReset(ZolDriver* driver) {
  return driver && driver->driver.Configure(zoldrv::DefaultPopulation()) ? 1 : 0;
}

int ZolDriverInjectEvent(ZolDriver* driver, uint32_t handle, uint32_t event, uint32_t arg) {
  return driver && driver->driver.InjectEvent(handle, event, arg) ? 1 : 0;
}

void ZolDriverStopNotifications(ZolDriver* driver) {
  if (driver) driver->driver.StopNotifications();
}

uint32_t ZolDriverOutstandingReferences(ZolDriver* driver) {
  return driver ? driver->driver.OutstandingReferences() : 0;
}

uint32_t ZolDriverReferencesOf(ZolDriver* driver, uint32_t handle) {
  return driver ? driver->driver.OutstandingReferences(handle) : 0;
}

// Returns how many objects there are, not how many were copied: with 5 objects and a max of 3 it
// fills 3 and returns 5. A null array just asks for the count. 0 also stands for a null driver or
// an exception.
uint32_t ZolDriverObjects(ZolDriver* driver, ZolDriverObject* objects, uint32_t max) {
  return Guarded<uint32_t>(0, [&]() -> uint32_t {
    if (!driver) return 0;
    std::vector<zoldrv::ObjectReport> reports = driver->driver.Objects();
    for (uint32_t i = 0; objects && i < max && i < reports.size(); ++i) {
      const zoldrv::ObjectReport& o = reports[i];
      // Filled by position, so this order must follow the fields of ZolDriverObject.
      objects[i] = {o.handle, uint32_t(o.type), o.number, o.plugin, o.references};
    }
    return uint32_t(reports.size());
  });
}

uint32_t ZolDriverRegistrations(ZolDriver* driver) { return driver ? driver->driver.RegistrationCount() : 0; }

uint32_t ZolDriverConnections(ZolDriver* driver) { return driver ? driver->driver.OpenConnections() : 0; }

int ZolDriverGetStats(ZolDriver* driver, ZolDriverStats* stats) {
  if (!driver || !stats) return 0;
  zoldrv::Stats s = driver->driver.GetStats();
  *stats = {s.requests, s.rejected, s.bytesIn,      s.bytesOut,      s.opens,
            s.closes,   s.pending,  s.eventsQueued, s.eventsDropped, s.syncs};
  return 1;
}

// The strings are literals, so the caller never frees them. An unknown kind gets a general word
// rather than null, which keeps the result printable.
const char* ZolDriverKindName(uint32_t kind) {
  switch (kind) {
    case ZOLDRV_KIND_CALLBACK_MANAGER:
      return "callback manager";
    case ZOLDRV_KIND_MANAGER:
      return "manager";
    case ZOLDRV_KIND_ENGINE:
      return "engine";
    case ZOLDRV_KIND_PLUGIN:
      return "plug-in";
    case ZOLDRV_KIND_PORT:
      return "port";
    default:
      return "object";
  }
}

ZolDriver* ZolDriverInstalled(void) { return installed; }

// Calling it again after a success changes nothing and returns 1. A failure leaves `installed`
// null, so a later call tries afresh.
int ZolHostDriverStart(void) {
  if (installed) return 1;
  ZolDriver* driver = ZolDriverCreate();
  if (!driver || !ZolDriverInstall(driver, nullptr)) {
    ZolDriverDestroy(driver);
    return 0;
  }
  installed = driver;
  // The report is this process's: the programs it starts find their own way.
  if (const char* path = getenv("ZOLDRIVER_REPORT")) {
    // Copied because unsetenv may invalidate what getenv returned. If the copy fails the path
    // stays null, and a leak goes to stderr instead.
    reportPath = Guarded<std::string*>(nullptr, [&] { return new std::string(path); });
    unsetenv("ZOLDRIVER_REPORT");
  }
  startedIn = getpid();
  return 1;
}

// The driver itself stays: the library, detached after this, still talks to it.
void ZolHostDriverExit(void) {
  Guarded<int>(0, [] {
    // A forked child inherits `installed` and the path, but its process id differs, so it can't
    // overwrite the parent's report.
    if (!installed || getpid() != startedIn) return 0;
    bool leaked = false;
    const std::string report = LeakReport(installed, &leaked);
    // With a path the file is written even when nothing leaked, its first line being "ok" or
    // "leaked". Without one, only a leak is printed. A file that can't be opened doesn't fall back
    // to stderr.
    if (reportPath && !reportPath->empty()) {
      if (FILE* file = fopen(reportPath->c_str(), "w")) {
        fprintf(file, "%s\n%s", leaked ? "leaked" : "ok", report.c_str());
        fclose(file);
      }
    } else if (leaked) {
      fputs(report.c_str(), stderr);
    }
    return 0;
  });
}

}  // extern "C"
