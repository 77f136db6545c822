// The every-slot walk: one proxy of every proxy class, reached as a client
// reaches them, and every slot of every interface called through its table
// with valid arguments, against the reference driver. What each slot must
// send is looked up in the protocol table by the slot's name in the header:
// its interface's request of that name, the callback manager's, or nothing
// (a slot the interface keeps but does not serve answers E_FAIL). The driver
// validates each request against the same table, so a wrong method number,
// size or handle shows up as a refusal or as a request of another name.
//
// One source for the host (the device trace) and for Wine (the kernel
// driver's trace): a harness supplies the manager, the requests and the
// failures.
#pragma once

#include <stdint.h>

#include <array>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <zolproxy.h>

#include "slot_lists.h"

namespace zoltest {

class EverySlotWalk {
 public:
  // A request of this process, by the protocol table's name.
  struct Sent {
    std::string name;
    bool refused;
    bool own;  // false for the worker's waits and the callback manager's counting
  };

  EverySlotWalk();
  virtual ~EverySlotWalk() = default;

  // Reaches the objects, walks every table and gives every reference back.
  void Run();
  unsigned slotsWalked() const { return slotsWalked_; }

 protected:
  virtual HRESULT CreateManager(REFIID iid, void** out) = 0;
  // The requests since the last call.
  virtual std::vector<Sent> Take() = 0;
  virtual void Fail(const std::string& what) = 0;
  virtual IPluginNotifySink* Client() = 0;

 private:
  // A slot's call, by the slot's name; `status` is what a slot that sends
  // must answer (any success unless given).
  struct Call {
    const char* slot;
    std::function<HRESULT(unsigned slot)> call;
    HRESULT status = kSucceeds;
  };
  using Calls = std::vector<Call>;
  static constexpr HRESULT kSucceeds = HRESULT(0x7FFFFFFF);
  static constexpr HRESULT kFails = HRESULT(0x8FFFFFFF);

  void Check(bool ok, const std::string& what) {
    if (!ok) Fail(what);
  }
  template <class I>
  I** Keep() {
    kept_.push_back(nullptr);
    return reinterpret_cast<I**>(&kept_.back());
  }
  template <class I, class F>
  I* Reach(const char* what, F get);
  template <class I>
  I* Query(IUnknown* from, REFIID iid, const char* what);
  void KeepEntries(HRESULT hr, const PluginListEntry* entries, size_t n);
  void ReleaseKept();
  PluginListEntry* Entries();
  std::vector<std::string> Own(bool* refused);

  Calls AdvisePair(const void* object);
  Calls ManagerCalls(IPluginManager* m);
  Calls Manager2Calls(IPluginManager2* m);
  Calls EngineCalls(IPluginEngine* e);
  Calls PluginCalls(IPlugin* p);
  Calls Plugin2Calls(IPlugin2* p);
  Calls PortCalls(IPluginPort* o);
  Calls Port2Calls(IPluginPort2* o);
  Calls ContainerCalls(IPluginContainer* c);
  Calls Container2Calls(IPluginContainer2* c);
  Calls ParameterSetCalls(IPluginParameterSet* s);
  void Walk(const SlotList& list, const Calls& calls);

  unsigned slotsWalked_ = 0;
  std::deque<IUnknown*> kept_;  // stable addresses while it grows
  std::deque<std::array<PluginListEntry, 4>> lists_;
  std::deque<uint32_t> cookies_;
  uint32_t listening_ = 0;  // the cookie of the walk's own advise on the manager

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
  uint8_t data[4] = {1, 2, 3, 4};
  uint8_t data2[4] = {5, 6, 7, 8};
};

}  // namespace zoltest
