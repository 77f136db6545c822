// Informational timings under Wine, each against a bare reference in the
// same client: one simple proxy call against a DeviceIoControl of the same
// bytes, and batches of 1000 notifications through the library's worker
// against a bare wait on this process's own callback manager with a loop
// over the entries. Medians; nothing here is a gate.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "harness.h"
#include "protocol/protocol.h"
#include "plain_sink.h"

namespace zolwin {

namespace {

constexpr uint32_t kBatch = 1000;
constexpr uint32_t kBatchEvent = 6;
constexpr uint32_t kOffer = 0x18000;

double Now() {
  // The frequency is read once and kept. The result is in microseconds: 25,000 ticks at 10,000,000
  // per second give 2,500.
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return double(t.QuadPart) * 1e6 / double(frequency.QuadPart);
}

// Sorts its own copy, so the caller's samples keep their order. An even count yields the upper of
// the two middle values: {1, 2, 3, 4} gives 3.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A request of the protocol table with the words named and zeros elsewhere;
// `replySize` gets the size its reply must be offered.
std::vector<uint8_t> Request(uint32_t code, uint32_t method, uint32_t handle,
                             std::initializer_list<std::pair<const char*, uint32_t>> words, uint32_t* replySize,
                             const uint8_t* guid = nullptr) {
  // Writes the 12-byte header, then walks the method's field table in order, and finally parses
  // the finished bytes to learn the reply size.
  std::vector<uint8_t> b;
  auto put = [&](uint32_t w) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(w >> (8 * i)));
  };
  put(code);
  put(method);
  put(handle);
  const zolproto::Method* m = zolproto::FindMethod(zolproto::FindInterface(code), method);
  // Indexed by field position, so that a variable-length field can look up its size through f.ref.
  // The word that holds the size must therefore come earlier in the table.
  uint32_t values[zolproto::kMaxRequestFields] = {};
  for (int i = 0; m && i < zolproto::kMaxRequestFields && m->request[i].kind != zolproto::FieldKind::kEnd; ++i) {
    const zolproto::Field& f = m->request[i];
    using K = zolproto::FieldKind;
    if (f.kind == K::kGuid || f.kind == K::kSelector || f.kind == K::kRecord || f.kind == K::kPadding ||
        f.kind == K::kData) {
      // With blockSize set to 12, a field that refers to it becomes 12 zero bytes. Only a GUID
      // field takes real content, and only its first 16 bytes.
      size_t size = f.ref == zolproto::kNoRef ? f.size : values[f.ref];
      for (size_t k = 0; k < size; ++k) b.push_back(guid && f.kind == K::kGuid && k < 16 ? guid[k] : 0);
      continue;
    }
    // A name that matches no field is ignored without notice, so a misspelt word goes out as zero.
    for (const auto& w : words)
      if (strcmp(w.first, f.name) == 0) values[i] = w.second;
    put(values[i]);
  }
  zolproto::Layout layout;
  *replySize =
      zolproto::ParseRequest(b.data(), uint32_t(b.size()), &layout) == zolproto::Reason::kOk ? layout.replySize : 0;
  CHECK(*replySize != 0, "no layout for 0x%lX/%lu", (unsigned long)code, (unsigned long)method);
  return b;
}

// Reads a little-endian word. An offset past the end gives 0, so a short or failed reply reads as
// zeros and shows up in the callers' checks.
uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
  return at + 4 <= b.size()
             ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24
             : 0;
}

// The bare reference: this process's callback manager driven by hand, one
// thread waiting, the entries walked and handed to a function as the
// worker would hand them to a sink.
class BareListener {
 public:
  BareListener(Device& device, uint32_t manager, uint32_t object)
      : device_(device), manager_(manager), object_(object) {
    const zolproto::Iid& iid = zolproto::IidOfKind(zolproto::kKindPlugin);
    std::vector<uint8_t> reply;
    // The reply carries the status at byte 0 and the registration ID at byte 4. The destructor
    // needs that ID to unregister.
    Call(7, 0, {{"object", object}, {"cookie", 0xB0B}, {"blockSize", 12}}, &reply, iid.bytes);
    registration_ = Word(reply, 4);
    CHECK(registration_ != 0, "the bare registration: status %s, last refusal %s", Hex(Word(reply, 0)).c_str(),
          zolproto::ReasonName(zolproto::Reason(device.Statistics().lastReason)));
    // Starts the manager; a wait sent while it is stopped would fail and not be held.
    Call(7, 5, {}, &reply);
  }
  ~BareListener() {
    std::vector<uint8_t> reply;
    // The registration is removed first, then the manager is stopped.
    Call(7, 1, {{"registration", registration_}}, &reply);
    Call(7, 4, {}, &reply);
  }

