// The library as COM clients of today use it, against the kernel driver:
// creation and calls from the multithreaded apartment, a proxy handed to a
// second single-threaded apartment by stream and by the global interface
// table, object identity, the smart pointers of WRL and comdef.h, and a C
// client with the call macros. Each scenario ends with every driver
// reference back.
#include <comdef.h>
#include <wrl/client.h>

#include "harness.h"

_COM_SMARTPTR_TYPEDEF(IPluginManager, __uuidof(IPluginManager));
_COM_SMARTPTR_TYPEDEF(IPluginManager2, __uuidof(IPluginManager2));

extern "C" int CComClient(void);  // c_client.c

namespace zolwin {

namespace {

template <class I>
void Drop(I*& p) {
  if (p) p->Release();
  p = nullptr;
}

IUnknown* UnknownOf(IUnknown* object, const char* what) {
  IUnknown* unknown = nullptr;
  CHECK_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK, what);
  return unknown;
}

// Runs body on a new thread that is an apartment of the given model, while
// this thread keeps COM's messages flowing (it may be an apartment too).
template <class F>
void InApartment(DWORD model, F body) {
  struct Call {
    F* body;
    DWORD model;
    static DWORD WINAPI Run(void* p) {
      auto* c = static_cast<Call*>(p);
      HRESULT hr = CoInitializeEx(nullptr, c->model);
      CHECK(SUCCEEDED(hr), "CoInitializeEx on the new thread: 0x%08lX", (unsigned long)hr);
      (*c->body)();
      if (SUCCEEDED(hr)) CoUninitialize();
      return 0;
    }
  };
  Call call{&body, model};
  HANDLE thread = CreateThread(nullptr, 0, Call::Run, &call, 0, nullptr);
  DWORD index = 0;
  HRESULT hr = CoWaitForMultipleHandles(0, 30000, 1, &thread, &index);
  CHECK_EQ(hr, S_OK, "the apartment's thread ended in time");
  if (hr != S_OK) WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

// The references this process holds with the library loaded and no object of
// the client's: the module's own.
uint32_t ModuleReferences(Device& device) {
  IPluginManager* manager = nullptr;
  CHECK_EQ(CreateManager(IID_IPluginManager, reinterpret_cast<void**>(&manager)), S_OK, "CoCreateInstance");
  Drop(manager);
  return device.Process().references;
}

// Everything the client had is released: only the module's references are
// left (each proxy holds at least one) and the library would unload. A
// class object COM made in a host apartment for the MTA stays there (Wine
// keeps it), and keeps the library loaded: `hosted` says not to ask then.
void CheckAllBack(Device& device, uint32_t moduleReferences, bool hosted = false) {
  CHECK_EQ(device.Process().references, moduleReferences, "references after the client released everything");
  if (hosted) return;
  using CanUnloadNow = HRESULT(WINAPI*)();
  HMODULE library = GetModuleHandleA("zolproxy.dll");
  auto canUnload =
      library ? reinterpret_cast<CanUnloadNow>(reinterpret_cast<void*>(GetProcAddress(library, "DllCanUnloadNow")))
              : nullptr;
  CHECK(canUnload && canUnload() == S_OK, "DllCanUnloadNow: an object is still alive");
}

// Unloaded by COM, the library has given everything back.
void CheckUnloaded(Device& device) {
  CoFreeUnusedLibraries();
  CHECK(!LibraryLoaded(), "CoFreeUnusedLibraries left zolproxy.dll loaded");
  const ZolProcessStatistics left = device.Process();
  CHECK_EQ(left.references, 0, "references after the unload");
  CHECK_EQ(left.connections, 1, "handles open after the unload (this client's own)");
}

}  // namespace

// A thread of the multithreaded apartment creates the manager (COM makes it
// in a host apartment and hands it over), calls it, and shares the pointer
// with another thread of the apartment.
int Mta(const std::vector<std::string>&) {
  Device device;
  CHECK(device.open(), "the driver's device");
  HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CHECK_EQ(init, S_OK, "CoInitializeEx(COINIT_MULTITHREADED)");
  const uint32_t moduleReferences = ModuleReferences(device);
  const DWORD t0 = GetTickCount();
  IPluginManager* manager = nullptr;
  CHECK_EQ(CreateManager(IID_IPluginManager, reinterpret_cast<void**>(&manager)), S_OK,
           "CoCreateInstance(IPluginManager) from the MTA");
  Note("created from the MTA in %lu ms", (unsigned long)(GetTickCount() - t0));
  if (!manager) return 1;
  IPlugin* plugin = nullptr;
  IPluginPort* port = nullptr;
  CHECK_EQ(manager->GetPluginByValue(0, &plugin), S_OK, "GetPluginByValue(0) from the MTA");
  if (plugin) CHECK_EQ(plugin->GetPortB(0, &port), S_OK, "GetPortB(0) from the MTA");

  // The proxy itself, not a COM proxy of it: any thread calls it directly.
  IUnknown* agile = nullptr;
  CHECK_EQ(manager->QueryInterface(IID_IAgileObject, reinterpret_cast<void**>(&agile)), S_OK,
           "QueryInterface(IAgileObject)");
  CHECK(agile == manager, "IAgileObject answered another pointer");
  Drop(agile);
  IPlugin* fromOther = nullptr;
  InApartment(COINIT_MULTITHREADED, [&] {
    CHECK_EQ(manager->GetPluginByValue(0, &fromOther), S_OK, "GetPluginByValue(0) from a second MTA thread");
  });
  CHECK(fromOther == plugin, "the second thread got another proxy for the same plug-in");
  Drop(fromOther);

  // Creation for IUnknown, and identity, from the MTA.
  IUnknown* created = nullptr;
  CHECK_EQ(CreateManager(IID_IUnknown, reinterpret_cast<void**>(&created)), S_OK,
           "CoCreateInstance(IUnknown) from the MTA");
  IUnknown* identity = UnknownOf(manager, "manager QueryInterface(IUnknown)");
  CHECK(created && created == identity, "CoCreateInstance(IUnknown) is not the manager's identity");
  Drop(created);
  Drop(identity);

  Drop(port);
  Drop(plugin);
  Drop(manager);
  CheckAllBack(device, moduleReferences, true);
  if (SUCCEEDED(init)) CoUninitialize();
  return 0;
}

// A proxy made in this apartment is called from a second one, handed over by
// stream and by the global interface table; it arrives as itself.
int Apartments(const std::vector<std::string>&) {
  Device device;
  CHECK(device.open(), "the driver's device");
  Com com;
  const uint32_t moduleReferences = ModuleReferences(device);

  IPluginManager* manager = nullptr;
  CHECK_EQ(CreateManager(IID_IPluginManager, reinterpret_cast<void**>(&manager)), S_OK, "CoCreateInstance");
  if (!manager) return 1;
  IPlugin* plugin = nullptr;
  CHECK_EQ(manager->GetPluginByValue(1, &plugin), S_OK, "GetPluginByValue(1)");
  if (!plugin) return 1;

  IStream* stream = nullptr;
  CHECK_EQ(CoMarshalInterThreadInterfaceInStream(IID_IPlugin, plugin, &stream), S_OK,
           "CoMarshalInterThreadInterfaceInStream(IPlugin)");
  InApartment(COINIT_APARTMENTTHREADED, [&] {
    IPlugin* there = nullptr;
    CHECK_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IPlugin, reinterpret_cast<void**>(&there)), S_OK,
             "CoGetInterfaceAndReleaseStream in the second STA");
    if (!there) return;
    CHECK(there == plugin, "the second STA got a COM proxy, not the proxy itself");
    IPluginPort* port = nullptr;
    CHECK_EQ(there->GetPortA(0, &port), S_OK, "GetPortA(0) in the second STA");
    Drop(port);
    Drop(there);
  });

  IGlobalInterfaceTable* table = nullptr;
  CHECK_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                            reinterpret_cast<void**>(&table)),
           S_OK, "the global interface table");
  if (!table) return 1;
  DWORD cookie = 0;
  CHECK_EQ(table->RegisterInterfaceInGlobal(manager, IID_IPluginManager, &cookie), S_OK,
           "RegisterInterfaceInGlobal(IPluginManager)");
  InApartment(COINIT_APARTMENTTHREADED, [&] {
    IPluginManager* there = nullptr;
    CHECK_EQ(table->GetInterfaceFromGlobal(cookie, IID_IPluginManager, reinterpret_cast<void**>(&there)), S_OK,
             "GetInterfaceFromGlobal in the second STA");
    if (!there) return;
    CHECK(there == manager, "the table gave the second STA a COM proxy");
    IPlugin* same = nullptr;
    CHECK_EQ(there->GetPluginByValue(1, &same), S_OK, "GetPluginByValue(1) in the second STA");
    CHECK(same == plugin, "another proxy for the same plug-in");
    Drop(same);
    Drop(there);
  });
  CHECK_EQ(table->RevokeInterfaceFromGlobal(cookie), S_OK, "RevokeInterfaceFromGlobal");
  Drop(table);

  Drop(plugin);
  Drop(manager);
  CheckAllBack(device, moduleReferences);
  CheckUnloaded(device);
  return 0;
}

