// The reply fuzzer: libFuzzer plays the driver. Each input is a run of steps;
// a step's first byte picks an operation of a proxy (or of the callback
// manager, the class object, the module), the next bytes give its arguments,
// and each request the operation sends takes its reply from the bytes after
// that: length, bytes returned, a failed transfer, status, handles, list
// cursors and counts. Only the remote reference counts, the worker's start,
// stop and unregister requests and the callback manager's acquisition get
// fixed answers. Notification steps answer the worker's held wait with a
// wait reply shaped the same way and return once the worker is back in the
// driver (or gone), so the dispatch is over before the next step.
// tests/fuzz/README.md has the byte layout.
//
// Caller storage is one heap block of exactly its size per buffer, record,
// count, cursor and out-parameter, so AddressSanitizer stops any access
// outside it. Every interface pointer handed out is released within its
// step, and each input ends with the registry, the worker and the slot table
// as they were before it.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <thread>
#include <vector>

#include "core/interface_kind.h"
#include "core/registry.h"
#include <zolproxy.h>
#include "module/module.h"
#include "protocol/protocol.h"
#include "notify/callback_manager.h"
#include "../support/fake_device.h"
#include "plain_sink.h"

namespace {

using zoltest::Answer;
using zoltest::Bytes;
using zoltest::FakeDevice;
using zoltest::Request;

constexpr uint32_t kRootHandle = ZOL_ROOT_HANDLE;  // names this process's tag handle
constexpr uint32_t kTagHandle = 0x0041C0DE;        // its low 16 bits, the tag, are the handle that names the manager
constexpr uint32_t kManagerHandle = 0xCB000001;
constexpr uint32_t kTrailerMark = zolproto::kTrailerMagic;
constexpr uint32_t kWaitOffer = 0x18000;
constexpr uint32_t kWaitReplySize = kWaitOffer + 12;
constexpr int kWorkerTimeoutMs = 10000;
constexpr int kMaxSteps = 48;
constexpr HRESULT kPass = 0x0004ABCD;  // a success other than S_OK
constexpr HRESULT kFail = static_cast<HRESULT>(0x80070057);

uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// ZOL_FUZZ_TRACE=1 prints each step and each shaped reply, for reading a crash input.
bool Tracing() {
  static const bool on = std::getenv("ZOL_FUZZ_TRACE") != nullptr;
  return on;
}

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "reply fuzzer: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// ---- The input ----

// Reads front to back; past the end everything reads as 0, which shapes a
// well-formed reply of the size offered with status S_OK.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  bool empty() const { return at_ >= n_; }
  uint8_t U8() { return at_ < n_ ? p_[at_++] : 0; }
  uint16_t U16() {
    const uint16_t low = U8();
    return static_cast<uint16_t>(low | U8() << 8);
  }
  uint32_t U32() {
    const uint32_t low = U16();
    return low | static_cast<uint32_t>(U16()) << 16;
  }
  void Fill(void* dst, size_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    for (size_t i = 0; i < n; ++i) d[i] = U8();
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
};

// ---- The objects a step works on ----

enum Kind {
  kManager,
  kManager2,
  kEngine,
  kPlugin,
  kPlugin2,
  kPort,
  kPort2,
  kContainer,
  kContainer2,
  kParameterSet,
  kKinds
};

const IID* const kKindIid[kKinds] = {
    &IID_IPluginManager, &IID_IPluginManager2, &IID_IPluginEngine,    &IID_IPlugin,           &IID_IPlugin2,
    &IID_IPluginPort,    &IID_IPluginPort2,    &IID_IPluginContainer, &IID_IPluginContainer2, &IID_IPluginParameterSet};

constexpr uint32_t BaseHandle(int kind) { return 0x00B00100u + static_cast<uint32_t>(kind) * 0x100u; }

// Handles a reply can name by index: none, each base object's, the callback
// manager's, and a few edge values.
uint32_t PoolHandle(uint8_t index) {
  static const uint32_t pool[] = {0,
                                  BaseHandle(0),
                                  BaseHandle(1),
                                  BaseHandle(2),
                                  BaseHandle(3),
                                  BaseHandle(4),
                                  BaseHandle(5),
                                  BaseHandle(6),
                                  BaseHandle(7),
                                  BaseHandle(8),
                                  BaseHandle(9),
                                  kManagerHandle,
                                  1,
                                  0x80000000u,
                                  0xFFFFFFFFu};
  return pool[index % (sizeof pool / sizeof pool[0])];
}

// The identifiers QueryInterface and the class object are asked for.
const IID& PickIid(uint8_t index) {
  static const IID kOther = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  static const IID* const iids[] = {&IID_IPluginManager,    &IID_IPluginManager2,
                                    &IID_IPluginEngine,     &IID_IPlugin,
                                    &IID_IPlugin2,          &IID_IPluginPort,
                                    &IID_IPluginPort2,      &IID_IPluginContainer,
                                    &IID_IPluginContainer2, &IID_IPluginParameterSet,
                                    &IID_ICallbackManager,  &IID_ICallbackManagerKeepAlive,
                                    &IID_IPluginNotifySink, &IID_IUnknown,
                                    &IID_IClassFactory,     &kOther};
  return *iids[index % (sizeof iids / sizeof iids[0])];
}

std::atomic<uint32_t> sink_calls{0}, slot_calls{0};  // notifications taken, for the trace

// A notification whose first data word is 0xAC00xxnn calls back into the
// library from the worker: action nn, operand xx. The sink's kind is -1 for
// a slot callback.
void CallBackIn(uint32_t word, int sinkKind, uint32_t cookie);

// A client's sink, each on its own heap block so that a Notify after its
// advise was withdrawn is a use after free.
class Sink final : public zoltest::PlainSink {
 public:
  HRESULT STDMETHODCALLTYPE Notify(uint32_t first, uint32_t second, uint32_t value) override {
    sum_ = sum_ + (first ^ second ^ value);
    ++sink_calls;
    CallBackIn(first, kind, cookie);
    return S_OK;
  }

  int kind = -1;        // the base object it is advised on
  uint32_t cookie = 0;  // and the cookie of that advise

