/*
 * Installed devices (the driver substitutes) and the file functions that
 * reach them. No lock is held while a device callback runs, so several
 * threads may be inside control() at once; a handle keeps its own copy of
 * the device alive, so removing or replacing a device never strands one.
 */
#include <atomic>
#include <map>
#include <mutex>

#include "internal.h"

namespace zolhost {

namespace {

struct InstalledDevice {
  ZolHostDevice callbacks;
};

struct Devices {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<InstalledDevice>> byPath; /* folded path */
};

Devices& devices() {
  static Devices* d = new Devices;
  return *d;
}

std::atomic<uint32_t> nextSerial{1};

/* One accepted open: the close callback runs when the last user lets go. */
class DeviceHandle : public Object {
 public:
  DeviceHandle(std::shared_ptr<InstalledDevice> device, void* connection, uint32_t serial)
      : Object(Kind::Device), device(std::move(device)), connection(connection), serial(serial) {}
  ~DeviceHandle() override {
    if (device->callbacks.close) device->callbacks.close(device->callbacks.context, connection);
  }

  const std::shared_ptr<InstalledDevice> device;
  void* const connection;
  const uint32_t serial;
};

std::shared_ptr<InstalledDevice> FindDevice(const char* path) {
  Devices& d = devices();
  std::lock_guard<std::mutex> guard(d.lock);
  auto it = d.byPath.find(FoldCase(path));
  return it == d.byPath.end() ? nullptr : it->second;
}

}  // namespace

}  // namespace zolhost

using namespace zolhost;

int ZolHostInstallDevice(const char* path, const ZolHostDevice* device) {
  return Guarded<int>(0, [&]() -> int {
    if (!path || !*path || !device || !device->open) return 0;
    auto installed = std::make_shared<InstalledDevice>();
    installed->callbacks = *device;
    Devices& d = devices();
    std::lock_guard<std::mutex> guard(d.lock);
    d.byPath[FoldCase(path)] = std::move(installed);
    return 1;
  });
}

int ZolHostRemoveDevice(const char* path) {
  return Guarded<int>(0, [&]() -> int {
    if (!path) return 0;
    Devices& d = devices();
    std::lock_guard<std::mutex> guard(d.lock);
    return d.byPath.erase(FoldCase(path)) ? 1 : 0;
  });
}

HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD flags,
                          HANDLE) {
  return Guarded<HANDLE>(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
    /* Windows checks the disposition before it looks at the path. */
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<InstalledDevice> device = path ? FindDevice(path) : nullptr;
    if (!device) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    void* connection = nullptr;
    const ZolHostDevice& cb = device->callbacks;
    if (!cb.open(cb.context, path, access, share, disposition, flags, &connection)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    /* From here the device owns a connection: the handle object closes
       it even if the table insertion fails. */
    auto handle = std::make_shared<DeviceHandle>(device, connection, nextSerial.fetch_add(1));
    return InsertHandle(std::move(handle));
  });
}

BOOL WINAPI DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                            LPDWORD bytesReturned, LPOVERLAPPED) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    auto handle = LookupHandleAs<DeviceHandle>(device, Object::Kind::Device);
    if (!handle) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    const ZolHostDevice& cb = handle->device->callbacks;
    if (!cb.control) {
      SetLastError(ERROR_INVALID_FUNCTION);
      return FALSE;
    }
    uint32_t returned = 0;
    const uint32_t order = TraceOrder();
    BOOL ok = cb.control(cb.context, handle->connection, code, in, inSize, out, outSize, &returned);
    /* The I/O manager never reports more than the output buffer holds. */
    if (!out || returned > outSize) returned = out ? outSize : 0;
    if (bytesReturned) *bytesReturned = returned;
    TraceControl(order, handle->serial, code, in, inSize, outSize, out, returned, ok);
    return ok;
  });
}
