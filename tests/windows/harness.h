// The Windows clients' common ground: checks that count failures, the
// kernel driver's own control codes (statistics, request trace, batches),
// a sink that records the thread each notification arrives on, and child
// processes. Plain Win32: the clients run under Wine without any runtime DLL.
#pragma once

#include <windows.h>

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include <zolproxy.h>

#include "kernel/control.h"

// The Windows headers make `interface` a keyword for COM declarations; the
// protocol table uses the word as a name.
#undef interface

namespace zolwin {

// ---- checks ----

int Failures();
void Fail(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void Note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Hex(uint32_t value);

#define CHECK(condition, ...)                                          \
  do {                                                                 \
    if (!(condition)) ::zolwin::Fail(__FILE__, __LINE__, __VA_ARGS__); \
  } while (0)
#define CHECK_EQ(actual, expected, what)                                                                               \
  do {                                                                                                                 \
    const uint32_t a_ = uint32_t(actual), e_ = uint32_t(expected);                                                     \
    if (a_ != e_)                                                                                                      \
      ::zolwin::Fail(__FILE__, __LINE__, "%s: 0x%08lX, expected 0x%08lX", what, (unsigned long)a_, (unsigned long)e_); \
  } while (0)

// ---- the driver's device ----

// A device handle of this process, opened by the library's names in its
// order; the driver's statistics (its totals and this process's line) and
// this process's own request trace.
class Device {
 public:
  Device();
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  bool open() const { return handle_ != INVALID_HANDLE_VALUE; }
  const char* path() const { return path_; }
  HANDLE handle() const { return handle_; }

  ZolDriverStatistics Statistics();
  // This process's line (zeros with process 0 when the driver lists none).
  ZolProcessStatistics Process(DWORD pid = GetCurrentProcessId());
  // The records since the last call (or since the driver started, the first time).
  std::vector<ZolTraceRecord> Trace();
  // Skips what the trace holds so far.
  void SkipTrace();
  uint32_t Batch(uint32_t handle, uint32_t event, uint32_t count);
  // One raw request; false when DeviceIoControl refused it. *returned: bytes.
  bool Raw(const void* in, uint32_t inSize, void* out, uint32_t outSize, DWORD* returned);

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  const char* path_ = "";
  uint32_t next_ = 1;
  bool synced_ = false;  // read up to the ring's end once
};

// "IPlugin.GetPortA" from the protocol table.
std::string RequestName(uint32_t interfaceCode, uint32_t method);

// ---- COM ----

class Com {
 public:
  Com() { CoInitialize(nullptr); }
  ~Com() { CoUninitialize(); }
};

HRESULT CreateManager(REFIID iid, void** out);  // CoCreateInstance by CLSID
bool LibraryLoaded();                           // zolproxy.dll is mapped in this process

// A client's sink: each notification with the thread it arrived on.
class Sink final : public IPluginNotifySink {
 public:
  struct Note {
    uint32_t first, second, value;
    DWORD thread;
  };
  Sink();
  ~Sink();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Notify(uint32_t first, uint32_t second, uint32_t value) override;

  // Waits until `count` notifications have arrived in all (at most `ms`); a copy of all of them.
  std::vector<Note> Await(size_t count, DWORD ms = 5000);
  std::vector<Note> Notes();
  size_t Count();

 private:
  CRITICAL_SECTION lock_;
  HANDLE arrived_;
  std::vector<Note> notes_;
};

// ---- processes ----

// Runs this program again with `arguments`; its output goes where ours goes.
HANDLE Spawn(const std::string& arguments);
// Waits for a child; its exit code, or a failure when it outlives `ms`.
DWORD Reap(HANDLE child, DWORD ms, const char* what);

HANDLE NamedEvent(const char* name);  // manual-reset, shared by name

// Takes the arguments of `zolwine.exe SCENARIO ...`; 0 when every check passed.
using Scenario = int (*)(const std::vector<std::string>& arguments);

int NoDevice(const std::vector<std::string>&);
int Session(const std::vector<std::string>&);
int Refused(const std::vector<std::string>&);
int Fallback(const std::vector<std::string>&);
int HeldAtExit(const std::vector<std::string>&);
int HeldAtExitChild(const std::vector<std::string>&);
int Killed(const std::vector<std::string>&);
int KilledChild(const std::vector<std::string>&);
int Peers(const std::vector<std::string>&);
int Peer(const std::vector<std::string>&);
int Walk(const std::vector<std::string>&);
int Bench(const std::vector<std::string>&);
int Unload(const std::vector<std::string>&);
int BusyExit(const std::vector<std::string>&);
int BusyExitChild(const std::vector<std::string>&);
int LoadOnly(const std::vector<std::string>&);
int Private(const std::vector<std::string>&);
int PrivateChild(const std::vector<std::string>&);
int Crowd(const std::vector<std::string>&);
int CrowdChild(const std::vector<std::string>&);
int Mta(const std::vector<std::string>&);
int Apartments(const std::vector<std::string>&);
int Identity(const std::vector<std::string>&);
int SmartPointers(const std::vector<std::string>&);
int CClient(const std::vector<std::string>&);
int StaSink(const std::vector<std::string>&);

}  // namespace zolwin