 private:
  volatile uint32_t sum_ = 0;
};

// Not one of the library's proxies: travels as handle 0.
Sink foreign_object;

volatile uint32_t touched = 0;
void Touch(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += b[i];
  touched = touched + sum;
}

// The slot callback of direct registrations. It reads and writes its whole
// private block, and reads a notification's whole data: the entry's length
// word sits just before it, and the data runs L + 4 bytes.
void STDMETHODCALLTYPE SlotCallback(uint32_t reason, CallbackSlot* slot, void* data) {
  Touch(slot, sizeof *slot);
  if (slot->block && slot->blockSize) {
    Touch(slot->block, slot->blockSize);
    if (reason == ReasonRegister) std::memset(slot->block, 0x5B, slot->blockSize);
  }
  if (reason == ReasonNotify && data) {
    ++slot_calls;
    const auto* d = static_cast<const uint8_t*>(data);
    uint32_t length;
    std::memcpy(&length, d - 8, 4);
    Touch(d, uint64_t(length) + 4);
    uint32_t first;
    std::memcpy(&first, d, 4);
    CallBackIn(first, -1, slot->index);
  }
}

// ---- The scripted driver ----

struct Advise {
  int kind;
  uint32_t cookie;
  Sink* sink;
};

struct Driver {
  FakeDevice device;
  std::thread::id fuzzing_thread = std::this_thread::get_id();
  Input* input = nullptr;  // the replies of the current input
  uint32_t anchor = 0;     // the caller's list, for cursor words given relative to it
  std::atomic<bool> stopped{false};
  // While the fuzzing thread waits for a pass, replies go to the worker's
  // requests (its callbacks calling back in); one thread at a time reads.
  std::atomic<bool> parked{false};
  int stops_in_pass = 0;
  uint32_t delivered = 0;  // what the library received of the last shaped reply

  // What the current input holds.
  void* base[kKinds] = {};
  ICallbackManager* manager = nullptr;
  std::vector<uint32_t> cookies;        // every cookie handed out, for entries that name one by index
  std::vector<uint32_t> registrations;  // cookies of direct registrations
  std::vector<Advise> advises;

  Driver() {
    device.SetResponder([this](const Request& r) { return Respond(r); });
    device.HoldWhen([this](const Request& r) { return IsWait(r) && !stopped; });
  }

  static bool IsWait(const Request& r) { return r.interfaceCode() == 7 && r.method() == 3; }

  // A worker runs while its manager counts as running: one that a failed
  // wait ended has left that count before it closes its channel.
  static bool WorkerAlive() { return zol::RunningManagerCount() > 0; }

  std::optional<Answer> Respond(const Request& r) {
    const uint32_t code = r.interfaceCode(), method = r.method();
    // The callback manager's acquisition, at attach.
    if (code == 0xC3 && method == 0 && (r.handle() == kRootHandle || r.handle() == (kTagHandle & 0xFFFF)))
      return Answer::Words({0, r.handle() == kRootHandle ? kTagHandle : kManagerHandle});
    // Remote AddRef and Release: the counts stay above 0.
    if (code == 0xC3 && method != 0) return Answer::Words({1, 0});
    if (code == 7) {
      switch (method) {
        case 1:
          return Answer::Words({0, 0});
        case 3:  // a wait after the stop
          return Answer::Words({static_cast<uint32_t>(E_FAIL), 0, 0});
        case 4:
          stopped = true;
          while (device.HeldCount() > 0) device.CompleteHeld(Answer::Words({static_cast<uint32_t>(E_FAIL), 0, 0}));
          return Answer::Words({0, 0});
        case 5:
          stopped = false;
          return Answer::Words({0, 0});
        default:
          break;
      }
    }
    if (!input || (std::this_thread::get_id() == fuzzing_thread) == parked) return std::nullopt;
    Answer a = Shape(*input, r.replySize);
    delivered = Delivered(a, r.replySize);
    if (Tracing()) {
      std::fprintf(stderr, "  request %#x/%u handle %#x, %zu bytes, offers %u: %s%zu bytes", code, method, r.handle(),
                   r.bytes.size(), r.replySize, a.fail ? "failed, " : "", a.bytes.size());
      if (a.returned) std::fprintf(stderr, ", claims %u", *a.returned);
      for (size_t i = 0; i < a.bytes.size() && i < 64; i += 4)
        std::fprintf(stderr, " %08x", zoltest::WordAt(a.bytes, i));
      std::fprintf(stderr, "\n");
    }
    return a;
  }

  // The bytes Transact hands the library: what was copied, or what the
  // driver claims, never more than offered; none when the transfer failed.
  static uint32_t Delivered(const Answer& a, uint32_t offered) {
    const uint32_t copied = static_cast<uint32_t>(std::min<size_t>(a.bytes.size(), offered));
    return a.fail ? 0 : std::min(a.returned ? *a.returned : copied, offered);
  }

  // One reply of a request that offered `offered` bytes.
  Answer Shape(Input& in, uint32_t offered) {
    const uint8_t form = in.U8();
    uint32_t length;
    switch ((form >> 1) & 3) {
      case 0:
        length = offered;
        break;
      case 1:
        length = in.U16() % (offered + 9);
        break;  // short, or a few bytes beyond
      case 2:
        length = 4;
        break;  // the status alone
      default:
        length = offered + 1 + in.U8();
        break;  // more than offered
    }
    HRESULT status;
    switch ((form >> 3) & 3) {
      case 0:
        status = S_OK;
        break;
      case 1:
        status = kPass;
        break;
      case 2:
        status = kFail;
        break;
      default:
        status = static_cast<HRESULT>(in.U32());
        break;
    }
    Answer a;
    a.fail = form & 1;
    if (form & 0x20) a.returned = in.U32();  // what the driver claims it returned
    a.bytes.assign(length, (form & 0x80) ? in.U8() : 0);
    if (length) std::memcpy(a.bytes.data(), &status, std::min<uint32_t>(4, length));
    if (form & 0x40)
      for (unsigned n = in.U8() % 9; n; --n) Patch(in, a.bytes);
    return a;
  }

  void Patch(Input& in, Bytes& bytes) {
    const uint32_t at = in.U16();
    auto put = [&bytes](uint32_t offset, uint32_t word) {
      if (offset <= bytes.size() && bytes.size() - offset >= 4) std::memcpy(&bytes[offset], &word, 4);
    };
    switch (in.U8() % 5) {
      case 0:
        put(at, in.U32());
        break;
      case 1:
        put(at, PoolHandle(in.U8()));
        break;
      case 2:
        put(at, anchor + static_cast<uint32_t>(static_cast<int8_t>(in.U8())) * 8);
        break;  // k entries on
      case 3:
        put(at, anchor + in.U32());
        break;
      default: {  // handles from the pool at every entry's plug-in word
        const unsigned n = in.U8() % 33;
        const uint8_t first = in.U8();
        for (unsigned i = 0; i < n; ++i) put(at + 8 * i, PoolHandle(static_cast<uint8_t>(first + i)));
        break;
      }
    }
  }