// One IUnknown per driver object, whichever interface asks; another object
// answers another; the IUnknown leads back to the interfaces and travels as
// the object to the driver.
int Identity(const std::vector<std::string>&) {
  Device device;
  CHECK(device.open(), "the driver's device");
  Com com;
  const uint32_t moduleReferences = ModuleReferences(device);

  IPluginManager* manager = nullptr;
  IPluginManager2* manager2 = nullptr;
  IUnknown* created = nullptr;
  CHECK_EQ(CreateManager(IID_IPluginManager, reinterpret_cast<void**>(&manager)), S_OK, "CoCreateInstance");
  CHECK_EQ(CreateManager(IID_IPluginManager2, reinterpret_cast<void**>(&manager2)), S_OK,
           "CoCreateInstance(IPluginManager2)");
  CHECK_EQ(CreateManager(IID_IUnknown, reinterpret_cast<void**>(&created)), S_OK, "CoCreateInstance(IUnknown)");
  if (!manager || !manager2 || !created) return 1;
  CHECK(static_cast<void*>(manager) != static_cast<void*>(manager2), "one proxy for two interfaces");
  IUnknown* m1 = UnknownOf(manager, "IPluginManager QueryInterface(IUnknown)");
  IUnknown* m2 = UnknownOf(manager2, "IPluginManager2 QueryInterface(IUnknown)");
  CHECK(m1 && m1 == m2 && m1 == created, "the manager has more than one identity");

  IPlugin* tone = nullptr;
  IPlugin* filter = nullptr;
  IPlugin2* tone2 = nullptr;
  CHECK_EQ(manager->GetPluginByValue(0, &tone), S_OK, "GetPluginByValue(0)");
  CHECK_EQ(manager->GetPluginByValue(1, &filter), S_OK, "GetPluginByValue(1)");
  if (!tone || !filter) return 1;
  CHECK_EQ(tone->QueryInterface(IID_IPlugin2, reinterpret_cast<void**>(&tone2)), S_OK, "QueryInterface(IPlugin2)");
  if (!tone2) return 1;
  IUnknown* t1 = UnknownOf(tone, "IPlugin QueryInterface(IUnknown)");
  IUnknown* t2 = UnknownOf(tone2, "IPlugin2 QueryInterface(IUnknown)");
  IUnknown* f1 = UnknownOf(filter, "another plug-in's QueryInterface(IUnknown)");
  CHECK(t1 && t1 == t2, "IPlugin and IPlugin2 of one plug-in answer two identities");
  CHECK(f1 && f1 != t1 && t1 != m1, "two objects share an identity");

  // Back from the identity to an interface: the one proxy of that interface.
  IPlugin* back = nullptr;
  CHECK_EQ(t1->QueryInterface(IID_IPlugin, reinterpret_cast<void**>(&back)), S_OK, "IUnknown QueryInterface(IPlugin)");
  CHECK(back == tone, "the identity led to another IPlugin proxy");
  Drop(back);
  // As an object argument it names the driver object.
  uint32_t value = 0;
  CHECK_EQ(manager->GetObjectValue(f1, &value), S_OK, "GetObjectValue(an identity)");
  CHECK_EQ(value, 1, "GetObjectValue of plug-in 1's identity");

  // Answered here without the driver: IMarshal (the free-threaded marshaler, part of the object) and IAgileObject.
  device.SkipTrace();
  IMarshal* marshal = nullptr;
  IUnknown* agile = nullptr;
  CHECK_EQ(tone->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&marshal)), S_OK, "QueryInterface(IMarshal)");
  CHECK_EQ(tone->QueryInterface(IID_IAgileObject, reinterpret_cast<void**>(&agile)), S_OK,
           "QueryInterface(IAgileObject)");
  for (const ZolTraceRecord& r : device.Trace())
    CHECK(r.process != GetCurrentProcessId() || r.method != 0 || r.interfaceCode != 0xC3,
          "a QueryInterface went to the driver for IMarshal or IAgileObject");
  if (marshal) {
    CLSID unmarshaller{};
    CHECK_EQ(marshal->GetUnmarshalClass(IID_IPlugin, tone, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL, &unmarshaller),
             S_OK, "IMarshal GetUnmarshalClass");
    // Spelled out: mingw-w64's libuuid carries another value under this name.
    const CLSID freeThreaded = {0x0000033A, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    CHECK(IsEqualCLSID(unmarshaller, freeThreaded), "not the free-threaded marshaler: {%08lX-...}",
          (unsigned long)unmarshaller.Data1);
    IUnknown* viaMarshal = UnknownOf(marshal, "IMarshal QueryInterface(IUnknown)");
    CHECK(viaMarshal == t1, "the marshaler answers another identity");
    Drop(viaMarshal);
  }
  CHECK(agile == tone, "IAgileObject answered another pointer");
  Drop(agile);
  Drop(marshal);

  for (IUnknown** p : {&t1, &t2, &f1, &m1, &m2, &created}) Drop(*p);
  Drop(tone2);
  Drop(filter);
  Drop(tone);
  Drop(manager2);
  Drop(manager);
  CheckAllBack(device, moduleReferences);
  CheckUnloaded(device);
  return 0;
}

