#include "every_slot_walk.h"

#include <string.h>

#include <string_view>

#include "call_slot.h"
#include "engine/engine.h"

namespace zoltest {

namespace {

using zolproto::HeaderRule;
using zolproto::Interface;
using zolproto::Method;

// Slots the library serves by asking the callback manager.
struct Forwarded {
  const char* slot;
  const char* request;
};
constexpr Forwarded kForwarded[] = {{"AdviseSink", "Register"}, {"UnadviseSink", "Unregister"}};

// The request a slot must send, by the protocol table's name; empty for none.
std::string Expected(const SlotList& list, unsigned slot) {
  if (const Method* m = list.Row(slot)) return std::string(list.name) + "." + m->name;
  const std::string_view name = list.slots[slot];
  for (const Interface& i : zolproto::rows::kInterfaces) {
    if (i.rule != HeaderRule::kCallbackManager) continue;
    for (const Forwarded& f : kForwarded)
      if (i.bit == zolproto::kBitCallback && name == f.slot) return std::string(i.name) + "." + f.request;
    for (const Method& m : zolproto::rows::kMethods)
      if ((m.interfaces & i.bit) && name == m.name) return std::string(i.name) + "." + m.name;
  }
  return "";
}

std::string HexWord(HRESULT hr) {
  char text[16];
  snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(uint32_t(hr)));
  return text;
}

IUnknown* Unknown(IUnknown* p) { return p; }

// Entries a list operation filled, up to its cursor (none for a cursor outside the list).
size_t Filled(const PluginListEntry* list, const PluginListEntry* cursor) {
  return cursor >= list && cursor <= list + 4 ? size_t(cursor - list) : 0;
}

constexpr uint8_t kAll[8] = {'A', 'L', 'L', ' ', 0, 0, 0, 0};  // IFF chunk: every plug-in

}  // namespace

EverySlotWalk::EverySlotWalk() {
  const zoldrv::Population& p = zoldrv::DefaultPopulation();
  memcpy(&filterSelector, p.plugins[1].classId, sizeof filterSelector);
  uint8_t id[16];
  zoldrv::PortId(p, 1, 0, id);  // the filter's first input, a child of the rack
  memcpy(&childInputId, id, sizeof id);
  zoldrv::PortId(p, 0, 0, id);  // the tone generator's first output (it has no inputs)
  memcpy(&childOutputId, id, sizeof id);
}

template <class I, class F>
I* EverySlotWalk::Reach(const char* what, F get) {
  I** out = Keep<I>();
  const HRESULT hr = get(out);
  Check(hr == S_OK && *out, std::string("reaching ") + what + ": " + HexWord(hr));
  return *out;
}

template <class I>
I* EverySlotWalk::Query(IUnknown* from, REFIID iid, const char* what) {
  return Reach<I>(what, [&](I** out) { return from->QueryInterface(iid, reinterpret_cast<void**>(out)); });
}

void EverySlotWalk::KeepEntries(HRESULT hr, const PluginListEntry* entries, size_t n) {
  // After a failure some entries may still hold handles rather than pointers.
  if (FAILED(hr)) return;
  for (size_t i = 0; i < n; ++i)
    if (entries[i].plugin) *Keep<IUnknown>() = reinterpret_cast<IUnknown*>(uintptr_t(entries[i].plugin));
}

void EverySlotWalk::ReleaseKept() {
  while (!kept_.empty()) {
    if (IUnknown* p = kept_.back()) p->Release();
    kept_.pop_back();
  }
}

PluginListEntry* EverySlotWalk::Entries() {
  lists_.emplace_back();
  return lists_.back().data();
}

std::vector<std::string> EverySlotWalk::Own(bool* refused) {
  std::vector<std::string> own;
  *refused = false;
  for (const Sent& s : Take()) {
    if (s.refused) {
      *refused = true;
      Fail("refused: " + s.name);
    }
    if (s.own) own.push_back(s.name);
  }
  return own;
}