  // Microseconds from the batch's request until its last entry was handed on.
  double Round() {
    // The thread writes its results into this local, so they are read only after the wait for the
    // thread below.
    Wait wait{this, 0, 0};
    HANDLE thread = CreateThread(nullptr, 0, WaitThread, &wait, 0, nullptr);
    // The wait must be held before the batch is asked for.
    double start = 0;
    uint32_t delivered = 0;
    // A batch that delivers nothing is retried, up to 500 times, because the new thread's wait may
    // not have reached the driver yet. The start time is taken afresh on each attempt, so failed
    // attempts and sleeps are not measured.
    for (int i = 0; i < 500 && !delivered; ++i) {
      start = Now();
      delivered = device_.Batch(object_, kBatchEvent, kBatch);
      if (!delivered) Sleep(1);
    }
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
    // If the thread's request failed, handled is still 0 and the check reports it.
    CHECK_EQ(wait.handled, kBatch, "bare batch entries");
    return wait.end - start;
  }

 private:
  bool Call(uint32_t code, uint32_t method, std::initializer_list<std::pair<const char*, uint32_t>> words,
            std::vector<uint8_t>* reply, const uint8_t* guid = nullptr) {
    uint32_t size = 0;
    std::vector<uint8_t> request = Request(code, method, manager_, words, &size, guid);
    return Send(request, size, reply);
  }
  bool Send(const std::vector<uint8_t>& request, uint32_t replySize, std::vector<uint8_t>* reply) {
    reply->assign(replySize, 0);
    DWORD returned = 0;
    return device_.Raw(request.data(), uint32_t(request.size()), reply->data(), replySize, &returned);
  }
  void Handle(uint32_t cookie, uint32_t event, uint32_t arg) {
    // The volatile store keeps the compiler from removing the per-entry work that the loop is
    // meant to measure.
    volatile uint32_t sink = cookie ^ event ^ arg;
    handledSum_ += sink;
  }

  struct Wait {
    BareListener* self;
    double end;
    uint32_t handled;
  };
  static DWORD WINAPI WaitThread(LPVOID parameter) {
    auto* w = static_cast<Wait*>(parameter);
    uint32_t size = 0;
    std::vector<uint8_t> reply;
    std::vector<uint8_t> request = Request(7, 3, w->self->manager_, {{"offer", kOffer}}, &size);
    if (!w->self->Send(request, size, &reply)) return 1;
    const uint32_t entries = Word(reply, 4);
    // Entries begin at byte 12, after the status, the count and the size.
    for (uint32_t i = 0, at = 12; i < entries; ++i) {
      const uint32_t length = Word(reply, at);
      w->self->Handle(Word(reply, at + 4), Word(reply, at + 8), Word(reply, at + 12));
      // The length leaves out 12 bytes of its entry: the length word, the cookie and the first
      // data word. A length of 8 therefore means a step of 20 bytes.
      at += length + 12;
    }
    // Taken once the entries are walked, so the thread's exit is not part of the time.
    w->end = Now();
    w->handled = entries;
    return 0;
  }

  Device& device_;
  uint32_t manager_;
  uint32_t object_;
  uint32_t registration_ = 0;
  uint32_t handledSum_ = 0;
};

// Counts the batch's notifications; the last one notes the time.
class BatchSink final : public zoltest::PlainSink {
 public:
  HRESULT STDMETHODCALLTYPE Notify(uint32_t first, uint32_t, uint32_t) override {
    if (first == kBatchEvent && InterlockedIncrement(&count) == LONG(kBatch)) {
      end = Now();
      SetEvent(done);
    }
    return S_OK;
  }
  LONG count = 0;
  double end = 0;
  HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
};

}  // namespace

