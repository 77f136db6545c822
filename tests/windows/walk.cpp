// The walk under Wine: one proxy of every proxy class, and every slot of
// every interface called through its table, as the host integration walk
// does, with the kernel driver's request trace standing in for the host's
// device trace. Each slot that sends must send exactly one request of its
// own name, none refused; references and handles must all come back.
#include <string.h>

#include <deque>
#include <functional>
#include <type_traits>

#include "engine/engine.h"
#include "harness.h"

namespace zolwin {

namespace {

#undef ZOL_SLOT
#undef ZOL_SLOT0
// Turns every entry of an interface's slot list into +1, so a list placed after a number adds its
// length to that number. With three entries, "0 LIST" reads 0 +1 +1 +1 and gives 3. IUnknown's
// slots 0 to 2 are not part of these counts; Walk adds them back.
#define ZOL_SLOT(...) +1
#define ZOL_SLOT0(name) +1
constexpr unsigned kManagerSlots = 0 ZOL_IPLUGINMANAGER_SLOTS;
// A table that extends another starts from the smaller table's count, because the inherited slots
// come first and the new ones follow. The container count further down starts from 0, so its list
// has to name all the slots that ContainerRows walks.
constexpr unsigned kManager2Slots = kManagerSlots ZOL_IPLUGINMANAGER2_SLOTS;
constexpr unsigned kEngineSlots = 0 ZOL_IPLUGINENGINE_SLOTS;
constexpr unsigned kPluginSlots = 0 ZOL_IPLUGIN_SLOTS;
constexpr unsigned kPlugin2Slots = kPluginSlots ZOL_IPLUGIN2_SLOTS;
constexpr unsigned kPortSlots = 0 ZOL_IPLUGINPORT_SLOTS;
constexpr unsigned kPort2Slots = kPortSlots ZOL_IPLUGINPORT2_SLOTS;
constexpr unsigned kContainerSlots = 0 ZOL_IPLUGINCONTAINER_SLOTS;
constexpr unsigned kContainer2Slots = kContainerSlots ZOL_IPLUGINCONTAINER2_SLOTS;
constexpr unsigned kParameterSetSlots = 0 ZOL_IPLUGINPARAMETERSET_SLOTS;
#undef ZOL_SLOT
#undef ZOL_SLOT0

// Slot `slot` of an interface pointer's table, called as a C client would.
template <class... A>
HRESULT CallSlot(const void* object, unsigned slot, A... args) {
  // A is deduced from the arguments alone, and nothing compares it with the interface's
  // declaration. A bare nullptr would deduce nullptr_t instead of a pointer type. For the same
  // reason callers write 0u and cast to void* where the slot takes one.
  static_assert((!std::is_same_v<A, std::nullptr_t> && ...), "pass a typed null pointer");
  using Fn = HRESULT(STDMETHODCALLTYPE*)(const void*, A...);
  // The first word of a COM object is the address of its function table, so this loads the table,
  // takes the entry and passes the object itself as the first argument. The slot number is not
  // checked here; Walk rejects bad ones before the call.
  return reinterpret_cast<Fn>((*static_cast<void* const* const*>(object))[slot])(object, args...);
}

// The default for a row: Walk then expects one request named after the table and the row.
const char* const kOwn = "";
// Null means that the slot must send no request at all. Walk compares the pointer with it before
// it reads any text through sends.
const char* const kNothing = nullptr;
const char* const kRegister = "ICallbackManager.Register";
const char* const kUnregister = "ICallbackManager.Unregister";
// This and kFails are markers, not results to match exactly: Walk tests for them first and then
// applies SUCCEEDED or FAILED. Any other status in a row is compared for equality, so S_FALSE
// passes under kSucceeds but not under S_OK.
constexpr HRESULT kSucceeds = HRESULT(0x7FFFFFFF);
constexpr HRESULT kFails = HRESULT(0x8FFFFFFF);

// One row of a walk. The last two members have defaults, so an ordinary slot that sends its own
// request and succeeds needs only a number, a name and a call.
struct SlotCall {
  unsigned slot;
  const char* name;
  // Runs later, inside Walk, between two reads of the trace. Locals captured by the lambdas are
  // copied when the row is built, but Walker's members are reached through this and hold their
  // current values when the call runs.
  std::function<HRESULT()> call;
  const char* sends = kOwn;
  HRESULT status = kSucceeds;
};

struct Table {
  const char* name;
  // Number of slots after IUnknown's three, so the last valid slot number is slots + 2.
  unsigned slots;
  std::vector<SlotCall> calls;
};

// Replaces the whole row, not single fields, so a patch must repeat the name and the call even
// when only the expected result differs. The row keeps its position, and a patch whose slot is not
// in rows changes nothing.
std::vector<SlotCall> Patched(std::vector<SlotCall> rows, const std::vector<SlotCall>& patches) {
  for (const SlotCall& p : patches)
    for (SlotCall& r : rows)
      if (r.slot == p.slot) r = p;
  return rows;
}

// Keeps both orders, with a's rows before b's, and Walk calls them in that order. Duplicate slots
// are not merged here; Walk reports them.
std::vector<SlotCall> Joined(std::vector<SlotCall> a, const std::vector<SlotCall>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr uint8_t kAll[8] = {'A', 'L', 'L', ' ', 0, 0, 0, 0};

// Holds the buffers, out pointers and cookies that the rows' lambdas point into. The lambdas
// capture this, so the Walker must stay at its address for as long as any row can still be called.
class Walker {
 public:
  explicit Walker(Device& device) : device_(device) {
    const zoldrv::Population& p = zoldrv::DefaultPopulation();
    // Entry 1 of the population supplies the selector, the same number that Run later passes to
    // GetPluginByValue to reach filter.
    memcpy(&filterSelector, p.plugins[1].classId, sizeof filterSelector);
    uint8_t id[16];
    // The two port ids are computed from the population, so container slots 23 and 24 can ask for
    // ports by id without first reading an id from a proxy.
    zoldrv::PortId(p, 1, 0, id);
    memcpy(&childInputId, id, sizeof id);
    zoldrv::PortId(p, 0, 0, id);
    memcpy(&childOutputId, id, sizeof id);
  }

  void Run();

 private:
  template <class I>
  I** Keep() {
    // The out pointer starts as null, so a call that fails without writing it leaves nothing to
    // release. kept_ must be a deque: push_back leaves earlier elements in place, while a growing
    // vector would move them and break out addresses already handed out.
    kept_.push_back(nullptr);
    // The slot is written as an I* and later released as an IUnknown*. That works because a COM
    // interface pointer can be used directly as its IUnknown.
    return reinterpret_cast<I**>(&kept_.back());
  }
  template <class I, class F>
  I* Reach(const char* what, F get) {
    // The result is owned by kept_ from the start, so callers get a borrowed pointer and must not
    // release it themselves.
    I** out = Keep<I>();
    HRESULT hr = get(out);
    // Asks for exactly S_OK and a non-null pointer. A failure is reported here, but the pointer is
    // still returned, possibly null, which is why Run tests its pointers after each group.
    CHECK(hr == S_OK && *out, "reaching %s: %s", what, Hex(uint32_t(hr)).c_str());
    return *out;
  }
  template <class I>
  I* Query(IUnknown* from, REFIID iid, const char* what) {
    return Reach<I>(what, [&](I** out) { return from->QueryInterface(iid, reinterpret_cast<void**>(out)); });
  }
  // Takes over the references that a list call returned in its entries. A failed call's entries
  // are not read, and zero entries are skipped, so callers may pass the full capacity when they do
  // not know how many were filled.
  void KeepEntries(HRESULT hr, const PluginListEntry* entries, size_t n) {
    if (FAILED(hr)) return;
    for (size_t i = 0; i < n; ++i)
      if (entries[i].plugin) *Keep<IUnknown>() = reinterpret_cast<IUnknown*>(uintptr_t(entries[i].plugin));
  }
  void ReleaseKept() {
    // Releases in reverse order of acquiring, so the managers, which Run reached first, go last.
    // Afterwards tone, filter, rack and peer still hold their old addresses and must not be used.
    while (!kept_.empty()) {
      if (IUnknown* p = kept_.back()) p->Release();
      kept_.pop_back();
    }
  }
  // Converts to IUnknown* before CallSlot deduces its argument types; passing tone directly would
  // deduce IPlugin*.
  static IUnknown* Unknown(IUnknown* p) { return p; }
  // Works out how many entries a list call wrote from how far it moved the cursor: list + 2 gives
  // 2 and an unmoved cursor gives 0. A cursor outside the four entries also gives 0, so nothing is
  // read through it.
  static size_t Filled(const PluginListEntry* list, const PluginListEntry* cursor) {
    return cursor >= list && cursor <= list + 4 ? size_t(cursor - list) : 0;
  }
  PluginListEntry* Entries() {
    // Value-initialises a new list, so unwritten entries read as zero. Each list call gets its
    // own, and the deque keeps the address valid while later lists are added.
    lists_.emplace_back();
    return lists_.back().entries;
  }
  // The requests of this process since the last call, without the worker's
  // waits and the callback manager's counting (as the host walk leaves them out).
  std::vector<std::string> OwnRequests(bool* refused);

  std::vector<SlotCall> AdvisePair(const void* object, unsigned slot);
  std::vector<SlotCall> ManagerRows(IPluginManager* m);
  std::vector<SlotCall> Manager2Rows(IPluginManager2* m);
  std::vector<SlotCall> EngineRows(IPluginEngine* e);
  std::vector<SlotCall> PluginRows(IPlugin* p);
  std::vector<SlotCall> Plugin2Rows(IPlugin2* p);
  std::vector<SlotCall> PortRows(IPluginPort* o);
  std::vector<SlotCall> Port2Rows(IPluginPort2* o);
  std::vector<SlotCall> ContainerRows(IPluginContainer* c);
  std::vector<SlotCall> Container2Rows(IPluginContainer2* c);
  std::vector<SlotCall> ParameterSetRows(IPluginParameterSet* s);
  void Walk(const Table& table);

  struct List {
    // The capacity must agree with the 4 that the rows pass as a count and with the bound in
    // Filled.
    PluginListEntry entries[4];
  };

  // Borrowed from the caller, which goes on using it after the Walker is gone.
  Device& device_;
  uint32_t callbackManager_ = 0;
  std::deque<IUnknown*> kept_;
  std::deque<List> lists_;
  // One element for each AdvisePair, whose two lambdas both hold its address. A deque keeps that
  // address fixed while the other tables add their own cookies.
  std::deque<uint32_t> cookies_;
  Sink sink_;
  // Cookie of the registration that Run makes before the walk. The slots that send to a
  // registration pass it, so it has to stay registered until the last table is done.
  uint32_t listening = 0;
  unsigned slotsWalked_ = 0;

  // Borrowed pointers; the references belong to kept_.
  IPlugin *tone = nullptr, *filter = nullptr, *rack = nullptr;
  IPluginPort* peer = nullptr;
  DataSelector filterSelector{};
  GUID childInputId{}, childOutputId{};
  PluginBlock pluginBlock{};
  ManagerBlock managerBlock{};
  ManagerRecord record{};
  FourWordBlock four{};
  SixWordBlock six{};
  ThirteenWordBlock thirteen{};
  SixteenWordBlock sixteen{};
  WordPair pair{{1, 2}};
  uint32_t value = 0, value2 = 0;
  // Serves both as the input bytes and as the output buffer of the ExchangeData slots, so its
  // contents may change from row to row. The checks look at results and requests, not at these
  // bytes.
  uint8_t data[4] = {1, 2, 3, 4};
  uint8_t data2[4] = {5, 6, 7, 8};
};

// Walk calls this twice for each row: once to discard what was traced earlier and once to collect
// what the row sent. Each call starts by clearing *refused, so the flag describes only that call's
// records.
std::vector<std::string> Walker::OwnRequests(bool* refused) {
  std::vector<std::string> names;
  *refused = false;
  for (const ZolTraceRecord& r : device_.Trace()) {
    // The trace also carries records of other processes, which would otherwise count as extra
    // requests of the slot being walked.
    if (r.process != GetCurrentProcessId()) continue;
    // Tested before the filters below, so a refused wait or counting request is reported too.
    if (r.result == ZOL_TRACE_REFUSED) {
      *refused = true;
      Fail(__FILE__, __LINE__, "refused: %s", RequestName(r.interfaceCode, r.method).c_str());
    }
    // The worker sends its waits on its own schedule. Left in, one could land between the two
    // reads and turn a slot's single request into two.
    bool wait = r.interfaceCode == 7 && r.method == 3;
    // The handle is compared as well, so the same two methods on any other handle still appear in
    // the result and are checked like the rest.
    bool counting = r.interfaceCode == 0xC3 && (r.method == 1 || r.method == 2) && r.handle == callbackManager_;
    if (!wait && !counting) names.push_back(RequestName(r.interfaceCode, r.method));
  }
  return names;
}

// Builds the rows for slot and slot + 1. The second passes the cookie that the first received,
// reading it only when called, so the two must stay in this order. Both require exactly S_OK, and
// their requests bear the callback manager's name, not the walked interface's.
std::vector<SlotCall> Walker::AdvisePair(const void* object, unsigned slot) {
  cookies_.push_back(0);
  uint32_t* cookie = &cookies_.back();
  // Converted here so that CallSlot passes the interface pointer and not a Sink*.
  IPluginNotifySink* client = &sink_;
  return {{slot, "AdviseSink", [=] { return CallSlot(object, slot, client, 3u, cookie); }, kRegister, S_OK},
          {slot + 1, "UnadviseSink", [=] { return CallSlot(object, slot + 1, *cookie); }, kUnregister, S_OK}};
}

// The slot numbers are absolute positions in the table, so they start at 3. The names are compared
// with the driver's trace and must match its request names exactly. Manager2Rows reuses these rows
// through its own pointer.
std::vector<SlotCall> Walker::ManagerRows(IPluginManager* m) {
  const uint8_t* chunk = kAll;
  return Joined(
      {
          {3, "GetEngineBlock", [=, this] { return CallSlot(m, 3, 0u, &managerBlock, Keep<IPluginEngine>()); }},
          {4, "GetPluginByValue", [=, this] { return CallSlot(m, 4, 1u, Keep<IPlugin>()); }},
          {5, "ExchangePluginRecord", [=, this] { return CallSlot(m, 5, 0u, &four, &pluginBlock); }},
          {6, "GetPluginBySelector",
           [=, this] { return CallSlot(m, 6, filterSelector, 0u, Unknown(tone), Keep<IPlugin>()); }},
          {7, "SendObjectA", [=, this] { return CallSlot(m, 7, Unknown(tone)); }},
          {8, "SendObjectB", [=, this] { return CallSlot(m, 8, Unknown(tone)); }},
          {9, "ExchangeDataWithObject",
           [=, this] { return CallSlot(m, 9, Unknown(tone), 4u, static_cast<void*>(data), &value, &value2); }},
          {10, "ListPluginsBySelector",
           [=, this] {
             PluginListEntry* list = Entries();
             HRESULT hr = CallSlot(m, 10, filterSelector, 0u, Unknown(tone), static_cast<const void*>(chunk),
                                   Keep<IPlugin>(), 4u, list);
             // This call has no cursor to tell how many entries were filled, so all four are
             // looked at and the zero ones are skipped.
             KeepEntries(hr, list, 4);
             return hr;
           }},
          {11, "ExchangeRecordA", [=, this] { return CallSlot(m, 11, filterSelector, 0u, &record); }},
          {12, "ExchangeData", [=, this] { return CallSlot(m, 12, filterSelector, 4u, static_cast<void*>(data)); }},
          {13, "SendSelectorPair", [=, this] { return CallSlot(m, 13, filterSelector, 0u, filterSelector); }},
          {14, "ExchangeRecordB", [=, this] { return CallSlot(m, 14, filterSelector, 0u, &record); }},
          {15, "GetObjectValue", [=, this] { return CallSlot(m, 15, Unknown(tone), &value); }},
      },
      AdvisePair(m, 16));
}

// Calls the inherited slots again through the IPluginManager2 pointer. Walk puts the table's name
// in front, so slot 15 must now send IPluginManager2.GetObjectValue and not the request of the
// smaller interface. Slot 34 instead goes to the registration in listening and names its request
// explicitly.
std::vector<SlotCall> Walker::Manager2Rows(IPluginManager2* m) {
  const uint8_t* chunk = kAll;
  const void* bytes = data;
  return Joined(
      ManagerRows(m),
      {
          {18, "SendObjectC", [=, this] { return CallSlot(m, 18, Unknown(tone)); }},
          {19, "SendObjectD", [=, this] { return CallSlot(m, 19, Unknown(tone)); }},
          {20, "GetPluginWithData",
           [=, this] { return CallSlot(m, 20, filterSelector, Keep<IPlugin>(), Unknown(tone), 4u, bytes); }},
          {21, "SendSelectorObjectValue", [=, this] { return CallSlot(m, 21, filterSelector, Unknown(tone), 0u); }},
          {22, "GetPluginWithValueAndData",
           [=, this] { return CallSlot(m, 22, filterSelector, 0u, Keep<IPlugin>(), Unknown(tone), 4u, bytes); }},
          {23, "ListPluginsWithEntries",
           [=, this] {
             PluginListEntry* list = Entries();
             HRESULT hr = CallSlot(m, 23, filterSelector, 0u, Unknown(tone), static_cast<const void*>(chunk),
                                   Keep<IPlugin>(), 4u, list, 4u, bytes);
             KeepEntries(hr, list, 4);
             return hr;
           }},
          {24, "ExchangeDataPair",
           [=, this] {
             // The input comes from data and the output goes to data2, so the two halves of the
             // exchange do not share a buffer.
             return CallSlot(m, 24, filterSelector, 4u, bytes, filterSelector, 4u, static_cast<void*>(data2));
           }},
          {25, "SendValue", [=] { return CallSlot(m, 25, 7u); }},
          {26, "SignalA", [=] { return CallSlot(m, 26); }},
          {27, "GetPluginByValueAndObject", [=, this] { return CallSlot(m, 27, 1u, Unknown(tone), Keep<IPlugin>()); }},
          {28, "ExchangePluginRecordForObject",
           [=, this] { return CallSlot(m, 28, 0u, Unknown(tone), &four, &pluginBlock, 4u, bytes); }},
          {29, "ExchangePluginRecordWithData",
           [=, this] { return CallSlot(m, 29, 0u, &four, &pluginBlock, 4u, bytes); }},
          {30, "ExchangeSixteenWordsBySelector", [=, this] { return CallSlot(m, 30, filterSelector, 0u, &sixteen); }},
          {31, "ExchangeFourWordsBySelector", [=, this] { return CallSlot(m, 31, filterSelector, 0u, 0u, &four); }},
          {32, "GetPlugin2WithBytesForObject",
           [=, this] { return CallSlot(m, 32, 1u, 4u, bytes, Unknown(tone), Keep<IPlugin2>(), 0u); }},
          {33, "ExchangeValueWithBytesForObject",
           [=, this] { return CallSlot(m, 33, 4u, bytes, Unknown(tone), &value, 0u); }},
          {34, "SendValueToRegistration",
           [=, this] { return CallSlot(m, 34, listening, 0u, 4u, 9u, 0u, Unknown(tone)); },
           "ICallbackManager.Registration.SendValueToRegistration"},
          {35, "SignalB", [=] { return CallSlot(m, 35); }},
      });
}

// Start stands before Stop and rows run in order, so the last call on this table is Stop. Both
// must return exactly S_OK, while the other two slots may return any success code.
std::vector<SlotCall> Walker::EngineRows(IPluginEngine* e) {
  return {
      {3, "SendValue", [=] { return CallSlot(e, 3, 1u); }},
      {4, "ExchangeData", [=, this] { return CallSlot(e, 4, filterSelector, 4u, static_cast<void*>(data)); }},
      {5, "Start", [=] { return CallSlot(e, 5); }, kOwn, S_OK},
      {6, "Stop", [=] { return CallSlot(e, 6); }, kOwn, S_OK},
  };
}

// Slot 16 is the exception among these rows: it must return E_FAIL without sending anything.
// Plugin2Rows takes these rows over and changes slot 3.
std::vector<SlotCall> Walker::PluginRows(IPlugin* p) {
  const uint8_t* chunk = kAll;
  return Joined(
      {
          {3, "SendObjectPair", [=, this] { return CallSlot(p, 3, Unknown(tone), Unknown(rack)); }},
          {4, "ExchangePluginBlock", [=, this] { return CallSlot(p, 4, &pluginBlock); }},
          {5, "ExchangeData", [=, this] { return CallSlot(p, 5, filterSelector, 4u, static_cast<void*>(data)); }},
          {6, "ExchangeValue", [=, this] { return CallSlot(p, 6, &value); }},
          {7, "GetEngine", [=, this] { return CallSlot(p, 7, Keep<IPluginEngine>()); }},
          {8, "SendObjectA", [=, this] { return CallSlot(p, 8, Unknown(tone)); }},
          {9, "SendObjectB", [=, this] { return CallSlot(p, 9, Unknown(tone)); }},
          {10, "SignalA", [=] { return CallSlot(p, 10); }},
          {11, "SignalB", [=] { return CallSlot(p, 11); }},
          {12, "SignalC", [=] { return CallSlot(p, 12); }},
          {13, "GetPortA", [=, this] { return CallSlot(p, 13, 1u, Keep<IPluginPort>()); }},
          {14, "GetPortB", [=, this] { return CallSlot(p, 14, 1u, Keep<IPluginPort>()); }},
          {15, "ExchangeFourWords", [=, this] { return CallSlot(p, 15, &four); }},
          {16, "Reserved", [=] { return CallSlot(p, 16, 0u, 0u, 0u, 0u); }, kNothing, E_FAIL},
          {17, "ListPlugins",
           [=, this] {
             // The call gets the cursor's address and may move it; list keeps the start, so Filled
             // can take the difference. cursor and count are locals, which is enough because they
             // are needed only until the call returns.
             PluginListEntry *list = Entries(), *cursor = list;
             uint32_t count = 4;
             HRESULT hr = CallSlot(p, 17, static_cast<const void*>(chunk), &count, &cursor);
             KeepEntries(hr, list, Filled(list, cursor));
             return hr;
           }},
      },
      AdvisePair(p, 18));
}

std::vector<SlotCall> Walker::Plugin2Rows(IPlugin2* p) {
  const uint8_t* chunk = kAll;
  const void* bytes = data;
  // Slot 3 behaves differently by table: through IPlugin it must send its request and succeed,
  // through IPlugin2 it must return E_FAIL and send nothing. Without the patch the inherited row
  // would fail here.
  std::vector<SlotCall> inherited = Patched(
      PluginRows(p),
      {{3, "SendObjectPair", [=, this] { return CallSlot(p, 3, Unknown(tone), Unknown(rack)); }, kNothing, E_FAIL}});
  return Joined(
      inherited,
      {
          {20, "SendBytes", [=] { return CallSlot(p, 20, 4u, bytes); }},
          {21, "ExchangeValueB", [=, this] { return CallSlot(p, 21, &value); }},
          {22, "ExchangeSixteenWords", [=, this] { return CallSlot(p, 22, 0u, &sixteen); }},
          {23, "ExchangeFourWordsAt", [=, this] { return CallSlot(p, 23, 0u, 0u, &four); }},
          {24, "SendObjectC", [=, this] { return CallSlot(p, 24, Unknown(tone)); }},
          {25, "SignalD", [=] { return CallSlot(p, 25); }},
          {26, "ListPluginsWithData",
           [=, this] {
             PluginListEntry *list = Entries(), *cursor = list;
             uint32_t count = 4;
             HRESULT hr = CallSlot(p, 26, static_cast<const void*>(chunk), &count, &cursor, 4u, bytes);
             KeepEntries(hr, list, Filled(list, cursor));
             return hr;
           }},
          {27, "SendValueA", [=] { return CallSlot(p, 27, 1u); }},
          {28, "SignalE", [=] { return CallSlot(p, 28); }},
          {29, "ExchangeDataB", [=, this] { return CallSlot(p, 29, filterSelector, 4u, static_cast<void*>(data)); }},
          {30, "SendObjectD", [=, this] { return CallSlot(p, 30, Unknown(tone)); }},
          {31, "SendWordPair", [=, this] { return CallSlot(p, 31, static_cast<const WordPair*>(&pair)); }},
          {32, "SendToRegistration", [=, this] { return CallSlot(p, 32, listening, 5u); },
           "ICallbackManager.Registration.SendToRegistration"},
          {33, "SendValueB", [=] { return CallSlot(p, 33, 1u); }},
          {34, "ExchangeValueC", [=, this] { return CallSlot(p, 34, &value); }},
          {35, "SendBytesWithValue", [=] { return CallSlot(p, 35, 4u, bytes, 1u); }},
          {36, "SendValueC", [=] { return CallSlot(p, 36, 1u); }},
          {37, "SendValueD", [=] { return CallSlot(p, 37, 1u); }},
          {38, "SignalF", [=] { return CallSlot(p, 38); }},
          {39, "SendValueE", [=] { return CallSlot(p, 39, 1u); }},
      });
}

// Slot 7 passes peer, a port that Run took from rack, while the walked port comes from filter, so
// the two ends belong to different plug-ins. It goes as an IPluginPort*, unlike the object slots,
// which take IUnknown*.
std::vector<SlotCall> Walker::PortRows(IPluginPort* o) {
  return Joined(
      {
          {3, "GetPlugin", [=, this] { return CallSlot(o, 3, Keep<IPlugin>()); }},
          {4, "ExchangeSixWords", [=, this] { return CallSlot(o, 4, &six); }},
          {5, "ExchangeData", [=, this] { return CallSlot(o, 5, filterSelector, 4u, static_cast<void*>(data)); }},
          {6, "ExchangeValue", [=, this] { return CallSlot(o, 6, &value); }},
          {7, "SendPort", [=, this] { return CallSlot(o, 7, peer); }},
          {8, "SendObjectA", [=, this] { return CallSlot(o, 8, Unknown(tone)); }},
          {9, "SendObjectB", [=, this] { return CallSlot(o, 9, Unknown(tone)); }},
          {10, "GetPortByIndex", [=, this] { return CallSlot(o, 10, 3u, Keep<IPluginPort>()); }},
      },
      AdvisePair(o, 11));
}

// The inherited port rows are used unpatched. Slot 19 is reserved, like slot 16 of the plug-in
// table, but takes two arguments instead of four.
std::vector<SlotCall> Walker::Port2Rows(IPluginPort2* o) {
  const void* bytes = data;
  return Joined(PortRows(o),
                {
                    {13, "SendData", [=, this] { return CallSlot(o, 13, filterSelector, 4u, bytes); }},
                    {14, "GetEngine", [=, this] { return CallSlot(o, 14, Keep<IPluginEngine>()); }},
                    {15, "SendWordPairA", [=, this] { return CallSlot(o, 15, static_cast<const WordPair*>(&pair)); }},
                    {16, "SendWordPairB", [=, this] { return CallSlot(o, 16, static_cast<const WordPair*>(&pair)); }},
                    {17, "SendValue", [=] { return CallSlot(o, 17, 1u); }},
                    {18, "ExchangeValueB", [=, this] { return CallSlot(o, 18, &value); }},
                    {19, "Reserved", [=] { return CallSlot(o, 19, 0u, 0u); }, kNothing, E_FAIL},
                });
}

// Written out in full instead of reusing PluginRows, since slot 3 passes filter and slot 17 must
// fail here. The advise pair fills slots 18 and 19 but runs after slot 26; Walk needs each slot
// once, not in rising order.
std::vector<SlotCall> Walker::ContainerRows(IPluginContainer* c) {
  const uint8_t* chunk = kAll;
  return Joined(
      {
          {3, "SendObjectPair", [=, this] { return CallSlot(c, 3, Unknown(tone), Unknown(filter)); }},
          {4, "ExchangePluginBlock", [=, this] { return CallSlot(c, 4, &pluginBlock); }},
          {5, "ExchangeData", [=, this] { return CallSlot(c, 5, filterSelector, 4u, static_cast<void*>(data)); }},
          {6, "ExchangeValue", [=, this] { return CallSlot(c, 6, &value); }},
          {7, "GetEngine", [=, this] { return CallSlot(c, 7, Keep<IPluginEngine>()); }},
          {8, "SendObjectA", [=, this] { return CallSlot(c, 8, Unknown(tone)); }},
          {9, "SendObjectB", [=, this] { return CallSlot(c, 9, Unknown(tone)); }},
          {10, "SignalA", [=] { return CallSlot(c, 10); }},
          {11, "SignalB", [=] { return CallSlot(c, 11); }},
          {12, "SignalC", [=] { return CallSlot(c, 12); }},
          {13, "GetPortA", [=, this] { return CallSlot(c, 13, 1u, Keep<IPluginPort>()); }},
          {14, "GetPortB", [=, this] { return CallSlot(c, 14, 1u, Keep<IPluginPort>()); }},
          {15, "ExchangeFourWords", [=, this] { return CallSlot(c, 15, &four); }},
          {16, "Reserved", [=] { return CallSlot(c, 16, 0u, 0u, 0u, 0u); }, kNothing, E_FAIL},
          // The container form carries the address of the client's cursor: the
          // driver answers E_NOTIMPL and nothing may land in the list.
          {17, "ListPlugins",
           [=, this] {
             PluginListEntry *list = Entries(), *cursor = list;
             uint32_t count = 4;
             HRESULT hr = CallSlot(c, 17, static_cast<const void*>(chunk), &count, &cursor);
             // The list starts zeroed, so a non-zero first entry shows that something was written.
             // KeepEntries is not called, because a failed call hands over no references.
             CHECK_EQ(list[0].plugin, 0, "container ListPlugins entry");
             return hr;
           },
           kOwn, kFails},
          {20, "SendObjectE", [=, this] { return CallSlot(c, 20, Unknown(tone)); }},
          {21, "SendObjectF", [=, this] { return CallSlot(c, 21, Unknown(tone)); }},
          {22, "GetPluginByIndex", [=, this] { return CallSlot(c, 22, 1u, Keep<IPlugin>()); }},
          {23, "GetPortByIdA", [=, this] { return CallSlot(c, 23, childInputId, Keep<IPluginPort>()); }},
          {24, "GetPortByIdB", [=, this] { return CallSlot(c, 24, childOutputId, Keep<IPluginPort>()); }},
          {25, "SendObjectG", [=, this] { return CallSlot(c, 25, Unknown(tone)); }},
          {26, "GetPortC", [=, this] { return CallSlot(c, 26, 3u, Keep<IPluginPort>()); }},
      },
      AdvisePair(c, 18));
}

std::vector<SlotCall> Walker::Container2Rows(IPluginContainer2* c) {
  const void* bytes = data;
  // As with IPlugin2, the newer table refuses slot 3 locally, while the same slot through
  // IPluginContainer must send.
  std::vector<SlotCall> inherited = Patched(
      ContainerRows(c),
      {{3, "SendObjectPair", [=, this] { return CallSlot(c, 3, Unknown(tone), Unknown(filter)); }, kNothing, E_FAIL}});
  return Joined(
      inherited,
      {
          {27, "GetPlugin2WithBytes", [=, this] { return CallSlot(c, 27, 1u, 4u, bytes, Keep<IPlugin2>(), 0u); }},
          {28, "ExchangeValueWithBytes", [=, this] { return CallSlot(c, 28, 4u, bytes, &value, 0u); }},
          {29, "SendBlockToRegistration", [=, this] { return CallSlot(c, 29, listening, 0u, 4u, bytes, 0u); },
           "ICallbackManager.Registration.SendBlockToRegistration"},
          {30, "SendBytesWithValue", [=] { return CallSlot(c, 30, 4u, bytes, 1u); }},
      });
}

// The leading numbers are indexes, varied from 0 to 2 across the slots. Slot 5 may overwrite pair;
// this table is walked last, so the SendWordPair slots of the plug-in and port tables have already
// sent the initial {1, 2}.
std::vector<SlotCall> Walker::ParameterSetRows(IPluginParameterSet* s) {
  return Joined(
      {
          {3, "ExchangeFourWords", [=, this] { return CallSlot(s, 3, &four); }},
          {4, "ExchangeData", [=, this] { return CallSlot(s, 4, filterSelector, 4u, static_cast<void*>(data)); }},
          {5, "ExchangeWordPairAt", [=, this] { return CallSlot(s, 5, 0u, &pair); }},
          {6, "ExchangeDataAt", [=, this] { return CallSlot(s, 6, 1u, filterSelector, 4u, static_cast<void*>(data)); }},
          {7, "ExchangeSixWordsAt", [=, this] { return CallSlot(s, 7, 2u, &six); }},
          {8, "SendSixWordsAt", [=, this] { return CallSlot(s, 8, 0u, static_cast<const SixWordBlock*>(&six)); }},
          {9, "ExchangeValueAtA", [=, this] { return CallSlot(s, 9, 0u, &value); }},
          {10, "ExchangeFourWordsAtA", [=, this] { return CallSlot(s, 10, 0u, &four); }},
          {11, "ExchangeFourWordsAtB", [=, this] { return CallSlot(s, 11, 1u, &four); }},
          {12, "ExchangeFourWordsAtC", [=, this] { return CallSlot(s, 12, 2u, &four); }},
          {13, "ExchangeValueAtB", [=, this] { return CallSlot(s, 13, 1u, &value); }},
          {14, "ExchangeValueAtC", [=, this] { return CallSlot(s, 14, 2u, &value); }},
          {15, "SendValueAt", [=] { return CallSlot(s, 15, 0u, 1u); }},
          {16, "ExchangeThirteenWordsAtA", [=, this] { return CallSlot(s, 16, 0u, &thirteen); }},
          {17, "ExchangeThirteenWordsAtB", [=, this] { return CallSlot(s, 17, 1u, 1u, &thirteen); }},
      },
      AdvisePair(s, 18));
}

// Checks one table in both directions: every row is called once and judged by result and requests,
// and every slot of the table must have had a row. A failed check does not stop the walk, so one
// run can report several slots.
void Walker::Walk(const Table& table) {
  // Indexed by absolute slot number, hence the extra 3. A count of 4 gives seven elements, and
  // slots 3 to 6 are valid.
  std::vector<bool> seen(table.slots + 3, false);
  for (const SlotCall& c : table.calls) {
    const std::string where = std::string(table.name) + " slot " + std::to_string(c.slot) + " " + c.name;
    // Such a row is reported and not called: a number past the end would fetch a function address
    // from beyond the table, and slots 0 to 2 would disturb the reference counts.
    if (c.slot < 3 || c.slot >= seen.size() || seen[c.slot]) {
      Fail(__FILE__, __LINE__, "%s: slot out of range or twice", where.c_str());
      continue;
    }
    seen[c.slot] = true;
    bool refused = false;
    // Empties the trace, so that what is read after the call belongs to this row. The flag set
    // here is overwritten by the second read.
    OwnRequests(&refused);
    HRESULT hr = c.call();
    std::vector<std::string> own = OwnRequests(&refused);
    // Counts calls, so an inherited slot counts once for each table it is reached through.
    ++slotsWalked_;
    if (c.status == kSucceeds)
      CHECK(SUCCEEDED(hr), "%s: %s", where.c_str(), Hex(uint32_t(hr)).c_str());
    else if (c.status == kFails)
      CHECK(FAILED(hr), "%s: %s", where.c_str(), Hex(uint32_t(hr)).c_str());
    else
      CHECK(hr == c.status, "%s: %s, expected %s", where.c_str(), Hex(uint32_t(hr)).c_str(),
            Hex(uint32_t(c.status)).c_str());
    CHECK(!refused, "%s: the driver refused a request", where.c_str());
    // Must come before the next step, which reads through c.sends and cannot do so with null.
    if (c.sends == kNothing) {
      CHECK(own.empty(), "%s: sent %s", where.c_str(), own.empty() ? "" : own[0].c_str());
      continue;
    }
    // For slot 7 of IPlugin this gives "IPlugin.GetEngine", and for the same row through IPlugin2
    // "IPlugin2.GetEngine". A proxy that sent under the wrong interface would therefore fail.
    std::string expected = *c.sends ? c.sends : std::string(table.name) + "." + c.name;
    std::string sent;
    for (const std::string& name : own) sent += (sent.empty() ? "" : ", ") + name;
    // Exactly one request is allowed, so sending the right one twice fails too, and the message
    // then lists both names.
    CHECK(own.size() == 1 && own[0] == expected, "%s: sent [%s], expected %s", where.c_str(), sent.c_str(),
          expected.c_str());
  }
  // Catches a slot that was added to an interface's list without a row here.
  for (unsigned slot = 3; slot < seen.size(); ++slot) CHECK(seen[slot], "%s slot %u is not walked", table.name, slot);
}

// Reaches every object first, then walks, then gives everything back. An early return means that
// Reach has already reported the object it could not get.
void Walker::Run() {
  auto manager = Reach<IPluginManager>(
      "manager", [](IPluginManager** out) { return CreateManager(IID_IPluginManager, reinterpret_cast<void**>(out)); });
  auto manager2 = Reach<IPluginManager2>("manager2", [](IPluginManager2** out) {
    return CreateManager(IID_IPluginManager2, reinterpret_cast<void**>(out));
  });
  if (!manager || !manager2) return;
  // Must be set before the first OwnRequests, which needs this handle to leave the counting
  // requests out.
  callbackManager_ = device_.Process().callbackManager;
  // Listening first, so that the worker runs before the walk and every
  // AdviseSink sends only its registration.
  CHECK_EQ(manager->AdviseSink(&sink_, 1, &listening), S_OK, "AdviseSink");
  // Gets plug-in n from the manager and keeps its reference; the numbers 0, 1 and 2 become tone,
  // filter and rack.
  auto plugin = [&](uint32_t n) {
    return Reach<IPlugin>("plug-in", [&](IPlugin** out) { return manager->GetPluginByValue(n, out); });
  };
  tone = plugin(0);
  filter = plugin(1);
  rack = plugin(2);
  if (!tone || !filter || !rack) return;
  auto engine = Reach<IPluginEngine>("engine", [&](IPluginEngine** out) { return filter->GetEngine(out); });
  auto port = Reach<IPluginPort>("port", [&](IPluginPort** out) { return filter->GetPortB(0, out); });
  peer = Reach<IPluginPort>("peer", [&](IPluginPort** out) { return rack->GetPortA(0, out); });
  if (!engine || !port || !peer) return;
  auto filter2 = Query<IPlugin2>(filter, IID_IPlugin2, "IPlugin2");
  auto port2 = Query<IPluginPort2>(port, IID_IPluginPort2, "IPluginPort2");
  auto container = Query<IPluginContainer>(rack, IID_IPluginContainer, "IPluginContainer");
  auto container2 = Query<IPluginContainer2>(rack, IID_IPluginContainer2, "IPluginContainer2");
  auto parameters = Query<IPluginParameterSet>(filter, IID_IPluginParameterSet, "IPluginParameterSet");
  if (!filter2 || !port2 || !container || !container2 || !parameters) return;
  bool refused = false;
  // Drops the requests made while reaching the objects, after checking that none of them was
  // refused.
  OwnRequests(&refused);
  CHECK(!refused, "refused while reaching the objects");

  // All rows are built before the first one is called. Each interface pointer is copied into its
  // rows, and the base and extended tables are reached through separately obtained pointers.
  const Table tables[] = {
      {"IPluginManager", kManagerSlots, ManagerRows(manager)},
      {"IPluginManager2", kManager2Slots, Manager2Rows(manager2)},
      {"IPluginEngine", kEngineSlots, EngineRows(engine)},
      {"IPlugin", kPluginSlots, PluginRows(filter)},
      {"IPlugin2", kPlugin2Slots, Plugin2Rows(filter2)},
      {"IPluginPort", kPortSlots, PortRows(port)},
      {"IPluginPort2", kPort2Slots, Port2Rows(port2)},
      {"IPluginContainer", kContainerSlots, ContainerRows(container)},
      {"IPluginContainer2", kContainer2Slots, Container2Rows(container2)},
      {"IPluginParameterSet", kParameterSetSlots, ParameterSetRows(parameters)},
  };
  for (const Table& table : tables) Walk(table);
  // Comes after the last table, since some rows send to this registration, and before ReleaseKept,
  // which gives up the manager used for the call.
  CHECK_EQ(manager->UnadviseSink(listening), S_OK, "UnadviseSink");
  ReleaseKept();
  // The number of notifications is only printed, not checked.
  Note("%u slots walked, %u notifications", slotsWalked_, unsigned(sink_.Count()));
}

}  // namespace

// Runs the walk between two readings of the driver's counters. com is declared first and so
// destroyed last, after the device and everything that used COM.
int Walk(const std::vector<std::string>&) {
  Com com;
  Device device;
  CHECK(device.open(), "cannot open the driver's device");
  // CHECK only reports, so the condition is tested again to leave before the device is used.
  if (!device.open()) return 1;
  // The rejected counter may already hold earlier refusals, so the end of the walk is compared
  // with this reading and not with zero.
  const ZolDriverStatistics before = device.Statistics();
  device.SkipTrace();
  {
    // The inner scope destroys the Walker, with its sink and buffers, before the leak checks
    // below.
    Walker walker(device);
    walker.Run();
  }
  // Asks COM to unload the libraries that report no objects in use. Without this call the proxy
  // library could stay loaded even after its last release, and the next check would prove nothing.
  CoFreeUnusedLibraries();
  CHECK(!LibraryLoaded(), "zolproxy.dll still loaded: a proxy was left alive");
  const ZolProcessStatistics left = device.Process();
  CHECK_EQ(left.references, 0, "references left after the walk");
  CHECK_EQ(left.registrations, 0, "registrations left after the walk");
  // One connection is expected because device itself still holds its handle at this point; a
  // second would be one that a proxy did not close.
  CHECK_EQ(left.connections, 1, "handles left open after the walk (this client's own)");
  const ZolDriverStatistics after = device.Statistics();
  CHECK_EQ(after.rejected, before.rejected, "requests refused during the walk");
  return 0;
}

}  // namespace zolwin