// The notification pair: the advise's cookie goes to the unadvise.
EverySlotWalk::Calls EverySlotWalk::AdvisePair(const void* object) {
  cookies_.push_back(0);
  uint32_t* cookie = &cookies_.back();
  IPluginNotifySink* client = Client();
  return {{"AdviseSink", [=](unsigned s) { return CallSlot(object, s, client, 3u, cookie); }, S_OK},
          {"UnadviseSink", [=](unsigned s) { return CallSlot(object, s, *cookie); }, S_OK}};
}

EverySlotWalk::Calls EverySlotWalk::ManagerCalls(IPluginManager* m) {
  const uint8_t* chunk = kAll;
  Calls calls = {
      {"GetEngineBlock", [=, this](unsigned s) { return CallSlot(m, s, 0u, &managerBlock, Keep<IPluginEngine>()); }},
      {"GetPluginByValue", [=, this](unsigned s) { return CallSlot(m, s, 1u, Keep<IPlugin>()); }},
      {"ExchangePluginRecord", [=, this](unsigned s) { return CallSlot(m, s, 0u, &four, &pluginBlock); }},
      {"GetPluginBySelector",
       [=, this](unsigned s) { return CallSlot(m, s, filterSelector, 0u, Unknown(tone), Keep<IPlugin>()); }},
      {"SendObjectA", [=, this](unsigned s) { return CallSlot(m, s, Unknown(tone)); }},
      {"SendObjectB", [=, this](unsigned s) { return CallSlot(m, s, Unknown(tone)); }},
      {"ExchangeDataWithObject",
       [=, this](unsigned s) { return CallSlot(m, s, Unknown(tone), 4u, static_cast<void*>(data), &value, &value2); }},
      {"ListPluginsBySelector",
       [=, this](unsigned s) {
         PluginListEntry* list = Entries();
         HRESULT hr = CallSlot(m, s, filterSelector, 0u, Unknown(tone), static_cast<const void*>(chunk),
                               Keep<IPlugin>(), 4u, list);
         KeepEntries(hr, list, 4);
         return hr;
       }},
      {"ExchangeRecordA", [=, this](unsigned s) { return CallSlot(m, s, filterSelector, 0u, &record); }},
      {"ExchangeData", [=, this](unsigned s) { return CallSlot(m, s, filterSelector, 4u, static_cast<void*>(data)); }},
      {"SendSelectorPair", [=, this](unsigned s) { return CallSlot(m, s, filterSelector, 0u, filterSelector); }},
      {"ExchangeRecordB", [=, this](unsigned s) { return CallSlot(m, s, filterSelector, 0u, &record); }},
      {"GetObjectValue", [=, this](unsigned s) { return CallSlot(m, s, Unknown(tone), &value); }},
  };
  for (Call& c : AdvisePair(m)) calls.push_back(c);
  return calls;
}