  uint32_t CookieAt(uint8_t index) const {
    if (index >= 0xF0 || cookies.empty()) return index & 0x3F;
    return cookies[index % cookies.size()];
  }

  // A wait reply: status, entry count, size, the entries, the trailer.
  Answer ShapeWait(Input& in) {
    const uint8_t form = in.U8();
    const unsigned entries = in.U8() % 17;
    Bytes data;
    auto put = [](Bytes& b, uint32_t w) {
      const auto* p = reinterpret_cast<const uint8_t*>(&w);
      b.insert(b.end(), p, p + 4);
    };
    for (unsigned e = 0; e < entries; ++e) {
      const uint8_t h = in.U8();
      const unsigned words = h & 15;
      const uint32_t length = (h & 0x10) ? in.U32() : words * 4 - 4;
      const uint32_t cookie = (h & 0x20) ? in.U32() : CookieAt(in.U8());
      put(data, length);
      put(data, cookie);
      for (unsigned w = 0; w < words; ++w) put(data, (h & 0x40) ? in.U32() : 0xDA7A0000u + e * 16 + w);
    }
    if (form & 0x80) data.resize(data.size() + in.U32() % (kWaitOffer + 16), 0);  // zeros before the trailer
    put(data, (form & 0x10) ? in.U16() : zol::CallbackManagerTag());
    put(data, (form & 0x20) ? in.U32() : kTrailerMark);
    put(data, 0);
    const uint32_t status = (form & 2) ? in.U32() : 0;
    const uint32_t count = (form & 4) ? in.U32() : entries;
    uint32_t size = static_cast<uint32_t>(data.size());
    if (form & 8) {
      const uint8_t m = in.U8();
      size = (m & 0x80) ? in.U32() : size + (m & 0x7F) - 64;
    }
    Answer a;
    put(a.bytes, status);
    put(a.bytes, count);
    put(a.bytes, size);
    a.bytes.insert(a.bytes.end(), data.begin(), data.end());
    a.fail = form & 1;
    if (form & 0x40) a.returned = in.U32();
    return a;
  }

  // The worker is in the driver whenever it runs and no step is under way.
  void SettleWorker() {
    if (WorkerAlive() && !device.WaitForHeld(1, kWorkerTimeoutMs)) Fault("the worker did not come back to the driver");
  }

  // Answers the worker's wait and returns when its pass is over: back in the
  // driver, or gone when the reply failed.
  void Deliver(Answer answer) {
    if (!WorkerAlive()) return;
    SettleWorker();
    HRESULT status = E_FAIL;
    if (Delivered(answer, kWaitReplySize) >= 4) std::memcpy(&status, answer.bytes.data(), 4);
    if (Tracing())
      std::fprintf(stderr, "  wait reply %s%zu bytes: status %#x, %u entries, size %u\n", answer.fail ? "failed, " : "",
                   answer.bytes.size(), zoltest::WordAt(answer.bytes, 0), zoltest::WordAt(answer.bytes, 4),
                   zoltest::WordAt(answer.bytes, 8));
    const int open = device.openConnections();
    stops_in_pass = 0;
    parked = true;
    device.CompleteHeld(std::move(answer));
    const bool waits = FAILED(status) ? !device.WaitForOpenConnections(open - 1, kWorkerTimeoutMs) : AwaitPass(open);
    parked = false;
    if (FAILED(status) && waits) Fault("the worker waited again after a failed wait");
    if (!FAILED(status) && !waits && stops_in_pass == 0) Fault("the worker ended after a wait that did not fail");
    if (!waits && WorkerAlive()) Fault("an ended worker still counts as running");
  }

  // Until the worker is back in the driver (true) or has closed its channel,
  // which it does only when a callback stopped it.
  bool AwaitPass(int open) {
    for (int waited = 0; waited < kWorkerTimeoutMs; ++waited) {
      if (device.WaitForHeld(1, 1)) return true;
      if (device.openConnections() < open) return false;
    }
    Fault("the worker neither waited again nor ended");
  }
};

Driver* driver = nullptr;
int32_t baseline_objects = 0;

// ---- Caller storage ----

// Bytes of exactly `size`, filled with `fill`; an input-only buffer is
// checked to come back as it went.
class Buffer {
 public:
  Buffer(uint32_t size, uint8_t fill) : size_(size), p_(new uint8_t[size]) { std::memset(p_, fill, size); }
  ~Buffer() { delete[] p_; }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  uint8_t* data() const { return p_; }
  uint32_t size() const { return size_; }
  void ExpectUnchanged(uint8_t fill) const {
    for (uint32_t i = 0; i < size_; ++i)
      if (p_[i] != fill) Fault("an input-only buffer was written");
  }

 private:
  uint32_t size_;
  uint8_t* p_;
};

// A record on its own heap block, words from the input's pattern.
template <class T>
class Record {
 public:
  explicit Record(bool null, uint8_t seed) : p_(null ? nullptr : new T) {
    if (p_) std::memset(p_, seed, sizeof(T));
  }
  ~Record() { delete p_; }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  T* get() const { return p_; }
  void ExpectUnchanged(uint8_t seed) const {
    if (!p_) return;
    const auto* b = reinterpret_cast<const uint8_t*>(p_);
    for (size_t i = 0; i < sizeof(T); ++i)
      if (b[i] != seed) Fault("an input-only record was written");
  }

 private:
  T* p_;
};

IUnknown* const kUnwritten = reinterpret_cast<IUnknown*>(static_cast<uintptr_t>(0xD00DFEEDu));

// An interface out-parameter: after the call null on failure, otherwise a
// pointer carrying one reference, which is given back at once.
template <class I>
class Out {
 public:
  explicit Out(bool null) : slot_(null ? nullptr : new I*(reinterpret_cast<I*>(kUnwritten))) {}
  ~Out() { delete slot_; }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  I** get() const { return slot_; }
  void Settle(HRESULT hr) {
    if (!slot_) return;
    I* p = *slot_;
    *slot_ = nullptr;
    if (reinterpret_cast<IUnknown*>(p) == kUnwritten) Fault("an interface out-parameter was left unwritten");
    if (FAILED(hr) && p) Fault("an interface out-parameter holds a pointer after a failure");
    if (p) p->Release();
  }