int Bench(const std::vector<std::string>& arguments) {
  const int calls = arguments.empty() ? 10000 : atoi(arguments[0].c_str());
  const int rounds = arguments.size() < 2 ? 20 : atoi(arguments[1].c_str());
  Com com;
  Device device;
  if (!device.open()) return 1;
  IPluginManager* manager = nullptr;
  IPlugin* filter = nullptr;
  IPluginEngine* engine = nullptr;
  // A step that fails leaves its pointer null, the steps after it are skipped, and the test for
  // engine ends the run.
  CHECK_EQ(CreateManager(IID_IPluginManager, reinterpret_cast<void**>(&manager)), S_OK, "CoCreateInstance");
  if (manager) CHECK_EQ(manager->GetPluginByValue(1, &filter), S_OK, "GetPluginByValue");
  if (filter) CHECK_EQ(filter->GetEngine(&engine), S_OK, "GetEngine");
  if (!engine) return 1;

  // The header of one simple call, read back from the driver's trace.
  device.SkipTrace();
  // One proxied call is made just for its trace record, whose handle and codes let the bare
  // request address the same object.
  CHECK_EQ(engine->SendValue(1), S_OK, "SendValue");
  ZolTraceRecord call{};
  uint32_t filterHandle = 0;
  // The trace is filtered by process ID, so records of other processes are not taken for this
  // call.
  for (const ZolTraceRecord& r : device.Trace())
    if (r.process == GetCurrentProcessId() && RequestName(r.interfaceCode, r.method) == "IPluginEngine.SendValue")
      call = r;
  device.SkipTrace();
  uint32_t selfValue = 0;
  // This call serves only to learn the filter's remote handle, which the batches and the bare
  // registration below need.
  CHECK_EQ(filter->ExchangeValue(&selfValue), S_OK, "ExchangeValue");
  for (const ZolTraceRecord& r : device.Trace())
    if (r.process == GetCurrentProcessId() && RequestName(r.interfaceCode, r.method) == "IPlugin.ExchangeValue")
      filterHandle = r.handle;
  CHECK(call.handle && filterHandle, "the handles were not in the trace");
  uint32_t replySize = 0;
  std::vector<uint8_t> bare = Request(call.interfaceCode, call.method, call.handle, {}, &replySize);
  // Equal request and reply sizes are what make the two timings comparable.
  CHECK(bare.size() == call.inSize && replySize == call.outSize, "the bare request is not the proxy's size");
  // At least 4 bytes, so there is a real buffer to point to even when the reply size is 0; the
  // call still offers replySize.
  std::vector<uint8_t> reply(replySize ? replySize : 4);
  std::vector<double> proxied, direct;
  // The two kinds alternate in blocks of 100, so a slow drift in machine load falls on both. The
  // count rounds up to whole blocks: 250 calls become 300 of each.
  for (int i = 0; i < calls; i += 100) {
    for (int k = 0; k < 100; ++k) {
      double t0 = Now();
      engine->SendValue(uint32_t(k));
      proxied.push_back(Now() - t0);
    }
    for (int k = 0; k < 100; ++k) {
      DWORD returned = 0;
      double t0 = Now();
      device.Raw(bare.data(), uint32_t(bare.size()), reply.data(), replySize, &returned);
      direct.push_back(Now() - t0);
    }
  }
  const double p = Median(proxied), d = Median(direct);
  printf(
      "bench: simple call (IPluginEngine.SendValue), %d calls each: proxy %.1f us, bare DeviceIoControl %.1f us, "
      "ratio %.2f\n",
      int(proxied.size()), p, d, d > 0 ? p / d : 0);

  // Batches of notifications.
  std::vector<double> bareRounds, workerRounds;
  const uint32_t tag = device.Process().callbackManager;
  {
    // The inner scope destroys the listener, which unregisters it and stops the manager before the
    // sink is advised for the worker's rounds.
    BareListener listener(device, tag, filterHandle);
    for (int i = 0; i < rounds; ++i) bareRounds.push_back(listener.Round());
  }
  BatchSink sink;
  uint32_t cookie = 0;
  CHECK_EQ(filter->AdviseSink(&sink, 1, &cookie), S_OK, "AdviseSink");
  for (int i = 0; i < rounds; ++i) {
    // Must be reset before the batch is requested, since the worker may begin counting before
    // Batch returns.
    sink.count = 0;
    double start = 0;
    uint32_t delivered = 0;
    for (int k = 0; k < 500 && !delivered; ++k) {
      // Restarted on each attempt, as in the bare loop, so both series measure only the batch that
      // was delivered.
      start = Now();
      delivered = device.Batch(filterHandle, kBatchEvent, kBatch);
      if (!delivered) Sleep(1);
    }
    CHECK_EQ(delivered, kBatch, "entries the batch delivered to the worker's wait");
    CHECK(WaitForSingleObject(sink.done, 10000) == WAIT_OBJECT_0, "the worker did not dispatch the batch");
    workerRounds.push_back(sink.end - start);
  }
  // The sink is a local, so it must be unadvised before this function returns.
  CHECK_EQ(filter->UnadviseSink(cookie), S_OK, "UnadviseSink");
  const double w = Median(workerRounds), b = Median(bareRounds);
  printf(
      "bench: %u-entry batch, %d rounds each: through the worker %.0f us (%.2f us an entry), bare loop %.0f us, "
      "ratio %.2f\n",
      kBatch, rounds, w, w / kBatch, b, b > 0 ? w / b : 0);
  engine->Release();
  filter->Release();
  manager->Release();
  return 0;
}

// WOW64: only the load; scripts/wine-wow64 counts the message boxes.
int LoadOnly(const std::vector<std::string>& arguments) {
  const char* path = arguments.empty() ? "zolproxy.dll" : arguments[0].c_str();
  // Cleared so that an error left by an earlier call cannot be taken for the load's own. The
  // result is fetched right after the load, before printf can change it.
  SetLastError(0);
  HMODULE module = LoadLibraryA(path);
  DWORD error = GetLastError();
  printf("LoadLibrary(%s): %s, error %lu\n", path, module ? "loaded" : "NULL", module ? 0 : error);
  if (module) FreeLibrary(module);
  // Refusal is the default expectation; only a second argument of "loads" reverses it.
  const bool expectRefusal = arguments.size() < 2 || arguments[1] != "loads";
  if (expectRefusal) {
    CHECK(module == nullptr, "the library loaded under WOW64");
    // This is the error Windows reports when a library's DllMain returns FALSE on process attach,
    // which tells a refusal from a missing file.
    CHECK_EQ(error, ERROR_DLL_INIT_FAILED, "LoadLibrary's error");
  } else {
    CHECK(module != nullptr, "the library did not load");
  }
  return 0;
}

}  // namespace zolwin