EverySlotWalk::Calls EverySlotWalk::Manager2Calls(IPluginManager2* m) {
  const uint8_t* chunk = kAll;
  const void* bytes = data;
  Calls calls = ManagerCalls(m);
  Calls own = {
      {"SendObjectC", [=, this](unsigned s) { return CallSlot(m, s, Unknown(tone)); }},
      {"SendObjectD", [=, this](unsigned s) { return CallSlot(m, s, Unknown(tone)); }},
      {"GetPluginWithData",
       [=, this](unsigned s) { return CallSlot(m, s, filterSelector, Keep<IPlugin>(), Unknown(tone), 4u, bytes); }},
      {"SendSelectorObjectValue", [=, this](unsigned s) { return CallSlot(m, s, filterSelector, Unknown(tone), 0u); }},
      {"GetPluginWithValueAndData",
       [=, this](unsigned s) { return CallSlot(m, s, filterSelector, 0u, Keep<IPlugin>(), Unknown(tone), 4u, bytes); }},
      {"ListPluginsWithEntries",
       [=, this](unsigned s) {
         PluginListEntry* list = Entries();
         HRESULT hr = CallSlot(m, s, filterSelector, 0u, Unknown(tone), static_cast<const void*>(chunk),
                               Keep<IPlugin>(), 4u, list, 4u, bytes);
         KeepEntries(hr, list, 4);
         return hr;
       }},
      {"ExchangeDataPair",
       [=, this](unsigned s) {
         return CallSlot(m, s, filterSelector, 4u, bytes, filterSelector, 4u, static_cast<void*>(data2));
       }},
      {"SendValue", [=](unsigned s) { return CallSlot(m, s, 7u); }},
      {"SignalA", [=](unsigned s) { return CallSlot(m, s); }},
      {"GetPluginByValueAndObject",
       [=, this](unsigned s) { return CallSlot(m, s, 1u, Unknown(tone), Keep<IPlugin>()); }},
      {"ExchangePluginRecordForObject",
       [=, this](unsigned s) { return CallSlot(m, s, 0u, Unknown(tone), &four, &pluginBlock, 4u, bytes); }},
      {"ExchangePluginRecordWithData",
       [=, this](unsigned s) { return CallSlot(m, s, 0u, &four, &pluginBlock, 4u, bytes); }},
      {"ExchangeSixteenWordsBySelector",
       [=, this](unsigned s) { return CallSlot(m, s, filterSelector, 0u, &sixteen); }},
      {"ExchangeFourWordsBySelector", [=, this](unsigned s) { return CallSlot(m, s, filterSelector, 0u, 0u, &four); }},
      {"GetPlugin2WithBytesForObject",
       [=, this](unsigned s) { return CallSlot(m, s, 1u, 4u, bytes, Unknown(tone), Keep<IPlugin2>(), 0u); }},
      {"ExchangeValueWithBytesForObject",
       [=, this](unsigned s) { return CallSlot(m, s, 4u, bytes, Unknown(tone), &value, 0u); }},
      {"SendValueToRegistration",
       [=, this](unsigned s) { return CallSlot(m, s, listening_, 0u, 4u, 9u, 0u, Unknown(tone)); }},
      {"SignalB", [=](unsigned s) { return CallSlot(m, s); }},
  };
  calls.insert(calls.end(), own.begin(), own.end());
  return calls;
}

EverySlotWalk::Calls EverySlotWalk::EngineCalls(IPluginEngine* e) {
  return {
      {"SendValue", [=](unsigned s) { return CallSlot(e, s, 1u); }},
      {"ExchangeData", [=, this](unsigned s) { return CallSlot(e, s, filterSelector, 4u, static_cast<void*>(data)); }},
      {"Start", [=](unsigned s) { return CallSlot(e, s); }, S_OK},
      {"Stop", [=](unsigned s) { return CallSlot(e, s); }, S_OK},
  };
}

// IPlugin2 inherits these calls; its slot 3 must then send nothing.
EverySlotWalk::Calls EverySlotWalk::PluginCalls(IPlugin* p) {
  const uint8_t* chunk = kAll;
  Calls calls = {
      {"SendObjectPair", [=, this](unsigned s) { return CallSlot(p, s, Unknown(tone), Unknown(rack)); }},
      {"ExchangePluginBlock", [=, this](unsigned s) { return CallSlot(p, s, &pluginBlock); }},
      {"ExchangeData", [=, this](unsigned s) { return CallSlot(p, s, filterSelector, 4u, static_cast<void*>(data)); }},
      {"ExchangeValue", [=, this](unsigned s) { return CallSlot(p, s, &value); }},
      {"GetEngine", [=, this](unsigned s) { return CallSlot(p, s, Keep<IPluginEngine>()); }},
      {"SendObjectA", [=, this](unsigned s) { return CallSlot(p, s, Unknown(tone)); }},
      {"SendObjectB", [=, this](unsigned s) { return CallSlot(p, s, Unknown(tone)); }},
      {"SignalA", [=](unsigned s) { return CallSlot(p, s); }},
      {"SignalB", [=](unsigned s) { return CallSlot(p, s); }},
      {"SignalC", [=](unsigned s) { return CallSlot(p, s); }},
      {"GetPortA", [=, this](unsigned s) { return CallSlot(p, s, 1u, Keep<IPluginPort>()); }},
      {"GetPortB", [=, this](unsigned s) { return CallSlot(p, s, 1u, Keep<IPluginPort>()); }},
      {"ExchangeFourWords", [=, this](unsigned s) { return CallSlot(p, s, &four); }},
      {"Reserved", [=](unsigned s) { return CallSlot(p, s, 0u, 0u, 0u, 0u); }},
      {"ListPlugins",
       [=, this](unsigned s) {
         PluginListEntry *list = Entries(), *cursor = list;
         uint32_t count = 4;
         HRESULT hr = CallSlot(p, s, static_cast<const void*>(chunk), &count, &cursor);
         KeepEntries(hr, list, Filled(list, cursor));
         return hr;
       }},
  };
  for (Call& c : AdvisePair(p)) calls.push_back(c);
  return calls;
}