 private:
  I** slot_;
};

// A word out-parameter on its own heap block.
class Word {
 public:
  Word(bool null, uint32_t value) : p_(null ? nullptr : new uint32_t(value)) {}
  ~Word() { delete p_; }
  Word(const Word&) = delete;
  Word& operator=(const Word&) = delete;
  uint32_t* get() const { return p_; }

 private:
  uint32_t* p_;
};

// ---- Step helpers ----

// Which pointer arguments of a step are null: none unless the top bit is set.
struct Nulls {
  uint8_t bits;
  bool operator()(unsigned i) const { return (bits & 0x80) && (bits & (1u << i)); }
};

void* Base(int kind) {
  Driver& d = *driver;
  if (!d.base[kind]) {
    void* p = nullptr;
    if (FAILED(zol::GetProxy(BaseHandle(kind), *kKindIid[kind], &p)) || !p) Fault("a base proxy could not be made");
    d.base[kind] = p;
  }
  return d.base[kind];
}

// An interface argument: null, a base object, a foreign object, the callback manager.
IUnknown* Object(Input& in) {
  const uint8_t v = in.U8() % (kKinds + 3);
  if (v == 0) return nullptr;
  if (v <= kKinds) return static_cast<IUnknown*>(Base(v - 1));
  if (v == kKinds + 1) return &foreign_object;
  return driver->manager;
}

DataSelector Selector(Input& in) {
  DataSelector s;
  const uint8_t seed = in.U8();
  for (uint32_t i = 0; i < 4; ++i) s.words[i] = seed * 0x01010101u + i;
  return s;
}

// A data size: up to 8191 bytes, or one so large that no request can carry it
// (the library must refuse it before touching the buffer).
uint32_t Size(Input& in) {
  const uint16_t v = in.U16();
  if ((v & 0xE000) == 0xE000) return 0xFFFFFFF0u | (v & 15);
  return v & 0x1FFF;
}

// Caller data of a size; a size beyond what can be sent gets a token buffer.
struct Data {
  Data(Input& in, bool null)
      : size(Size(in)),
        fill(in.U8()),
        buffer(size > 0x2000 ? 16 : size, fill),
        pointer(null ? nullptr : buffer.data()) {}
  uint32_t size;
  uint8_t fill;
  Buffer buffer;
  uint8_t* pointer;
};

// An IFF chunk of exactly its length: header, data, pad byte; or a header
// alone that claims more than any request can carry.
struct Chunk {
  Chunk(Input& in, bool null) {
    const uint16_t v = in.U16();
    uint32_t length = v & 0x0FFF;
    uint32_t total = (length + 9) & ~1u;
    if ((v & 0xF000) == 0xF000) length = 0xFFFFFFF7u + (v & 7), total = 8;
    buffer = new uint8_t[total];
    std::memset(buffer, 0x3C, total);
    std::memcpy(buffer, "LIST", 4);
    for (int i = 0; i < 4; ++i) buffer[4 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    pointer = null ? nullptr : buffer;
  }
  ~Chunk() { delete[] buffer; }
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;
  uint8_t* buffer;
  const void* pointer;
};

// A caller's list of exactly its capacity; a capacity no reply can carry gets
// a token list of 4.
struct List {
  explicit List(Input& in) {
    const uint8_t v = in.U8();
    count = v % 33;
    uint32_t room = count;
    if (v >= 0xF8) count = 0x1FFFFFFFu + (v & 7), room = 4;
    entries = new PluginListEntry[room ? room : 1];
    for (uint32_t i = 0; i < (room ? room : 1); ++i) entries[i] = {0xEE000000u + i, 0};
    size = room;
    driver->anchor = Address(entries);
  }
  ~List() {
    delete[] entries;
    driver->anchor = 0;
  }
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  uint32_t count;
  uint32_t size;
  PluginListEntry* entries;
};

// The live proxies a step starts from: the base objects and the callback manager.
std::vector<const void*> LiveProxies() {
  std::vector<const void*> live;
  for (void* p : driver->base)
    if (p) live.push_back(p);
  live.push_back(driver->manager);
  if (zol::RegisteredProxyCount() != static_cast<int32_t>(live.size()))
    Fault("the registry holds proxies nobody was handed");
  return live;
}

IUnknown* EntryProxy(const PluginListEntry& e) {
  auto* p = reinterpret_cast<IUnknown*>(static_cast<uintptr_t>(e.plugin));
  if (zol::RemoteHandleOf(p) == 0) Fault("a converted list entry is not a proxy");
  return p;
}

// Entries whose every plug-in word carries one reference (the manager's
// lists, the plug-in form of the cursor lists).
void ReleaseCounted(PluginListEntry* entries, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (!entries[i].plugin) continue;
    IUnknown* p = EntryProxy(entries[i]);
    entries[i].plugin = 0;
    p->Release();
  }
}

// The container form: entries that found a proxy already registered carry no
// reference; each one made by the call carries one, whatever entries name it.
void ReleaseMade(PluginListEntry* entries, uint32_t n, const std::vector<const void*>& before) {
  std::vector<IUnknown*> made;
  for (uint32_t i = 0; i < n; ++i) {
    if (!entries[i].plugin) continue;
    IUnknown* p = EntryProxy(entries[i]);
    if (std::find(before.begin(), before.end(), p) == before.end() &&
        std::find(made.begin(), made.end(), p) == made.end())
      made.push_back(p);
  }
  for (IUnknown* p : made) p->Release();
}

// Entries between the list's start and the cursor the call left.
uint32_t CursorEntries(const List& list, PluginListEntry* cursor) {
  const uint32_t bytes = Address(cursor) - Address(list.entries);
  if (bytes % 8 || bytes / 8 > list.size) Fault("the list cursor left the caller's list");
  return bytes / 8;
}

// ---- Steps ----

using Step = void (*)(Input&);

// ---- Slot steps, derived from the header's slot lists ----
//
// A slot step calls one slot of one base object with arguments built from
// the slot's parameter types (and, where a type says too little, its
// parameter names): a size before a data pointer is a data buffer, a count
// before an entry array a caller's list, a count word before a cursor the
// cursor form, a `cookie` one of the input's cookies, a `size` alone a short
// word. Pointer arguments take the null bits in order.

// One call's arguments and what to check and give back once it returns.
struct CallArgs {
  Input& in;
  Nulls nulls;
  int kind;
  std::vector<std::string_view> names;  // the parameters', from the header
  unsigned index = 0;                   // of the parameter being made
  unsigned nextNull = 0;
  std::vector<std::shared_ptr<void>> held;  // caller storage, freed after the checks
  std::vector<std::function<void(HRESULT)>> after;
  Data* data = nullptr;  // a size made, its buffer next
  List* list = nullptr;  // a count made, its entries next
  PluginListEntry** cursor = nullptr;