// WRL's ComPtr with IID_PPV_ARGS and As, and comdef.h's _com_ptr_t, whose
// equality compares identities.
int SmartPointers(const std::vector<std::string>&) {
  Device device;
  CHECK(device.open(), "the driver's device");
  Com com;
  const uint32_t moduleReferences = ModuleReferences(device);
  {
    Microsoft::WRL::ComPtr<IPluginManager> manager;
    CHECK_EQ(CoCreateInstance(CLSID_PluginManager, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&manager)), S_OK,
             "CoCreateInstance(IID_PPV_ARGS(ComPtr<IPluginManager>))");
    Microsoft::WRL::ComPtr<IPluginManager2> manager2;
    CHECK_EQ(manager.As(&manager2), S_OK, "ComPtr As<IPluginManager2>");
    Microsoft::WRL::ComPtr<IUnknown> u1, u2;
    CHECK_EQ(manager.As(&u1), S_OK, "ComPtr As<IUnknown>");
    CHECK_EQ(manager2.As(&u2), S_OK, "ComPtr As<IUnknown>");
    CHECK(u1 && u1 == u2, "ComPtr: the two interfaces of the manager answer two identities");
    Microsoft::WRL::ComPtr<IPlugin> plugin;
    if (manager) CHECK_EQ(manager->GetPluginByValue(0, plugin.GetAddressOf()), S_OK, "GetPluginByValue into a ComPtr");
    Microsoft::WRL::ComPtr<IPlugin2> plugin2;
    CHECK_EQ(plugin.As(&plugin2), S_OK, "ComPtr As<IPlugin2>");
  }
  try {
    IPluginManagerPtr m(CLSID_PluginManager);
    IPluginManager2Ptr m2(CLSID_PluginManager);
    IPluginManagerPtr other;
    CHECK(m != nullptr && m2 != nullptr, "_com_ptr_t creation");
    CHECK(m == m2, "_com_ptr_t: the two interfaces of the manager compare unequal");
    CHECK(!(m == other), "_com_ptr_t: the manager equals a null pointer");
    IPluginManager2Ptr asked = m;  // QueryInterface through __uuidof
    CHECK(asked == m2 && asked.GetInterfacePtr() == m2.GetInterfacePtr(), "_com_ptr_t QueryInterface");
  } catch (const _com_error& e) {
    CHECK(false, "_com_error 0x%08lX", (unsigned long)e.Error());
  }
  CheckAllBack(device, moduleReferences);
  CheckUnloaded(device);
  return 0;
}

// A C client with the call macros (c_client.c).
int CClient(const std::vector<std::string>&) {
  Device device;
  CHECK(device.open(), "the driver's device");
  Com com;
  const uint32_t moduleReferences = ModuleReferences(device);
  int failed = CComClient();
  CHECK_EQ(failed, 0, "checks the C client failed");
  CheckAllBack(device, moduleReferences);
  CheckUnloaded(device);
  return 0;
}

}  // namespace zolwin