EverySlotWalk::Calls EverySlotWalk::Plugin2Calls(IPlugin2* p) {
  const uint8_t* chunk = kAll;
  const void* bytes = data;
  Calls calls = PluginCalls(p);
  Calls own = {
      {"SendBytes", [=](unsigned s) { return CallSlot(p, s, 4u, bytes); }},
      {"ExchangeValueB", [=, this](unsigned s) { return CallSlot(p, s, &value); }},
      {"ExchangeSixteenWords", [=, this](unsigned s) { return CallSlot(p, s, 0u, &sixteen); }},
      {"ExchangeFourWordsAt", [=, this](unsigned s) { return CallSlot(p, s, 0u, 0u, &four); }},
      {"SendObjectC", [=, this](unsigned s) { return CallSlot(p, s, Unknown(tone)); }},
      {"SignalD", [=](unsigned s) { return CallSlot(p, s); }},
      {"ListPluginsWithData",
       [=, this](unsigned s) {
         PluginListEntry *list = Entries(), *cursor = list;
         uint32_t count = 4;
         HRESULT hr = CallSlot(p, s, static_cast<const void*>(chunk), &count, &cursor, 4u, bytes);
         KeepEntries(hr, list, Filled(list, cursor));
         return hr;
       }},
      {"SendValueA", [=](unsigned s) { return CallSlot(p, s, 1u); }},
      {"SignalE", [=](unsigned s) { return CallSlot(p, s); }},
      {"ExchangeDataB", [=, this](unsigned s) { return CallSlot(p, s, filterSelector, 4u, static_cast<void*>(data)); }},
      {"SendObjectD", [=, this](unsigned s) { return CallSlot(p, s, Unknown(tone)); }},
      {"SendWordPair", [=, this](unsigned s) { return CallSlot(p, s, static_cast<const WordPair*>(&pair)); }},
      {"SendToRegistration", [=, this](unsigned s) { return CallSlot(p, s, listening_, 5u); }},
      {"SendValueB", [=](unsigned s) { return CallSlot(p, s, 1u); }},
      {"ExchangeValueC", [=, this](unsigned s) { return CallSlot(p, s, &value); }},
      {"SendBytesWithValue", [=](unsigned s) { return CallSlot(p, s, 4u, bytes, 1u); }},
      {"SendValueC", [=](unsigned s) { return CallSlot(p, s, 1u); }},
      {"SendValueD", [=](unsigned s) { return CallSlot(p, s, 1u); }},
      {"SignalF", [=](unsigned s) { return CallSlot(p, s); }},
      {"SendValueE", [=](unsigned s) { return CallSlot(p, s, 1u); }},
  };
  calls.insert(calls.end(), own.begin(), own.end());
  return calls;
}

EverySlotWalk::Calls EverySlotWalk::PortCalls(IPluginPort* o) {
  Calls calls = {
      {"GetPlugin", [=, this](unsigned s) { return CallSlot(o, s, Keep<IPlugin>()); }},
      {"ExchangeSixWords", [=, this](unsigned s) { return CallSlot(o, s, &six); }},
      {"ExchangeData", [=, this](unsigned s) { return CallSlot(o, s, filterSelector, 4u, static_cast<void*>(data)); }},
      {"ExchangeValue", [=, this](unsigned s) { return CallSlot(o, s, &value); }},
      {"SendPort", [=, this](unsigned s) { return CallSlot(o, s, peer); }},
      {"SendObjectA", [=, this](unsigned s) { return CallSlot(o, s, Unknown(tone)); }},
      {"SendObjectB", [=, this](unsigned s) { return CallSlot(o, s, Unknown(tone)); }},
      {"GetPortByIndex", [=, this](unsigned s) { return CallSlot(o, s, 3u, Keep<IPluginPort>()); }},
  };
  for (Call& c : AdvisePair(o)) calls.push_back(c);
  return calls;
}