  bool Null() { return nulls(nextNull++); }
  std::string_view Name() const { return index < names.size() ? names[index] : std::string_view(); }
  // Each its own heap block (no make_shared, which would put a control block beside it).
  template <class T, class... A>
  T* Hold(A&&... args) {
    std::shared_ptr<T> p(new T(std::forward<A>(args)...));
    held.push_back(p);
    return p.get();
  }
};

// "uint32_t cookie, const void* data" -> {"cookie", "data"}.
std::vector<std::string_view> ParameterNames(std::string_view list) {
  std::vector<std::string_view> names;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view one = list.substr(0, comma);
    while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
    const size_t space = one.find_last_of(" *");
    names.push_back(space == std::string_view::npos ? one : one.substr(space + 1));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return names;
}

template <class T>
constexpr bool kIsRecord = std::is_class_v<T>&& requires(T& t) {
  t.words;
};
template <class T>
constexpr bool kIsOut = std::is_same_v<T, IPlugin**> || std::is_same_v<T, IPlugin2**> ||
                        std::is_same_v<T, IPluginEngine**> || std::is_same_v<T, IPluginPort**>;

template <class T, class Next>
T MakeArgument(CallArgs& a) {
  Input& in = a.in;
  if constexpr (std::is_same_v<T, uint32_t>) {
    if constexpr (std::is_same_v<Next, void*> || std::is_same_v<Next, const void*>) {
      a.data = a.Hold<Data>(in, a.Null());
      if constexpr (std::is_same_v<Next, const void*>) {
        Data* d = a.data;
        a.after.push_back([d](HRESULT) { d->buffer.ExpectUnchanged(d->fill); });
      }
      return a.data->size;
    } else if constexpr (std::is_same_v<Next, PluginListEntry*>) {
      a.list = a.Hold<List>(in);
      return a.list->count;
    } else {
      if (a.Name() == "cookie") return driver->CookieAt(in.U8());
      if (a.Name() == "size") return in.U16();
      return in.U32();
    }
  } else if constexpr (std::is_same_v<T, void*>) {
    return std::exchange(a.data, nullptr)->pointer;
  } else if constexpr (std::is_same_v<T, const void*>) {
    if (Data* d = std::exchange(a.data, nullptr)) return d->pointer;
    return a.Hold<Chunk>(in, a.Null())->pointer;  // a list operation's chunk
  } else if constexpr (std::is_same_v<T, PluginListEntry*>) {
    List* list = std::exchange(a.list, nullptr);
    PluginListEntry* entries = a.Null() ? nullptr : list->entries;
    a.after.push_back([list, entries](HRESULT hr) {
      if (SUCCEEDED(hr) && entries) ReleaseCounted(entries, list->size);
    });
    return entries;
  } else if constexpr (std::is_same_v<T, uint32_t*> && std::is_same_v<Next, PluginListEntry**>) {
    // The cursor form: the caller's count, and a cursor on the list (or null).
    List* list = a.Hold<List>(in);
    Word* count = a.Hold<Word>(a.Null(), list->count);
    const bool noCursor = a.Null(), cursorNull = a.Null();
    a.cursor = noCursor ? nullptr : a.Hold<PluginListEntry*>(cursorNull ? nullptr : list->entries);
    PluginListEntry** cursor = a.cursor;
    if (a.kind == kContainer || a.kind == kContainer2) {
      // Only the proxies the call made carry a reference.
      auto before = std::make_shared<std::vector<const void*>>(LiveProxies());
      a.after.push_back([list, cursor, cursorNull, before](HRESULT hr) {
        if (SUCCEEDED(hr) && cursor && !cursorNull) ReleaseMade(list->entries, CursorEntries(*list, *cursor), *before);
      });
    } else {
      a.after.push_back([list, cursor, cursorNull](HRESULT hr) {
        if (SUCCEEDED(hr) && cursor && !cursorNull) ReleaseCounted(list->entries, CursorEntries(*list, *cursor));
      });
    }
    return count->get();
  } else if constexpr (std::is_same_v<T, PluginListEntry**>) {
    return std::exchange(a.cursor, nullptr);
  } else if constexpr (std::is_same_v<T, uint32_t*>) {
    return a.Hold<Word>(a.Null(), in.U32())->get();
  } else if constexpr (std::is_same_v<T, IPluginNotifySink*>) {
    return nullptr;  // never made: the notification pair has steps of its own
  } else if constexpr (std::is_same_v<T, IUnknown*>) {
    return Object(in);
  } else if constexpr (std::is_same_v<T, IPluginPort*>) {
    return reinterpret_cast<IPluginPort*>(Object(in));
  } else if constexpr (kIsOut<T>) {
    auto* out = a.Hold<Out<std::remove_pointer_t<std::remove_pointer_t<T>>>>(a.Null());
    a.after.push_back([out](HRESULT hr) { out->Settle(hr); });
    return out->get();
  } else if constexpr (std::is_same_v<T, DataSelector>) {
    return Selector(in);
  } else if constexpr (std::is_same_v<T, GUID>) {
    GUID id;
    in.Fill(&id, sizeof id);
    return id;
  } else if constexpr (std::is_pointer_v<T> && kIsRecord<std::remove_cv_t<std::remove_pointer_t<T>>>) {
    using R = std::remove_cv_t<std::remove_pointer_t<T>>;
    const bool null = a.Null();
    const uint8_t seed = in.U8();
    auto* record = a.Hold<Record<R>>(null, seed);
    if constexpr (std::is_const_v<std::remove_pointer_t<T>>)
      a.after.push_back([record, seed](HRESULT) { record->ExpectUnchanged(seed); });
    return record->get();
  } else {
    static_assert(sizeof(T) == 0, "a parameter type the slot steps cannot make");
  }
}

template <class... A, size_t... N>
std::tuple<A...> MakeArguments(CallArgs& a, std::index_sequence<N...>) {
  using Types = std::tuple<A..., void>;
  // Braces: made in parameter order.
  return std::tuple<A...>{
      (a.index = static_cast<unsigned>(N), MakeArgument<A, std::tuple_element_t<N + 1, Types>>(a))...};
}

template <class I, class C, class... A>
void CallWith(HRESULT (STDMETHODCALLTYPE C::*method)(A...), Input& in, int kind, const char* parameters) {
  I* object = static_cast<I*>(Base(kind));
  CallArgs a{in, Nulls{in.U8()}, kind, ParameterNames(parameters), 0, 0, {}, {}, nullptr, nullptr, nullptr};
  std::tuple<A...> args = MakeArguments<A...>(a, std::index_sequence_for<A...>{});
  const HRESULT hr = std::apply([&](A... values) { return (object->*method)(values...); }, args);
  for (auto& check : a.after) check(hr);
}

struct SlotCaller {
  const char* name;
  void (*call)(Input& in, int kind, const char* parameters);
  const char* parameters;
};

template <class I, auto M>
void CallSlotOf(Input& in, int kind, const char* parameters) {
  CallWith<I>(M, in, kind, parameters);
}

#pragma push_macro("ZOL_SLOT")
#pragma push_macro("ZOL_SLOT0")
#undef ZOL_SLOT
#undef ZOL_SLOT0
#define ZOL_SLOT(name, ...) {#name, &CallSlotOf<ZOL_I, &ZOL_I::name>, #__VA_ARGS__},
#define ZOL_SLOT0(name) {#name, &CallSlotOf<ZOL_I, &ZOL_I::name>, ""},
#define ZOL_CALLERS(...) \
  { {"QueryInterface", nullptr, nullptr}, {"AddRef", nullptr, nullptr}, {"Release", nullptr, nullptr}, __VA_ARGS__ }
#define ZOL_I IPluginManager
const SlotCaller kManagerSlots[] = ZOL_CALLERS(ZOL_IPLUGINMANAGER_SLOTS);
#undef ZOL_I
#define ZOL_I IPluginManager2
const SlotCaller kManager2Slots[] = ZOL_CALLERS(ZOL_IPLUGINMANAGER_SLOTS ZOL_IPLUGINMANAGER2_SLOTS);
#undef ZOL_I
#define ZOL_I IPluginEngine
const SlotCaller kEngineSlots[] = ZOL_CALLERS(ZOL_IPLUGINENGINE_SLOTS);
#undef ZOL_I
#define ZOL_I IPlugin
const SlotCaller kPluginSlots[] = ZOL_CALLERS(ZOL_IPLUGIN_SLOTS);
#undef ZOL_I
#define ZOL_I IPlugin2
const SlotCaller kPlugin2Slots[] = ZOL_CALLERS(ZOL_IPLUGIN_SLOTS ZOL_IPLUGIN2_SLOTS);
#undef ZOL_I
#define ZOL_I IPluginPort
const SlotCaller kPortSlots[] = ZOL_CALLERS(ZOL_IPLUGINPORT_SLOTS);
#undef ZOL_I
#define ZOL_I IPluginPort2
const SlotCaller kPort2Slots[] = ZOL_CALLERS(ZOL_IPLUGINPORT_SLOTS ZOL_IPLUGINPORT2_SLOTS);
#undef ZOL_I
#define ZOL_I IPluginContainer
const SlotCaller kContainerSlots[] = ZOL_CALLERS(ZOL_IPLUGINCONTAINER_SLOTS);
#undef ZOL_I
#define ZOL_I IPluginContainer2
const SlotCaller kContainer2Slots[] = ZOL_CALLERS(ZOL_IPLUGINCONTAINER_SLOTS ZOL_IPLUGINCONTAINER2_SLOTS);
#undef ZOL_I
#define ZOL_I IPluginParameterSet
const SlotCaller kParameterSetSlots[] = ZOL_CALLERS(ZOL_IPLUGINPARAMETERSET_SLOTS);
#undef ZOL_I
#undef ZOL_CALLERS
#pragma pop_macro("ZOL_SLOT0")
#pragma pop_macro("ZOL_SLOT")

// Each kind's slots, by its Kind.
const std::span<const SlotCaller> kSlotsOf[kKinds] = {
    kManagerSlots, kManager2Slots, kEngineSlots,    kPluginSlots,     kPlugin2Slots,
    kPortSlots,    kPort2Slots,    kContainerSlots, kContainer2Slots, kParameterSetSlots};

// The slots a slot step may pick: IUnknown's three and the notification
// pair have steps of their own, which keep the sinks' books.
std::vector<const SlotCaller*> Pickable(int kind) {
  std::vector<const SlotCaller*> pickable;
  for (const SlotCaller& s : kSlotsOf[kind]) {
    const std::string_view name = s.name;
    if (s.call && name != "AdviseSink" && name != "UnadviseSink") pickable.push_back(&s);
  }
  return pickable;
}

// One slot of one kind's base object: the slot (modulo the pickable ones),
// then the null bits, then the arguments in parameter order.
template <int kKind>
void SlotStep(Input& in) {
  static const std::vector<const SlotCaller*> pickable = Pickable(kKind);
  const SlotCaller& slot = *pickable[in.U8() % pickable.size()];
  if (Tracing()) std::fprintf(stderr, "  slot %s\n", slot.name);
  slot.call(in, kKind, slot.parameters);
}

// The notification pair of the interfaces that have one.
const int kAdvisable[] = {kManager, kManager2,  kPlugin,     kPlugin2,     kPort,
                          kPort2,   kContainer, kContainer2, kParameterSet};

HRESULT AdviseOn(int kind, IPluginNotifySink* sink, uint32_t value, uint32_t* cookie) {
  void* p = Base(kind);
  switch (kind) {
    case kManager:
      return static_cast<IPluginManager*>(p)->AdviseSink(sink, value, cookie);
    case kManager2:
      return static_cast<IPluginManager2*>(p)->AdviseSink(sink, value, cookie);
    case kPlugin:
      return static_cast<IPlugin*>(p)->AdviseSink(sink, value, cookie);
    case kPlugin2:
      return static_cast<IPlugin2*>(p)->AdviseSink(sink, value, cookie);
    case kPort:
      return static_cast<IPluginPort*>(p)->AdviseSink(sink, value, cookie);
    case kPort2:
      return static_cast<IPluginPort2*>(p)->AdviseSink(sink, value, cookie);
    case kContainer:
      return static_cast<IPluginContainer*>(p)->AdviseSink(sink, value, cookie);
    case kContainer2:
      return static_cast<IPluginContainer2*>(p)->AdviseSink(sink, value, cookie);
    default:
      return static_cast<IPluginParameterSet*>(p)->AdviseSink(sink, value, cookie);
  }
}

HRESULT UnadviseOn(int kind, uint32_t cookie) {
  void* p = Base(kind);
  switch (kind) {
    case kManager:
      return static_cast<IPluginManager*>(p)->UnadviseSink(cookie);
    case kManager2:
      return static_cast<IPluginManager2*>(p)->UnadviseSink(cookie);
    case kPlugin:
      return static_cast<IPlugin*>(p)->UnadviseSink(cookie);
    case kPlugin2:
      return static_cast<IPlugin2*>(p)->UnadviseSink(cookie);
    case kPort:
      return static_cast<IPluginPort*>(p)->UnadviseSink(cookie);
    case kPort2:
      return static_cast<IPluginPort2*>(p)->UnadviseSink(cookie);
    case kContainer:
      return static_cast<IPluginContainer*>(p)->UnadviseSink(cookie);
    case kContainer2:
      return static_cast<IPluginContainer2*>(p)->UnadviseSink(cookie);
    default:
      return static_cast<IPluginParameterSet*>(p)->UnadviseSink(cookie);
  }
}

// Frees the sinks no registration can reach any more.
void DropSinks(int kind, std::optional<uint32_t> cookie) {
  auto& advises = driver->advises;
  for (auto it = advises.begin(); it != advises.end();) {
    if (it->kind == kind && (!cookie || it->cookie == *cookie)) {
      delete it->sink;
      it = advises.erase(it);
    } else {
      ++it;
    }
  }
}

void AdviseStep(Input& in) {
  const int kind = kAdvisable[in.U8() % (sizeof kAdvisable / sizeof kAdvisable[0])];
  Nulls nulls{in.U8()};
  const uint32_t value = in.U32();
  Word cookie(nulls(0), 0xC0C0C0C0u);
  auto* sink = new Sink;
  sink->kind = kind;
  AdviseOn(kind, nulls(1) ? nullptr : sink, value, cookie.get());
  const uint32_t got = cookie.get() ? *cookie.get() : 0;
  sink->cookie = got;
  if (got) {
    driver->cookies.push_back(got);
    driver->advises.push_back({kind, got, sink});
  } else {
    delete sink;  // nothing was registered
  }
}

void UnadviseStep(Input& in) {
  const int kind = kAdvisable[in.U8() % (sizeof kAdvisable / sizeof kAdvisable[0])];
  const uint32_t cookie = driver->CookieAt(in.U8());
  UnadviseOn(kind, cookie);
  if (cookie) DropSinks(kind, cookie);
}

// The last reference to a base object goes: its advises are withdrawn with it.
void ReleaseBaseStep(Input& in) {
  const int kind = in.U8() % kKinds;
  void* p = driver->base[kind];
  if (!p) return;
  driver->base[kind] = nullptr;
  static_cast<IUnknown*>(p)->Release();
  if (zol::FindProxy(BaseHandle(kind), zol::InterfaceKindOf(*kKindIid[kind])))
    Fault("a proxy outlived its last release");
  DropSinks(kind, std::nullopt);
}

// QueryInterface on a base object or the callback manager; AddRef and Release.
void UnknownStep(Input& in) {
  const uint8_t target = in.U8() % (kKinds + 1);
  IUnknown* p = target == kKinds ? static_cast<IUnknown*>(driver->manager) : static_cast<IUnknown*>(Base(target));
  Nulls nulls{in.U8()};
  if (in.U8() & 1) {
    p->AddRef();
    p->Release();
    return;
  }
  const IID& iid = PickIid(in.U8());
  Out<IUnknown> out(nulls(0));
  out.Settle(p->QueryInterface(iid, reinterpret_cast<void**>(out.get())));
}

// The callback manager's own slots.
void CallbacksStep(Input& in) {
  ICallbackManager* m = driver->manager;
  Nulls nulls{in.U8()};
  switch (in.U8() % 8) {
    case 0: {
      const uint32_t objectHandle = PoolHandle(in.U8());
      void* context = reinterpret_cast<void*>(static_cast<uintptr_t>(in.U8()));
      const uint32_t contextB = in.U32(), value = in.U32();
      const uint32_t blockSize = in.U16() % 4097;
      const IID& iid = PickIid(in.U8());
      Word cookie(nulls(0), 0xC0C0C0C0u);
      m->Register(objectHandle, context, contextB, value, cookie.get(), nulls(1) ? nullptr : &iid,
                  nulls(2) ? nullptr : SlotCallback, blockSize);
      if (cookie.get() && *cookie.get()) {
        driver->cookies.push_back(*cookie.get());
        driver->registrations.push_back(*cookie.get());
      }
      break;
    }
    case 1: {
      const uint32_t cookie = driver->CookieAt(in.U8());
      m->Unregister(cookie);
      auto& r = driver->registrations;
      r.erase(std::remove(r.begin(), r.end(), cookie), r.end());
      break;
    }
    case 2: {
      const uint32_t cookie = driver->CookieAt(in.U8());
      m->SendToRegistration(cookie, in.U32());
      break;
    }
    case 3: {
      const uint32_t cookie = driver->CookieAt(in.U8());
      const uint32_t first = in.U32();
      Data data(in, nulls(0));
      m->SendBlockToRegistration(cookie, first, data.size, data.pointer, in.U32());
      data.buffer.ExpectUnchanged(data.fill);
      break;
    }
    case 4: {
      const uint32_t cookie = driver->CookieAt(in.U8());
      const uint32_t first = in.U32(), size = in.U16(), value = in.U32(), second = in.U32();
      m->SendValueToRegistration(cookie, first, size, value, second, in.U32());
      break;
    }
    case 5:
      m->SendControlRequest(in.U32());
      break;
    case 6:
      (in.U8() & 1) ? m->StopWorker() : m->StartWorker();
      break;
    default: {
      ICallbackManagerKeepAlive* keep = nullptr;
      if (FAILED(m->QueryInterface(IID_ICallbackManagerKeepAlive, reinterpret_cast<void**>(&keep))) || !keep)
        Fault("the callback manager has no keep-alive interface");
      (in.U8() & 1) ? keep->SetKeepAlive() : keep->ClearKeepAlive();
      keep->Release();
      break;
    }
  }
}

// The class object's CreateInstance and the exported librarian request.
void ModuleStep(Input& in) {
  Nulls nulls{in.U8()};
  if (in.U8() & 1) {
    ZOL_SyncWithLibrarian();
    return;
  }
  const IID& iid = PickIid(in.U8());
  IClassFactory* factory = nullptr;
  if (FAILED(DllGetClassObject(CLSID_PluginManager, IID_IClassFactory, reinterpret_cast<void**>(&factory))) || !factory)
    Fault("no class object");
  Out<IUnknown> out(nulls(0));
  out.Settle(factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(out.get())));
  factory->Release();
}

