// The engine fuzzer: libFuzzer plays every client process of the reference
// engine at once, the driver's side of the reply fuzzer. The input opens,
// closes and ends processes; sends requests shaped by the protocol table's
// rows with fuzzed values, handles taken from earlier replies, truncated and
// oversized requests and replies, the request and reply sometimes one buffer;
// holds and cancels waits; injects events and batches; stops notifications.
//
// Every request and reply is its own heap block of exactly its size, and a
// held wait's reply stays allocated until its completion, so any access
// outside them stops the run. After every step: no reply longer than offered,
// no completion but of a held wait, and each at most once, with the engine's
// lock released. After every input, once every process has ended: every held
// wait completed exactly once, and no reference, registration, queued entry,
// wait or process left.
//
// ZOL_FUZZ_TRACE=1 prints each step.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "protocol/protocol.h"
#include "requests.h"

namespace {

using zoldrv::Engine;
using zoldrv::ServeResult;

bool tracing = getenv("ZOL_FUZZ_TRACE") != nullptr;

#define TRACE(...)                             \
  do {                                         \
    if (tracing) fprintf(stderr, __VA_ARGS__); \
  } while (0)

[[noreturn]] void Fault(const char* what, unsigned long a = 0, unsigned long b = 0) {
  fprintf(stderr, "engine fuzzer: %s (%lu, %lu)\n", what, a, b);
  abort();
}

// The input, read front to back; zeros once it runs out.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t Word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w |= uint32_t(Byte()) << (8 * i);
    return w;
  }
  uint32_t Below(uint32_t n) { return n ? Byte() % n : 0; }
  // One time in n; never once the input has run out.
  bool Rarely(uint32_t n) { return Below(n) == n - 1; }
  void Fill(uint8_t* to, size_t n) {
    for (size_t i = 0; i < n; ++i) to[i] = Byte();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

constexpr uint32_t kProcessKeys = 5;  // processes 1 to 5
constexpr uint32_t kMaxBuffer = 1u << 18;

struct Wait {
  std::unique_ptr<uint8_t[]> reply;
  uint32_t size;
  bool completed;
};

struct Connection {
  uint32_t id;
  uint32_t process;
  bool open;
};

class Run {
 public:
  Run() : engine_(Hooks()) {
    // Handles a client could know without asking: each process's callback
    // manager, the root, none.
    for (uint32_t i = 0; i < 8; ++i) pool_.push_back(zoldrv::kCallbackManagerHandle + i);
    pool_.push_back(zolproto::kRootHandle);
    pool_.push_back(0);
  }

  ~Run() {
    // Whatever is still held must go with the engine's shutdown.
    engine_.Shutdown();
    for (auto& [token, w] : waits_)
      if (!w.completed) Fault("a held wait outlived the engine", token);
  }

  void Step(Input& in) {
    switch (in.Below(13)) {
      case 0:
      case 1:
        return Open(in);
      case 12:
        return Session(in);
      case 2:
        return Close(in);
      case 3:
        return End(1 + in.Below(kProcessKeys));
      case 4:
        return Cancel(in);
      case 5:
        return Inject(in);
      case 6:
        return Batch(in);
      case 7:
        if (in.Rarely(4)) {
          TRACE("stop notifications\n");
          Locked([&] { engine_.StopNotifications(); });
        }
        return;
      default:
        return Request(in);
    }
  }

  // Every process ends, as a driver's last close ends it; then nothing may be left.
  void Finish() {
    for (Connection& c : connections_)
      if (c.open) Locked([&] { engine_.CloseConnection(c.id); });
    for (uint32_t key = 0; key <= kProcessKeys; ++key) Locked([&] { engine_.EndProcess(key); });
    for (auto& [token, w] : waits_)
      if (!w.completed) Fault("a held wait was never completed", token);
    const zoldrv::Stats stats = engine_.GetStats();
    if (engine_.OutstandingReferences() != 0) Fault("references left", engine_.OutstandingReferences());
    if (engine_.RegistrationCount() != 0) Fault("registrations left", engine_.RegistrationCount());
    if (engine_.QueuedEntries() != 0) Fault("entries left", engine_.QueuedEntries());
    if (stats.pending != 0) Fault("waits left", stats.pending);
    if (engine_.ReportProcesses(nullptr, 0) != 0) Fault("processes left", engine_.ReportProcesses(nullptr, 0));
    if (engine_.ReportObjects(nullptr, 0) != 0) Fault("objects left", engine_.ReportObjects(nullptr, 0));
  }

 private:
  zoldrv::Hooks Hooks() {
    zoldrv::Hooks h{};
    h.context = this;
    h.alloc = [](void*, size_t n) { return malloc(n); };
    h.free = [](void*, void* p) { free(p); };
    h.lock = [](void* c) {
      Run* r = static_cast<Run*>(c);
      if (r->locked_) Fault("the engine took its lock twice");
      r->locked_ = true;
    };
    h.unlock = [](void* c) {
      Run* r = static_cast<Run*>(c);
      if (!r->locked_) Fault("the engine released a lock it did not hold");
      r->locked_ = false;
    };
    h.completed = [](void* c, uint32_t token, uint32_t status, uint32_t bytes) {
      static_cast<Run*>(c)->Completed(token, status, bytes);
    };
    return h;
  }

  void Completed(uint32_t token, uint32_t status, uint32_t bytes) {
    TRACE("  completed %08X: status %08X, %u bytes\n", token, status, bytes);
    if (locked_) Fault("a completion under the engine's lock", token);
    auto w = waits_.find(token);
    if (w == waits_.end()) Fault("a completion of no held wait", token);
    if (w->second.completed) Fault("a wait completed twice", token);
    if (bytes > w->second.size) Fault("a wait's reply longer than offered", bytes, w->second.size);
    w->second.completed = true;
    if (bytes >= 12) Harvest(w->second.reply.get(), bytes);
  }

  // Every host call comes with the lock free and leaves it so.
  template <typename F>
  void Locked(F f) {
    f();
    if (locked_) Fault("the engine kept its lock");
  }

  uint32_t Pick(Input& in) { return pool_[in.Below(uint32_t(pool_.size()))]; }

  Connection* Choose(Input& in) {
    if (connections_.empty()) return nullptr;
    return &connections_[in.Below(uint32_t(connections_.size()))];
  }

  void Open(Input& in) {
    const uint32_t key = 1 + in.Below(kProcessKeys);
    uint32_t id = 0;
    Locked([&] { id = engine_.OpenConnection(key); });
    TRACE("open process %u: connection %08X\n", key, id);
    if (id) connections_.push_back({id, key, true});
  }

  // A close, and the process's end when it was its last (as the kernel driver does) or when asked.
  void Close(Input& in) {
    Connection* c = Choose(in);
    if (!c) return;
    bool last = false;
    Locked([&] { last = engine_.CloseConnection(c->id); });
    TRACE("close %08X%s\n", c->id, last ? " (last)" : "");
    if (c->open && last && in.Below(2)) End(c->process);
    c->open = false;
  }

  void End(uint32_t key) {
    TRACE("end process %u\n", key);
    Locked([&] { engine_.EndProcess(key); });
  }

  void Cancel(Input& in) {
    if (tokens_.empty()) return;
    const uint32_t token = tokens_[in.Below(uint32_t(tokens_.size()))];
    const bool wasHeld = !waits_[token].completed;
    bool held = false;
    Locked([&] { held = engine_.CancelWait(token); });
    TRACE("cancel %08X: %s\n", token, held ? "was held" : "gone");
    if (held != wasHeld || !waits_[token].completed) Fault("a cancel disagrees with the wait's state", token, held);
  }

  void Inject(Input& in) {
    const uint32_t handle = Pick(in), event = in.Below(8), arg = in.Word();
    TRACE("inject %08X event %u\n", handle, event);
    Locked([&] { engine_.InjectEvent(handle, event, arg); });
  }

  void Batch(Input& in) {
    Connection* c = Choose(in);
    if (!c) return;
    const uint32_t handle = Pick(in), count = in.Word() % 3000;
    uint32_t n = 0;
    Locked([&] { n = engine_.DeliverBatch(c->id, handle, zoldrv::kEventInjected, count); });
    TRACE("batch %u on %08X for %08X: %u delivered\n", count, handle, c->id, n);
    if (n > count) Fault("a batch delivered more than asked", n, count);
  }

  // A field's value as a client would send it, mostly; any word sometimes.
  uint32_t WordFor(Input& in, const zolproto::Field& f) {
    using K = zolproto::FieldKind;
    if (in.Rarely(16)) return in.Word();
    switch (f.kind) {
      case K::kHandle:
        return Pick(in);
      case K::kKind:
        return in.Below(22);
      case K::kIndex:
        return in.Below(20);
      case K::kLength:
        return in.Rarely(4) ? zolproto::kTrailerSize + 16 * in.Below(40) : in.Below(40);
      case K::kCount:
        return in.Below(12);
      default:
        return in.Below(2) ? Pick(in) : in.Word();
    }
  }

  // The request a row describes, its fields filled from the input.
  std::vector<uint8_t> Shape(Input& in, const Connection& c, const zolproto::Interface& interface,
                             const zolproto::Method& m) {
    std::vector<uint8_t> b;
    auto put = [&](uint32_t w) {
      for (int i = 0; i < 4; ++i) b.push_back(uint8_t(w >> (8 * i)));
    };
    put(interface.code);
    put(m.method);
    // The header's handle is mostly one its rule allows.
    uint32_t handle = Pick(in);
    if (interface.rule == zolproto::HeaderRule::kZero) handle = 0;
    if (interface.rule == zolproto::HeaderRule::kCallbackManager)
      handle = zoldrv::kCallbackManagerHandle + (c.id & (zoldrv::kMaxProcesses - 1));
    put(in.Rarely(8) ? in.Word() : handle);
    uint32_t words[zolproto::kMaxRequestFields] = {};
    using K = zolproto::FieldKind;
    for (int i = 0; i < zolproto::kMaxRequestFields && m.request[i].kind != K::kEnd; ++i) {
      const zolproto::Field& f = m.request[i];
      const uint32_t size = f.ref == zolproto::kNoRef ? f.size : words[f.ref];
      const uint32_t bounded = size < 4096 ? size : 4096;  // a huge length word is refused before its bytes
      switch (f.kind) {
        case K::kGuid:
        case K::kSelector:
          if (in.Below(4)) {
            const zolproto::Iid& iid = zolproto::IidOfKind(uint8_t(in.Below(21)));
            b.insert(b.end(), iid.bytes, iid.bytes + 16);
            if (f.kind == K::kSelector) b[b.size() - 1] = uint8_t(in.Below(6));  // a class id's last byte
          } else {
            for (int k = 0; k < 16; ++k) b.push_back(in.Byte());
          }
          break;
        case K::kChunk: {
          if (bounded < 8) {
            for (uint32_t k = 0; k < bounded; ++k) b.push_back(in.Byte());
            break;
          }
          static const char* kTypes[] = {"ALL ", "SYNT", "FILT", "RACK"};
          const char* type = kTypes[in.Below(4)];
          b.insert(b.end(), type, type + 4);
          uint32_t data = in.Rarely(8) ? in.Word() : bounded - 8;
          for (int k = 3; k >= 0; --k) b.push_back(uint8_t(data >> (8 * k)));
          for (uint32_t k = 8; k < bounded; ++k) b.push_back(in.Byte());
          break;
        }
        case K::kRecord:
        case K::kPadding:
        case K::kEntries:
          b.insert(b.end(), f.kind == K::kEntries ? size_t(bounded) * 8 : bounded, 0);
          if (bounded && in.Below(2)) b[b.size() - 1 - in.Below(bounded)] = in.Byte();
          break;
        case K::kData:
          for (uint32_t k = 0; k < bounded; ++k) b.push_back(in.Byte());
          break;
        default:
          words[i] = WordFor(in, f);
          put(words[i]);
          break;
      }
    }
    return b;
  }

  void Request(Input& in) {
    Connection* c = Choose(in);
    if (!c) return;
    const zolproto::Method& m = zolproto::MethodAt(int(in.Below(uint32_t(zolproto::MethodCount()))));
    const zolproto::Interface* interface = nullptr;
    for (int i = 0, skip = int(in.Below(4)); i < zolproto::InterfaceCount(); ++i) {
      const zolproto::Interface& candidate = zolproto::InterfaceAt(i);
      if (!(m.interfaces & candidate.bit)) continue;
      interface = &candidate;
      if (skip-- == 0) break;
    }
    if (!interface) return;
    std::vector<uint8_t> request = Shape(in, *c, *interface, m);

    // The reply the row asks for, or one a little off, none, or far too large.
    zolproto::Layout layout;
    uint32_t replySize =
        zolproto::ParseRequest(request.data(), uint32_t(request.size()), &layout) == zolproto::Reason::kOk
            ? layout.replySize
            : 8;
    switch (in.Below(16)) {
      case 15:
        request.resize(request.size() - in.Below(uint32_t(request.size()) + 1));  // truncated
        break;
      case 14:
        request.resize(request.size() + 1 + in.Below(8), in.Byte());  // oversized
        break;
      case 13:
        replySize = in.Below(2) ? replySize + 1 + in.Below(8) : in.Below(replySize + 1);
        break;
      case 12:
        replySize = in.Word() % kMaxBuffer;
        break;
      case 11:
        if (request.size() >= 8) request[in.Below(8)] = in.Byte();  // code or method
        break;
      default:
        break;
    }
    if (replySize > kMaxBuffer) replySize = kMaxBuffer;
    const uint32_t code = in.Rarely(32) ? in.Word() : zolproto::kControlCode;
    Send(*c, code, request, replySize, in.Rarely(4), interface->name, m.name);
  }

  // A client's way to a held wait, each request as the library sends it:
  // its callback manager, the manager, a plug-in, an advise on it, the start
  // of its notifications and the wait.
  void Session(Input& in) {
    const size_t before = connections_.size();
    Open(in);
    if (connections_.size() == before) return;
    const Connection c = connections_.back();
    auto send = [&](const zoltest::Bytes& request, const char* name) {
      return Send(c, zolproto::kControlCode, request, zoltest::ReplySizeOf(request), false, "session", name);
    };
    const uint32_t manager = send(zoltest::CallbackManagerQuery(), "callback manager") >= 8 ? last_[1] : 0;
    send(zoltest::Build(0xC0, 4, 0), "manager");
    const uint32_t pluginManager = last_[0];
    send(zoltest::Build(0xCB, 1, pluginManager, {{{"plugin", in.Below(5)}}}), "plug-in");
    const uint32_t plugin = last_[1];
    send(zoltest::RegisterRequest(manager, in.Below(4) ? plugin : pluginManager,
                                  zolproto::IidOfKind(in.Below(2) ? zolproto::kKindPlugin : zolproto::kKindManager),
                                  in.Byte()),
         "advise");
    send(zoltest::Build(0x07, 5, manager), "start");
    send(zoltest::Build(0x07, 3, manager, {{{"offer", zolproto::kTrailerSize + 16 * (1 + in.Below(8))}}}), "wait");
  }

  // Serves one request in buffers of its exact sizes (or one buffer for both);
  // a held wait keeps its reply buffer until its completion. Answers the
  // bytes written; the first words of the reply are in last_.
  uint32_t Send(const Connection& c, uint32_t code, const std::vector<uint8_t>& request, uint32_t replySize,
                bool shared, const char* what, const char* name) {
    last_[0] = last_[1] = 0;

    const uint32_t inSize = uint32_t(request.size());
    const uint32_t bufferSize = shared ? (inSize > replySize ? inSize : replySize) : replySize;
    std::unique_ptr<uint8_t[]> out(new uint8_t[bufferSize ? bufferSize : 1]);
    memset(out.get(), 0xEE, bufferSize);
    std::unique_ptr<uint8_t[]> separate;
    const uint8_t* inBuffer;
    if (shared) {
      memcpy(out.get(), request.data(), inSize);
      inBuffer = out.get();
    } else {
      separate.reset(new uint8_t[inSize ? inSize : 1]);
      memcpy(separate.get(), request.data(), inSize);
      inBuffer = separate.get();
    }
    ServeResult r{};
    Locked([&] { r = engine_.Serve(c.id, code, inBuffer, inSize, out.get(), replySize); });
    TRACE("%s.%s on %08X: %u bytes in, %u offered: %s, %u bytes\n", what, name, c.id, inSize, replySize,
          r.kind == ServeResult::kPending    ? "held"
          : r.kind == ServeResult::kRejected ? zolproto::ReasonName(r.reason)
                                             : "done",
          r.bytes);
    if (r.kind == ServeResult::kPending) {
      if (waits_.count(r.token) && !waits_[r.token].completed) Fault("a token given to two held waits", r.token);
      waits_[r.token] = Wait{std::move(out), replySize, false};
      tokens_.push_back(r.token);
      return 0;
    }
    if (r.bytes > replySize) Fault("a reply longer than offered", r.bytes, replySize);
    // A refused request writes its status word alone.
    for (uint32_t i = 4; r.kind == ServeResult::kRejected && !shared && i < replySize; ++i)
      if (out[i] != 0xEE) Fault("a refused request wrote past its status", i);
    Harvest(out.get(), r.bytes);
    for (uint32_t i = 0; i < 2 && 4 * i + 4 <= r.bytes; ++i) last_[i] = zolproto::Load32(out.get(), 4 * i);
    return r.bytes;
  }

  // Words of a reply that may be handles or ids, for later requests.
  void Harvest(const uint8_t* reply, uint32_t bytes) {
    for (uint32_t at = 0; at + 4 <= bytes && pool_.size() < 256; at += 4) {
      const uint32_t w = zolproto::Load32(reply, at);
      const uint8_t top = uint8_t(w >> 24);
      if (top == 'M' || top == 'E' || top == 'P' || top == 'O' || top == 0x52) pool_.push_back(w);
    }
  }

  Engine engine_;
  bool locked_ = false;
  std::vector<Connection> connections_;
  std::vector<uint32_t> pool_;
  std::map<uint32_t, Wait> waits_;
  std::vector<uint32_t> tokens_;
  uint32_t last_[2] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  Run run;
  for (int steps = 0; !in.empty() && steps < 400; ++steps) run.Step(in);
  run.Finish();
  return 0;
}