EverySlotWalk::Calls EverySlotWalk::Port2Calls(IPluginPort2* o) {
  const void* bytes = data;
  Calls calls = PortCalls(o);
  Calls own = {
      {"SendData", [=, this](unsigned s) { return CallSlot(o, s, filterSelector, 4u, bytes); }},
      {"GetEngine", [=, this](unsigned s) { return CallSlot(o, s, Keep<IPluginEngine>()); }},
      {"SendWordPairA", [=, this](unsigned s) { return CallSlot(o, s, static_cast<const WordPair*>(&pair)); }},
      {"SendWordPairB", [=, this](unsigned s) { return CallSlot(o, s, static_cast<const WordPair*>(&pair)); }},
      {"SendValue", [=](unsigned s) { return CallSlot(o, s, 1u); }},
      {"ExchangeValueB", [=, this](unsigned s) { return CallSlot(o, s, &value); }},
      {"Reserved", [=](unsigned s) { return CallSlot(o, s, 0u, 0u); }},
  };
  calls.insert(calls.end(), own.begin(), own.end());
  return calls;
}

// IPluginContainer2 inherits these calls; its slot 3 must then send nothing.
EverySlotWalk::Calls EverySlotWalk::ContainerCalls(IPluginContainer* c) {
  const uint8_t* chunk = kAll;
  Calls calls = {
      {"SendObjectPair", [=, this](unsigned s) { return CallSlot(c, s, Unknown(tone), Unknown(filter)); }},
      {"ExchangePluginBlock", [=, this](unsigned s) { return CallSlot(c, s, &pluginBlock); }},
      {"ExchangeData", [=, this](unsigned s) { return CallSlot(c, s, filterSelector, 4u, static_cast<void*>(data)); }},
      {"ExchangeValue", [=, this](unsigned s) { return CallSlot(c, s, &value); }},
      {"GetEngine", [=, this](unsigned s) { return CallSlot(c, s, Keep<IPluginEngine>()); }},
      {"SendObjectA", [=, this](unsigned s) { return CallSlot(c, s, Unknown(tone)); }},
      {"SendObjectB", [=, this](unsigned s) { return CallSlot(c, s, Unknown(tone)); }},
      {"SignalA", [=](unsigned s) { return CallSlot(c, s); }},
      {"SignalB", [=](unsigned s) { return CallSlot(c, s); }},
      {"SignalC", [=](unsigned s) { return CallSlot(c, s); }},
      {"GetPortA", [=, this](unsigned s) { return CallSlot(c, s, 1u, Keep<IPluginPort>()); }},
      {"GetPortB", [=, this](unsigned s) { return CallSlot(c, s, 1u, Keep<IPluginPort>()); }},
      {"ExchangeFourWords", [=, this](unsigned s) { return CallSlot(c, s, &four); }},
      {"Reserved", [=](unsigned s) { return CallSlot(c, s, 0u, 0u, 0u, 0u); }},
      // The container form carries the address of the client's cursor, which
      // the driver cannot read: it answers E_NOTIMPL, cursor 0 and no entries.
      // The library may pass the status on or refuse the cursor; either way
      // nothing may land in the list.
      {"ListPlugins",
       [=, this](unsigned s) {
         PluginListEntry *list = Entries(), *cursor = list;
         uint32_t count = 4;
         HRESULT hr = CallSlot(c, s, static_cast<const void*>(chunk), &count, &cursor);
         Check(list[0].plugin == 0, "container ListPlugins: an entry landed in the list");
         return hr;
       },
       kFails},
      {"SendObjectE", [=, this](unsigned s) { return CallSlot(c, s, Unknown(tone)); }},
      {"SendObjectF", [=, this](unsigned s) { return CallSlot(c, s, Unknown(tone)); }},
      {"GetPluginByIndex", [=, this](unsigned s) { return CallSlot(c, s, 1u, Keep<IPlugin>()); }},
      {"GetPortByIdA", [=, this](unsigned s) { return CallSlot(c, s, childInputId, Keep<IPluginPort>()); }},
      {"GetPortByIdB", [=, this](unsigned s) { return CallSlot(c, s, childOutputId, Keep<IPluginPort>()); }},
      {"SendObjectG", [=, this](unsigned s) { return CallSlot(c, s, Unknown(tone)); }},
      {"GetPortC", [=, this](unsigned s) { return CallSlot(c, s, 3u, Keep<IPluginPort>()); }},
  };
  for (Call& call : AdvisePair(c)) calls.push_back(call);
  return calls;
}