void NotifyStep(Input& in) { driver->Deliver(driver->ShapeWait(in)); }

void CallBackIn(uint32_t word, int sinkKind, uint32_t cookie) {
  if ((word >> 24) != 0xAC) return;
  Driver& d = *driver;
  ICallbackManager* m = d.manager;
  const uint32_t operand = (word >> 8) & 0xFF;
  if (Tracing()) std::fprintf(stderr, "  callback of cookie %u calls in: %#x\n", cookie, word);
  switch (word & 0xFF) {
    case 1:  // withdraws its own registration
      if (sinkKind < 0) {
        m->Unregister(cookie);
      } else if (d.base[sinkKind]) {
        UnadviseOn(sinkKind, cookie);
      }
      break;
    case 2: {  // registers another slot
      uint32_t added = 0;
      m->Register(PoolHandle(static_cast<uint8_t>(operand)), nullptr, 0, operand, &added, &IID_IPlugin, SlotCallback,
                  operand);
      if (added) {
        d.cookies.push_back(added);
        d.registrations.push_back(added);
      }
      break;
    }
    case 3:
      ++d.stops_in_pass;
      m->StopWorker();
      break;
    case 4:
      m->StartWorker();
      break;
    case 5:
      m->SendToRegistration(cookie, operand);
      break;
    default:
      break;
  }
}