EverySlotWalk::Calls EverySlotWalk::Container2Calls(IPluginContainer2* c) {
  const void* bytes = data;
  Calls calls = ContainerCalls(c);
  Calls own = {
      {"GetPlugin2WithBytes", [=, this](unsigned s) { return CallSlot(c, s, 1u, 4u, bytes, Keep<IPlugin2>(), 0u); }},
      {"ExchangeValueWithBytes", [=, this](unsigned s) { return CallSlot(c, s, 4u, bytes, &value, 0u); }},
      {"SendBlockToRegistration", [=, this](unsigned s) { return CallSlot(c, s, listening_, 0u, 4u, bytes, 0u); }},
      {"SendBytesWithValue", [=](unsigned s) { return CallSlot(c, s, 4u, bytes, 1u); }},
  };
  calls.insert(calls.end(), own.begin(), own.end());
  return calls;
}

EverySlotWalk::Calls EverySlotWalk::ParameterSetCalls(IPluginParameterSet* s) {
  Calls calls = {
      {"ExchangeFourWords", [=, this](unsigned n) { return CallSlot(s, n, &four); }},
      {"ExchangeData", [=, this](unsigned n) { return CallSlot(s, n, filterSelector, 4u, static_cast<void*>(data)); }},
      {"ExchangeWordPairAt", [=, this](unsigned n) { return CallSlot(s, n, 0u, &pair); }},
      {"ExchangeDataAt",
       [=, this](unsigned n) { return CallSlot(s, n, 1u, filterSelector, 4u, static_cast<void*>(data)); }},
      {"ExchangeSixWordsAt", [=, this](unsigned n) { return CallSlot(s, n, 2u, &six); }},
      {"SendSixWordsAt", [=, this](unsigned n) { return CallSlot(s, n, 0u, static_cast<const SixWordBlock*>(&six)); }},
      {"ExchangeValueAtA", [=, this](unsigned n) { return CallSlot(s, n, 0u, &value); }},
      {"ExchangeFourWordsAtA", [=, this](unsigned n) { return CallSlot(s, n, 0u, &four); }},
      {"ExchangeFourWordsAtB", [=, this](unsigned n) { return CallSlot(s, n, 1u, &four); }},
      {"ExchangeFourWordsAtC", [=, this](unsigned n) { return CallSlot(s, n, 2u, &four); }},
      {"ExchangeValueAtB", [=, this](unsigned n) { return CallSlot(s, n, 1u, &value); }},
      {"ExchangeValueAtC", [=, this](unsigned n) { return CallSlot(s, n, 2u, &value); }},
      {"SendValueAt", [=](unsigned n) { return CallSlot(s, n, 0u, 1u); }},
      {"ExchangeThirteenWordsAtA", [=, this](unsigned n) { return CallSlot(s, n, 0u, &thirteen); }},
      {"ExchangeThirteenWordsAtB", [=, this](unsigned n) { return CallSlot(s, n, 1u, 1u, &thirteen); }},
  };
  for (Call& c : AdvisePair(s)) calls.push_back(c);
  return calls;
}