// The module unloads with whatever the input holds and loads again: the
// unload pass gives back every proxy, advise and registration, and stops the
// worker, with every reply on the way shaped as usual.
void UnloadStep(Input&) {
  Driver& d = *driver;
  DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
  if (zol::RegisteredProxyCount() != 0 || zol::LiveObjectCount != 0) Fault("objects outlived the unload");
  if (zol::RunningManagerCount() != 0 || d.device.HeldCount() != 0) Fault("a worker outlived the unload");
  for (void*& p : d.base) p = nullptr;
  d.manager = nullptr;
  for (const Advise& a : d.advises) delete a.sink;
  d.advises.clear();
  d.registrations.clear();
  d.cookies.clear();
  if (!DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr)) Fault("process attach failed");
  if (FAILED(zol::GetCallbackManager(&d.manager)) || !d.manager) Fault("no callback manager after a new attach");
}

// The slot steps first, one per kind in Kind's order.
const Step kSteps[] = {SlotStep<kManager>,
                       SlotStep<kManager2>,
                       SlotStep<kEngine>,
                       SlotStep<kPlugin>,
                       SlotStep<kPlugin2>,
                       SlotStep<kPort>,
                       SlotStep<kPort2>,
                       SlotStep<kContainer>,
                       SlotStep<kContainer2>,
                       SlotStep<kParameterSet>,
                       AdviseStep,
                       UnadviseStep,
                       ReleaseBaseStep,
                       UnknownStep,
                       CallbacksStep,
                       ModuleStep,
                       NotifyStep,
                       NotifyStep,
                       NotifyStep,
                       UnloadStep};
const char* const kStepNames[] = {"manager", "manager2", "engine",       "plugin",     "plugin2",
                                  "port",    "port2",    "container",    "container2", "parameter set",
                                  "advise",  "unadvise", "release base", "unknown",    "callbacks",
                                  "module",  "notify",   "notify",       "notify",     "unload"};
constexpr unsigned kStepCount = sizeof kSteps / sizeof kSteps[0];
static_assert(sizeof kStepNames / sizeof kStepNames[0] == kStepCount);

// A well-formed, empty wait reply: the pass flushes the slots that were
// unregistered while busy.
Answer EmptyWait() {
  const uint32_t words[6] = {0, 0, 12, zol::CallbackManagerTag(), kTrailerMark, 0};
  Answer a;
  a.bytes.assign(reinterpret_cast<const uint8_t*>(words), reinterpret_cast<const uint8_t*>(words) + sizeof words);
  return a;
}

void Begin(Input& in) {
  Driver& d = *driver;
  d.device.ClearRecords();
  d.input = &in;
  if (FAILED(zol::GetCallbackManager(&d.manager)) || !d.manager) Fault("no callback manager");
}

// Everything the input made goes, and the library is back where it started.
void End() {
  Driver& d = *driver;
  d.input = nullptr;  // from here on every reply is well-formed
  for (uint32_t cookie : d.registrations) d.manager->Unregister(cookie);
  d.registrations.clear();
  for (int kind = 0; kind < kKinds; ++kind) {
    if (!d.base[kind]) continue;
    static_cast<IUnknown*>(d.base[kind])->Release();
    d.base[kind] = nullptr;
    DropSinks(kind, std::nullopt);
  }
  if (!d.advises.empty()) Fault("a sink outlived its object");
  d.Deliver(EmptyWait());
  ICallbackManagerKeepAlive* keep = nullptr;
  if (SUCCEEDED(d.manager->QueryInterface(IID_ICallbackManagerKeepAlive, reinterpret_cast<void**>(&keep))) && keep) {
    keep->ClearKeepAlive();
    keep->Release();
  }
  d.manager->Release();  // the last reference but the module's: the worker stops
  d.manager = nullptr;
  d.cookies.clear();
  d.device.ClearRecords();
  if (zol::RegisteredProxyCount() != 1) Fault("the registry holds more than the callback manager after the input");
  if (zol::LiveObjectCount != baseline_objects) Fault("live objects remain after the input");
  if (zol::RunningManagerCount() != 0) Fault("the worker still runs after the input");
  if (d.device.HeldCount() != 0) Fault("a wait is still held after the input");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  driver = new Driver;
  ZolHostFailHeapAlloc(0);
  ZolHostSetWow64(0);
  if (!DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr)) Fault("process attach failed");
  if (zol::RegisteredProxyCount() != 1 || !zol::FindProxy(kManagerHandle, zol::kKindCallbackManager))
    Fault("no callback manager after attach");
  baseline_objects = zol::LiveObjectCount;
  std::atexit([] {
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    delete driver;
    driver = nullptr;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  Begin(in);
  for (int step = 0; step < kMaxSteps && !in.empty(); ++step) {
    const uint8_t pick = in.U8();
    if (Tracing()) std::fprintf(stderr, "step %d: %s\n", step, kStepNames[pick % kStepCount]);
    kSteps[pick % kStepCount](in);
    driver->SettleWorker();
  }
  End();
  if (Tracing())
    std::fprintf(stderr, "end: %u sink notifications, %u slot notifications\n", sink_calls.exchange(0),
                 slot_calls.exchange(0));
  return 0;
}