// Calls every slot of a table once, checking what each one sent.
void EverySlotWalk::Walk(const SlotList& list, const Calls& calls) {
  std::vector<bool> seen(list.count(), false);
  for (const Call& c : calls) {
    const int slot = list.SlotOf(c.slot);
    const std::string where = std::string(list.name) + " slot " + std::to_string(slot) + " " + c.slot;
    if (slot < 3 || seen[unsigned(slot)]) {
      Fail(where + ": not a slot of the interface, or walked twice");
      continue;
    }
    seen[unsigned(slot)] = true;
    bool refused = false;
    Own(&refused);
    const HRESULT hr = c.call(unsigned(slot));
    const std::vector<std::string> own = Own(&refused);
    ++slotsWalked_;
    Check(!refused, where + ": the driver refused a request");
    const std::string expected = Expected(list, unsigned(slot));
    if (expected.empty()) {
      Check(hr == E_FAIL, where + ": " + HexWord(hr) + ", expected E_FAIL");
      Check(own.empty(), where + ": sent " + (own.empty() ? "" : own[0]) + " for a slot that sends nothing");
      continue;
    }
    if (c.status == kSucceeds)
      Check(SUCCEEDED(hr), where + ": " + HexWord(hr));
    else if (c.status == kFails)
      Check(FAILED(hr), where + ": " + HexWord(hr));
    else
      Check(hr == c.status, where + ": " + HexWord(hr) + ", expected " + HexWord(c.status));
    std::string sent;
    for (const std::string& name : own) sent += (sent.empty() ? "" : ", ") + name;
    Check(own.size() == 1 && own[0] == expected, where + ": sent [" + sent + "], expected " + expected);
  }
  for (unsigned slot = 3; slot < list.count(); ++slot)
    Check(seen[slot],
          std::string(list.name) + " slot " + std::to_string(slot) + " " + list.slots[slot] + " is not walked");
}

void EverySlotWalk::Run() {
  auto manager = Reach<IPluginManager>("manager", [&](IPluginManager** out) {
    return CreateManager(IID_IPluginManager, reinterpret_cast<void**>(out));
  });
  auto manager2 = Reach<IPluginManager2>("manager2", [&](IPluginManager2** out) {
    return CreateManager(IID_IPluginManager2, reinterpret_cast<void**>(out));
  });
  if (!manager || !manager2) return ReleaseKept();
  // The walk listens on the manager first, so that the worker runs before
  // it and every AdviseSink sends only its registration.
  Check(manager->AdviseSink(Client(), 1, &listening_) == S_OK, "AdviseSink of the walk's own");

  auto plugin = [&](uint32_t n) {
    return Reach<IPlugin>("plug-in", [&](IPlugin** out) { return manager->GetPluginByValue(n, out); });
  };
  tone = plugin(0);
  filter = plugin(1);
  rack = plugin(2);
  auto engine =
      filter ? Reach<IPluginEngine>("engine", [&](IPluginEngine** out) { return filter->GetEngine(out); }) : nullptr;
  auto port =
      filter ? Reach<IPluginPort>("port", [&](IPluginPort** out) { return filter->GetPortB(0, out); }) : nullptr;
  peer = rack ? Reach<IPluginPort>("peer", [&](IPluginPort** out) { return rack->GetPortA(0, out); }) : nullptr;
  if (tone && filter && rack && engine && port && peer) {
    auto filter2 = Query<IPlugin2>(filter, IID_IPlugin2, "IPlugin2");
    auto port2 = Query<IPluginPort2>(port, IID_IPluginPort2, "IPluginPort2");
    auto container = Query<IPluginContainer>(rack, IID_IPluginContainer, "IPluginContainer");
    auto container2 = Query<IPluginContainer2>(rack, IID_IPluginContainer2, "IPluginContainer2");
    auto parameters = Query<IPluginParameterSet>(filter, IID_IPluginParameterSet, "IPluginParameterSet");
    bool refused = false;
    Own(&refused);
    Check(!refused, "refused while reaching the objects");
    if (filter2 && port2 && container && container2 && parameters) {
      Walk(lists::kManager, ManagerCalls(manager));
      Walk(lists::kManager2, Manager2Calls(manager2));
      Walk(lists::kEngine, EngineCalls(engine));
      Walk(lists::kPlugin, PluginCalls(filter));
      Walk(lists::kPlugin2, Plugin2Calls(filter2));
      Walk(lists::kPort, PortCalls(port));
      Walk(lists::kPort2, Port2Calls(port2));
      Walk(lists::kContainer, ContainerCalls(container));
      Walk(lists::kContainer2, Container2Calls(container2));
      Walk(lists::kParameterSet, ParameterSetCalls(parameters));
    }
  }
  Check(manager->UnadviseSink(listening_) == S_OK, "UnadviseSink of the walk's own");
  ReleaseKept();
}

}  // namespace zoltest
