/*
 * zolproxy: the interfaces of the plug-in driver as seen by applications.
 *
 * Create the class PluginManager (CLSID_PluginManager, ProgID "PluginManager")
 * for IPluginManager or IPluginManager2; every other object is reached from
 * there. Every interface pointer is a proxy of one driver-side object; every
 * call is one request to the driver.
 *
 * C++ clients call methods directly; C clients call through lpVtbl with the
 * object as first argument: plugin->lpVtbl->GetPortA(plugin, 2, &port).
 * Records are plain little-endian words, copied whole.
 */
#ifndef ZOLPROXY_H
#define ZOLPROXY_H

#include <stdint.h>

#if defined(_WIN32)
#include <windows.h>
#include <unknwn.h>
#else
#include <zolhost/win32.h>
#endif

#if defined(__GNUC__)
#define ZOL_UNUSED __attribute__((unused))
#else
#define ZOL_UNUSED
#endif

/* In C++17 and later each identifier exists once per program (one address,
   so the library can recognise its own by address); elsewhere each file has
   its copy. Either way identifiers compare by value. */
#if defined(__cplusplus) && __cplusplus >= 201703L
#define ZOL_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#else
#define ZOL_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  static const GUID name ZOL_UNUSED = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#endif

/* ---- Identifiers ----
   One row per interface: its identifier as MSVC's uuid attribute spells it
   and as numbers. Each gives IID_<name>, and in C++ on Windows the type's
   own identifier, so __uuidof(IPlugin), IID_PPV_ARGS, ComPtr and _com_ptr_t
   work as with a MIDL-generated header. */
#define ZOL_INTERFACE_IDS(X)                                                                                           \
  X(IPluginManager, "AAE7F080-1B26-11D2-AB81-0060970DB011", 0xAAE7F080, 0x1B26, 0x11D2, 0xAB, 0x81, 0x00, 0x60, 0x97,  \
    0x0D, 0xB0, 0x11)                                                                                                  \
  X(IPluginEngine, "55B8CBA0-1CB8-11D2-88DD-00A024D13CE1", 0x55B8CBA0, 0x1CB8, 0x11D2, 0x88, 0xDD, 0x00, 0xA0, 0x24,   \
    0xD1, 0x3C, 0xE1)                                                                                                  \
  X(IPlugin, "027A1620-1A5A-11D2-88DD-00A024D13CE1", 0x027A1620, 0x1A5A, 0x11D2, 0x88, 0xDD, 0x00, 0xA0, 0x24, 0xD1,   \
    0x3C, 0xE1)                                                                                                        \
  X(IPluginPort, "083474C0-1A5A-11D2-88DD-00A024D13CE1", 0x083474C0, 0x1A5A, 0x11D2, 0x88, 0xDD, 0x00, 0xA0, 0x24,     \
    0xD1, 0x3C, 0xE1)                                                                                                  \
  X(IPluginParameterSet, "083474C3-1A5A-11D2-88DD-00A024D13CE1", 0x083474C3, 0x1A5A, 0x11D2, 0x88, 0xDD, 0x00, 0xA0,   \
    0x24, 0xD1, 0x3C, 0xE1)                                                                                            \
  X(IPluginContainer, "F59C86A0-1CB5-11D2-88DD-00A024D13CE1", 0xF59C86A0, 0x1CB5, 0x11D2, 0x88, 0xDD, 0x00, 0xA0,      \
    0x24, 0xD1, 0x3C, 0xE1)                                                                                            \
  X(IPluginNotifySink, "E91B74C0-1A8C-11D2-88DD-00A024D13CE1", 0xE91B74C0, 0x1A8C, 0x11D2, 0x88, 0xDD, 0x00, 0xA0,     \
    0x24, 0xD1, 0x3C, 0xE1)                                                                                            \
  X(ICallbackManager, "4BB1ED02-5D34-11D2-B612-006097D1FC31", 0x4BB1ED02, 0x5D34, 0x11D2, 0xB6, 0x12, 0x00, 0x60,      \
    0x97, 0xD1, 0xFC, 0x31)                                                                                            \
  X(ICallbackManagerKeepAlive, "CEC25AE1-4A3A-11D5-82D5-0050DA0D96CA", 0xCEC25AE1, 0x4A3A, 0x11D5, 0x82, 0xD5, 0x00,   \
    0x50, 0xDA, 0x0D, 0x96, 0xCA)                                                                                      \
  X(IPluginManager2, "C2EE54D7-91AF-4F54-9306-629368183F00", 0xC2EE54D7, 0x91AF, 0x4F54, 0x93, 0x06, 0x62, 0x93, 0x68, \
    0x18, 0x3F, 0x00)                                                                                                  \
  X(IPlugin2, "D260114A-4197-45B2-B229-68533159CB86", 0xD260114A, 0x4197, 0x45B2, 0xB2, 0x29, 0x68, 0x53, 0x31, 0x59,  \
    0xCB, 0x86)                                                                                                        \
  X(IPluginPort2, "E0AB69A0-714F-4F23-B0C2-9FFACC8E5E47", 0xE0AB69A0, 0x714F, 0x4F23, 0xB0, 0xC2, 0x9F, 0xFA, 0xCC,    \
    0x8E, 0x5E, 0x47)                                                                                                  \
  X(IPluginContainer2, "437B38AE-3344-4FF8-84F9-E66AB7D4DB16", 0x437B38AE, 0x3344, 0x4FF8, 0x84, 0xF9, 0xE6, 0x6A,     \
    0xB7, 0xD4, 0xDB, 0x16)

ZOL_GUID(CLSID_PluginManager, 0xABA27940, 0xE2DC, 0x11D2, 0xB0, 0xCA, 0x00, 0x00, 0xE8, 0x4E, 0x5B, 0x10);
#define ZOL_DEFINE_IID(name, text, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  ZOL_GUID(IID_##name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8);
ZOL_INTERFACE_IDS(ZOL_DEFINE_IID)
#undef ZOL_DEFINE_IID

/* ---- Records (opaque to the library: copied whole, never read inside) ---- */
typedef struct PluginBlock {
  /* The record holds nothing but 32-bit words, so it has no padding and the same size in 32-bit
     and 64-bit builds: 618 * 4 = 2472. As records are copied whole, the count here fixes how many
     bytes the caller's buffer must have; one word more or less would shift or overrun whatever
     follows it. */
  uint32_t words[618];
} PluginBlock; /* 2472 bytes */
/* Passed by GetEngineBlock of IPluginManager, which delivers the engine pointer in the same call.
   It is 74 words shorter than PluginBlock (618 - 544), so the two cannot stand in for each other. */
typedef struct ManagerBlock {
  uint32_t words[544];
} ManagerBlock; /* 2176 bytes */
/* Shared by ExchangeRecordA and ExchangeRecordB, which have identical parameter lists: the
   compiler cannot tell a caller who picked the wrong one, as the slot position alone separates
   them. */
typedef struct ManagerRecord {
  uint32_t words[45];
} ManagerRecord; /* 180 bytes */
typedef struct FourWordBlock {
  uint32_t words[4];
} FourWordBlock; /* 16 bytes */
/* Travels in both directions on a parameter set: ExchangeSixWordsAt takes it writable,
   SendSixWordsAt takes it const. Ports use it through ExchangeSixWords. */
typedef struct SixWordBlock {
  uint32_t words[6];
} SixWordBlock; /* 24 bytes */
typedef struct ThirteenWordBlock {
  uint32_t words[13];
} ThirteenWordBlock; /* 52 bytes */
typedef struct SixteenWordBlock {
  uint32_t words[16];
} SixteenWordBlock; /* 64 bytes */
/* A struct and not two loose parameters, so calls take one pointer. IPlugin2 and IPluginPort2 take
   it const; ExchangeWordPairAt of the parameter set takes it writable. */
typedef struct WordPair {
  uint32_t words[2];
} WordPair; /* 8 bytes */
/* The struct around the array is what allows passing by value, since a bare C array parameter
   would decay to a pointer. On 32-bit Windows it takes four stack words in a call:
   SendSelectorPair, with two selectors and a value between them, receives 16 + 4 + 16 = 36 bytes
   after the object pointer. */
typedef struct DataSelector {
  uint32_t words[4];
} DataSelector; /* 16 bytes, passed by value */

/* An element of the plug-in lists. The driver fills `plugin` with a handle;
   the library turns it into an IPlugin pointer (null where the handle was 0). */
typedef struct PluginListEntry {
  uint32_t tag;
  /* The handle and the pointer share this one word, so a client must wait for the list call to
     return before it casts the word to IPlugin*, and must test for null first. The entry is 8
     bytes, which sets the stride of the caller's array: 10 entries need 80 bytes. */
  uint32_t plugin;
} PluginListEntry;

/* The list operations take an IFF chunk: 4-byte type, 32-bit big-endian data
   length, the data, and one pad byte when the length is odd. */

/* ---- Callback manager records ---- */
typedef struct CallbackSlot CallbackSlot;
/* The typedef just above comes first because this signature mentions CallbackSlot while
   CallbackSlot holds a SlotCallback. The calling convention is part of the type: on 32-bit Windows
   it is __stdcall, where the callee removes its arguments, so a callback cast from a plain C
   function would leave the stack unbalanced. It returns nothing and so cannot report a failure. */
typedef void(STDMETHODCALLTYPE* SlotCallback)(uint32_t reason, CallbackSlot* slot, void* data);

/* The values are written out because they are compiled into client callbacks, which compare their
   first argument with them. That argument is a uint32_t, not the enum type, so the size a compiler
   picks for the enum does not affect the call. A new reason must take a new number. */
enum { ReasonRegister = 0, ReasonRelease = 1, ReasonNotify = 2 };

/* A registration of the callback manager. The word order is part of the
   callback interface: every callback receives a pointer to one. */
struct CallbackSlot {
  /* Three members are pointers, so offsets depend on the build. With 4-byte pointers callback lies
     at 12, block at 16, index at 48, and the slot is 52 bytes. With 8-byte pointers they lie at
     16, 24 and 60, in 64 bytes. Neither layout has padding, because the 32-bit words between the
     pointers come in an even number. */
  void* contextA; /* for an advise: the client's IPluginNotifySink */
  uint32_t value; /* for an advise: the client's advise value */
  /* Here value comes before contextB, but Register takes contextB before value. Both are uint32_t,
     so arguments passed in the order of this struct would compile and end up swapped. */
  uint32_t contextB;
  /* A callback gets this same slot as its second argument, so it can find its own contextA,
     contextB and block there and needs no global state. One function can therefore serve many
     registrations. */
  SlotCallback callback;
  void* block; /* private data block of blockSize bytes */
  uint32_t blockSize;
  /* Not the number a client holds: Unregister and the Send slots take the cookie, which is index
     below. This id is the driver's name for the same registration. */
  uint32_t registrationId; /* the driver's id; 0 = none */
  /* Keeps its place in the layout: without it busy and the words after it would each move down by
     four bytes, and callbacks already built would read the wrong ones. */
  uint32_t reserved;
  uint32_t busy;
  uint32_t inUse;
  uint32_t active;
  uint32_t ready;
  uint32_t index; /* the slot's index, which is its cookie */
};

/* ---- Interface declarations ----
   ZOL_SLOT(name, params...) declares one HRESULT slot; ZOL_SLOT0(name) one
   without parameters. The lists below are in slot order after the three
   IUnknown slots; a derived interface appends its own list. C++ sees
   classes; C, and C++ with CINTERFACE defined, structures with an lpVtbl
   table (the same layout). */
#if defined(__cplusplus) && !defined(CINTERFACE)
#define ZOL_SLOT(name, ...) virtual HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) = 0;
/* A separate macro is needed for empty parameter lists, since the C form of ZOL_SLOT would leave a
   comma with nothing after it. Both macros end in their own semicolon, which is why the slot lists
   below stand without separators. */
#define ZOL_SLOT0(name) virtual HRESULT STDMETHODCALLTYPE name() = 0;
/* The slots argument is the name of a list macro. Arguments are split before they are expanded, so
   the commas inside the list do no harm. The base's slots come first in the table through
   inheritance. No destructor is declared, because a virtual one would put entries into the table
   that C clients do not have; Proxy adds its own after the interface's slots. */
#define ZOL_INTERFACE(name, base, slots) \
  struct name : public base {            \
    slots                                \
  };
#else
/* In C a slot becomes a function pointer that takes the object explicitly. ZOL_THIS is looked up
   when a table is built, not here, so it must be defined around each use of ZOL_C_INTERFACE. With
   ZOL_THIS as IPlugin, GetPortA becomes a pointer to a function of (IPlugin* This, uint32_t index,
   IPluginPort** port). */
#define ZOL_SLOT(name, ...) HRESULT(STDMETHODCALLTYPE* name)(ZOL_THIS * This, __VA_ARGS__);
#define ZOL_SLOT0(name) HRESULT(STDMETHODCALLTYPE* name)(ZOL_THIS * This);
/* C has no inheritance, so each table spells these three out at its start, in the order COM fixes:
   positions 0, 1 and 2. AddRef and Release return ULONG counts, so ZOL_SLOT, which declares an
   HRESULT, cannot produce them. */
#define ZOL_IUNKNOWN_SLOTS                                                              \
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ZOL_THIS * This, REFIID riid, void** ppv); \
  ULONG(STDMETHODCALLTYPE* AddRef)(ZOL_THIS * This);                                    \
  ULONG(STDMETHODCALLTYPE* Release)(ZOL_THIS * This);
#endif

typedef struct IPluginNotifySink IPluginNotifySink;
typedef struct ICallbackManager ICallbackManager;
typedef struct ICallbackManagerKeepAlive ICallbackManagerKeepAlive;
typedef struct IPluginManager IPluginManager;
typedef struct IPluginManager2 IPluginManager2;
typedef struct IPluginEngine IPluginEngine;
typedef struct IPlugin IPlugin;
typedef struct IPlugin2 IPlugin2;
typedef struct IPluginPort IPluginPort;
typedef struct IPluginPort2 IPluginPort2;
typedef struct IPluginContainer IPluginContainer;
typedef struct IPluginContainer2 IPluginContainer2;
typedef struct IPluginParameterSet IPluginParameterSet;

/* Implemented by clients; the library calls only Notify, on its worker thread. */
#define ZOL_IPLUGINNOTIFYSINK_SLOTS ZOL_SLOT(Notify, uint32_t first, uint32_t second, uint32_t value)

#define ZOL_ICALLBACKMANAGER_SLOTS                                                                                   \
  ZOL_SLOT(ReservedA, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)                                    \
  ZOL_SLOT(ReservedB, uint32_t)                                                                                      \
  ZOL_SLOT(ReservedC, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)                                              \
  ZOL_SLOT(ReservedD, uint32_t, uint32_t, uint32_t)                                                                  \
  ZOL_SLOT0(StopWorker)                                                                                              \
  ZOL_SLOT0(StartWorker)                                                                                             \
  ZOL_SLOT(Register, uint32_t objectHandle, void* contextA, uint32_t contextB, uint32_t value, uint32_t* cookie,     \
           const IID* interfaceId, SlotCallback callback, uint32_t blockSize)                                        \
  ZOL_SLOT(Unregister, uint32_t cookie)                                                                              \
  ZOL_SLOT0(RunWorker)                                                                                               \
  ZOL_SLOT0(OpenChannel)                                                                                             \
  ZOL_SLOT(SendToRegistration, uint32_t cookie, uint32_t value)                                                      \
  ZOL_SLOT(SendBlockToRegistration, uint32_t cookie, uint32_t first, uint32_t size, const void* bytes,               \
           uint32_t second)                                                                                          \
  ZOL_SLOT(SendValueToRegistration, uint32_t cookie, uint32_t first, uint32_t size, uint32_t value, uint32_t second, \
           uint32_t third)                                                                                           \
  ZOL_SLOT(SendControlRequest, uint32_t word)

/* A local interface of the callback manager: while kept alive, no Release destroys it. */
#define ZOL_ICALLBACKMANAGERKEEPALIVE_SLOTS \
  ZOL_SLOT0(SetKeepAlive)                   \
  ZOL_SLOT0(ClearKeepAlive)

#define ZOL_IPLUGINMANAGER_SLOTS                                                                                   \
  ZOL_SLOT(GetEngineBlock, uint32_t value, ManagerBlock* block, IPluginEngine** engine)                            \
  ZOL_SLOT(GetPluginByValue, uint32_t value, IPlugin** plugin)                                                     \
  ZOL_SLOT(ExchangePluginRecord, uint32_t value, FourWordBlock* words, PluginBlock* block)                         \
  ZOL_SLOT(GetPluginBySelector, DataSelector selector, uint32_t value, IUnknown* object, IPlugin** plugin)         \
  ZOL_SLOT(SendObjectA, IUnknown* object)                                                                          \
  ZOL_SLOT(SendObjectB, IUnknown* object)                                                                          \
  ZOL_SLOT(ExchangeDataWithObject, IUnknown* object, uint32_t size, void* data, uint32_t* first, uint32_t* second) \
  ZOL_SLOT(ListPluginsBySelector, DataSelector selector, uint32_t value, IUnknown* object, const void* chunk,      \
           IPlugin** plugin, uint32_t count, PluginListEntry* list)                                                \
  ZOL_SLOT(ExchangeRecordA, DataSelector selector, uint32_t value, ManagerRecord* record)                          \
  ZOL_SLOT(ExchangeData, DataSelector selector, uint32_t size, void* data)                                         \
  ZOL_SLOT(SendSelectorPair, DataSelector first, uint32_t value, DataSelector second)                              \
  ZOL_SLOT(ExchangeRecordB, DataSelector selector, uint32_t value, ManagerRecord* record)                          \
  ZOL_SLOT(GetObjectValue, IUnknown* object, uint32_t* value)                                                      \
  ZOL_SLOT(AdviseSink, IPluginNotifySink* sink, uint32_t value, uint32_t* cookie)                                  \
  ZOL_SLOT(UnadviseSink, uint32_t cookie)

#define ZOL_IPLUGINMANAGER2_SLOTS                                                                                     \
  ZOL_SLOT(SendObjectC, IUnknown* object)                                                                             \
  ZOL_SLOT(SendObjectD, IUnknown* object)                                                                             \
  ZOL_SLOT(GetPluginWithData, DataSelector selector, IPlugin** plugin, IUnknown* object, uint32_t size,               \
           const void* data)                                                                                          \
  ZOL_SLOT(SendSelectorObjectValue, DataSelector selector, IUnknown* object, uint32_t value)                          \
  ZOL_SLOT(GetPluginWithValueAndData, DataSelector selector, uint32_t value, IPlugin** plugin, IUnknown* object,      \
           uint32_t size, const void* data)                                                                           \
  ZOL_SLOT(ListPluginsWithEntries, DataSelector selector, uint32_t value, IUnknown* object, const void* chunk,        \
           IPlugin** plugin, uint32_t count, PluginListEntry* entries, uint32_t size, const void* data)               \
  ZOL_SLOT(ExchangeDataPair, DataSelector first, uint32_t firstSize, const void* firstData, DataSelector second,      \
           uint32_t secondSize, void* secondData)                                                                     \
  ZOL_SLOT(SendValue, uint32_t value)                                                                                 \
  ZOL_SLOT0(SignalA)                                                                                                  \
  ZOL_SLOT(GetPluginByValueAndObject, uint32_t value, IUnknown* object, IPlugin** plugin)                             \
  ZOL_SLOT(ExchangePluginRecordForObject, uint32_t value, IUnknown* object, FourWordBlock* words, PluginBlock* block, \
           uint32_t size, const void* data)                                                                           \
  ZOL_SLOT(ExchangePluginRecordWithData, uint32_t value, FourWordBlock* words, PluginBlock* block, uint32_t size,     \
           const void* data)                                                                                          \
  ZOL_SLOT(ExchangeSixteenWordsBySelector, DataSelector selector, uint32_t value, SixteenWordBlock* block)            \
  ZOL_SLOT(ExchangeFourWordsBySelector, DataSelector selector, uint32_t first, uint32_t second, FourWordBlock* block) \
  ZOL_SLOT(GetPlugin2WithBytesForObject, uint32_t first, uint32_t size, const void* data, IUnknown* object,           \
           IPlugin2** plugin, uint32_t last)                                                                          \
  ZOL_SLOT(ExchangeValueWithBytesForObject, uint32_t size, const void* data, IUnknown* object, uint32_t* value,       \
           uint32_t last)                                                                                             \
  ZOL_SLOT(SendValueToRegistration, uint32_t cookie, uint32_t first, uint32_t size, uint32_t value, uint32_t second,  \
           IUnknown* object)                                                                                          \
  ZOL_SLOT0(SignalB)

#define ZOL_IPLUGINENGINE_SLOTS                                            \
  ZOL_SLOT(SendValue, uint32_t value)                                      \
  ZOL_SLOT(ExchangeData, DataSelector selector, uint32_t size, void* data) \
  ZOL_SLOT0(Start)                                                         \
  ZOL_SLOT0(Stop)

#define ZOL_IPLUGIN_SLOTS                                                             \
  ZOL_SLOT(SendObjectPair, IUnknown* first, IUnknown* second)                         \
  ZOL_SLOT(ExchangePluginBlock, PluginBlock* block)                                   \
  ZOL_SLOT(ExchangeData, DataSelector selector, uint32_t size, void* data)            \
  ZOL_SLOT(ExchangeValue, uint32_t* value)                                            \
  ZOL_SLOT(GetEngine, IPluginEngine** engine)                                         \
  ZOL_SLOT(SendObjectA, IUnknown* object)                                             \
  ZOL_SLOT(SendObjectB, IUnknown* object)                                             \
  ZOL_SLOT0(SignalA)                                                                  \
  ZOL_SLOT0(SignalB)                                                                  \
  ZOL_SLOT0(SignalC)                                                                  \
  ZOL_SLOT(GetPortA, uint32_t index, IPluginPort** port)                              \
  ZOL_SLOT(GetPortB, uint32_t index, IPluginPort** port)                              \
  ZOL_SLOT(ExchangeFourWords, FourWordBlock* block)                                   \
  ZOL_SLOT(Reserved, uint32_t, uint32_t, uint32_t, uint32_t)                          \
  ZOL_SLOT(ListPlugins, const void* chunk, uint32_t* count, PluginListEntry** cursor) \
  ZOL_SLOT(AdviseSink, IPluginNotifySink* sink, uint32_t value, uint32_t* cookie)     \
  ZOL_SLOT(UnadviseSink, uint32_t cookie)

#define ZOL_IPLUGIN2_SLOTS                                                                                   \
  ZOL_SLOT(SendBytes, uint32_t size, const void* data)                                                       \
  ZOL_SLOT(ExchangeValueB, uint32_t* value)                                                                  \
  ZOL_SLOT(ExchangeSixteenWords, uint32_t selector, SixteenWordBlock* block)                                 \
  ZOL_SLOT(ExchangeFourWordsAt, uint32_t first, uint32_t second, FourWordBlock* block)                       \
  ZOL_SLOT(SendObjectC, IUnknown* object)                                                                    \
  ZOL_SLOT0(SignalD)                                                                                         \
  ZOL_SLOT(ListPluginsWithData, const void* chunk, uint32_t* count, PluginListEntry** cursor, uint32_t size, \
           const void* data)                                                                                 \
  ZOL_SLOT(SendValueA, uint32_t value)                                                                       \
  ZOL_SLOT0(SignalE)                                                                                         \
  ZOL_SLOT(ExchangeDataB, DataSelector selector, uint32_t size, void* data)                                  \
  ZOL_SLOT(SendObjectD, IUnknown* object)                                                                    \
  ZOL_SLOT(SendWordPair, const WordPair* pair)                                                               \
  ZOL_SLOT(SendToRegistration, uint32_t cookie, uint32_t value)                                              \
  ZOL_SLOT(SendValueB, uint32_t value)                                                                       \
  ZOL_SLOT(ExchangeValueC, uint32_t* value)                                                                  \
  ZOL_SLOT(SendBytesWithValue, uint32_t size, const void* data, uint32_t value)                              \
  ZOL_SLOT(SendValueC, uint32_t value)                                                                       \
  ZOL_SLOT(SendValueD, uint32_t value)                                                                       \
  ZOL_SLOT0(SignalF)                                                                                         \
  ZOL_SLOT(SendValueE, uint32_t value)

#define ZOL_IPLUGINPORT_SLOTS                                                     \
  ZOL_SLOT(GetPlugin, IPlugin** plugin)                                           \
  ZOL_SLOT(ExchangeSixWords, SixWordBlock* block)                                 \
  ZOL_SLOT(ExchangeData, DataSelector selector, uint32_t size, void* data)        \
  ZOL_SLOT(ExchangeValue, uint32_t* value)                                        \
  ZOL_SLOT(SendPort, IPluginPort* port)                                           \
  ZOL_SLOT(SendObjectA, IUnknown* object)                                         \
  ZOL_SLOT(SendObjectB, IUnknown* object)                                         \
  ZOL_SLOT(GetPortByIndex, uint32_t index, IPluginPort** port)                    \
  ZOL_SLOT(AdviseSink, IPluginNotifySink* sink, uint32_t value, uint32_t* cookie) \
  ZOL_SLOT(UnadviseSink, uint32_t cookie)

#define ZOL_IPLUGINPORT2_SLOTS                                               \
  ZOL_SLOT(SendData, DataSelector selector, uint32_t size, const void* data) \
  ZOL_SLOT(GetEngine, IPluginEngine** engine)                                \
  ZOL_SLOT(SendWordPairA, const WordPair* pair)                              \
  ZOL_SLOT(SendWordPairB, const WordPair* pair)                              \
  ZOL_SLOT(SendValue, uint32_t value)                                        \
  ZOL_SLOT(ExchangeValueB, uint32_t* value)                                  \
  ZOL_SLOT(Reserved, uint32_t, uint32_t)

#define ZOL_IPLUGINCONTAINER_SLOTS                                                    \
  ZOL_SLOT(SendObjectPair, IUnknown* first, IUnknown* second)                         \
  ZOL_SLOT(ExchangePluginBlock, PluginBlock* block)                                   \
  ZOL_SLOT(ExchangeData, DataSelector selector, uint32_t size, void* data)            \
  ZOL_SLOT(ExchangeValue, uint32_t* value)                                            \
  ZOL_SLOT(GetEngine, IPluginEngine** engine)                                         \
  ZOL_SLOT(SendObjectA, IUnknown* object)                                             \
  ZOL_SLOT(SendObjectB, IUnknown* object)                                             \
  ZOL_SLOT0(SignalA)                                                                  \
  ZOL_SLOT0(SignalB)                                                                  \
  ZOL_SLOT0(SignalC)                                                                  \
  ZOL_SLOT(GetPortA, uint32_t index, IPluginPort** port)                              \
  ZOL_SLOT(GetPortB, uint32_t index, IPluginPort** port)                              \
  ZOL_SLOT(ExchangeFourWords, FourWordBlock* block)                                   \
  ZOL_SLOT(Reserved, uint32_t, uint32_t, uint32_t, uint32_t)                          \
  ZOL_SLOT(ListPlugins, const void* chunk, uint32_t* count, PluginListEntry** cursor) \
  ZOL_SLOT(AdviseSink, IPluginNotifySink* sink, uint32_t value, uint32_t* cookie)     \
  ZOL_SLOT(UnadviseSink, uint32_t cookie)                                             \
  ZOL_SLOT(SendObjectE, IUnknown* object)                                             \
  ZOL_SLOT(SendObjectF, IUnknown* object)                                             \
  ZOL_SLOT(GetPluginByIndex, uint32_t index, IPlugin** plugin)                        \
  ZOL_SLOT(GetPortByIdA, GUID id, IPluginPort** port)                                 \
  ZOL_SLOT(GetPortByIdB, GUID id, IPluginPort** port)                                 \
  ZOL_SLOT(SendObjectG, IUnknown* object)                                             \
  ZOL_SLOT(GetPortC, uint32_t index, IPluginPort** port)

#define ZOL_IPLUGINCONTAINER2_SLOTS                                                                                \
  ZOL_SLOT(GetPlugin2WithBytes, uint32_t first, uint32_t size, const void* data, IPlugin2** plugin, uint32_t last) \
  ZOL_SLOT(ExchangeValueWithBytes, uint32_t size, const void* data, uint32_t* value, uint32_t last)                \
  ZOL_SLOT(SendBlockToRegistration, uint32_t cookie, uint32_t first, uint32_t size, const void* bytes,             \
           uint32_t second)                                                                                        \
  ZOL_SLOT(SendBytesWithValue, uint32_t size, const void* data, uint32_t value)

#define ZOL_IPLUGINPARAMETERSET_SLOTS                                                          \
  ZOL_SLOT(ExchangeFourWords, FourWordBlock* block)                                            \
  ZOL_SLOT(ExchangeData, DataSelector selector, uint32_t size, void* data)                     \
  ZOL_SLOT(ExchangeWordPairAt, uint32_t index, WordPair* pair)                                 \
  ZOL_SLOT(ExchangeDataAt, uint32_t index, DataSelector selector, uint32_t size, void* data)   \
  ZOL_SLOT(ExchangeSixWordsAt, uint32_t index, SixWordBlock* block)                            \
  ZOL_SLOT(SendSixWordsAt, uint32_t index, const SixWordBlock* block)                          \
  ZOL_SLOT(ExchangeValueAtA, uint32_t index, uint32_t* value)                                  \
  ZOL_SLOT(ExchangeFourWordsAtA, uint32_t index, FourWordBlock* block)                         \
  ZOL_SLOT(ExchangeFourWordsAtB, uint32_t index, FourWordBlock* block)                         \
  ZOL_SLOT(ExchangeFourWordsAtC, uint32_t index, FourWordBlock* block)                         \
  ZOL_SLOT(ExchangeValueAtB, uint32_t index, uint32_t* value)                                  \
  ZOL_SLOT(ExchangeValueAtC, uint32_t index, uint32_t* value)                                  \
  ZOL_SLOT(SendValueAt, uint32_t index, uint32_t value)                                        \
  ZOL_SLOT(ExchangeThirteenWordsAtA, uint32_t index, ThirteenWordBlock* block)                 \
  ZOL_SLOT(ExchangeThirteenWordsAtB, uint32_t index, uint32_t value, ThirteenWordBlock* block) \
  ZOL_SLOT(AdviseSink, IPluginNotifySink* sink, uint32_t value, uint32_t* cookie)              \
  ZOL_SLOT(UnadviseSink, uint32_t cookie)

#if defined(__cplusplus) && !defined(CINTERFACE)
/* Interfaces are never deleted through: objects go by Release. */
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
ZOL_INTERFACE(IPluginNotifySink, IUnknown, ZOL_IPLUGINNOTIFYSINK_SLOTS)
ZOL_INTERFACE(ICallbackManager, IUnknown, ZOL_ICALLBACKMANAGER_SLOTS)
ZOL_INTERFACE(ICallbackManagerKeepAlive, IUnknown, ZOL_ICALLBACKMANAGERKEEPALIVE_SLOTS)
ZOL_INTERFACE(IPluginManager, IUnknown, ZOL_IPLUGINMANAGER_SLOTS)
ZOL_INTERFACE(IPluginManager2, IPluginManager, ZOL_IPLUGINMANAGER2_SLOTS)
ZOL_INTERFACE(IPluginEngine, IUnknown, ZOL_IPLUGINENGINE_SLOTS)
ZOL_INTERFACE(IPlugin, IUnknown, ZOL_IPLUGIN_SLOTS)
ZOL_INTERFACE(IPlugin2, IPlugin, ZOL_IPLUGIN2_SLOTS)
ZOL_INTERFACE(IPluginPort, IUnknown, ZOL_IPLUGINPORT_SLOTS)
ZOL_INTERFACE(IPluginPort2, IPluginPort, ZOL_IPLUGINPORT2_SLOTS)
ZOL_INTERFACE(IPluginContainer, IUnknown, ZOL_IPLUGINCONTAINER_SLOTS)
ZOL_INTERFACE(IPluginContainer2, IPluginContainer, ZOL_IPLUGINCONTAINER2_SLOTS)
ZOL_INTERFACE(IPluginParameterSet, IUnknown, ZOL_IPLUGINPARAMETERSET_SLOTS)
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#else
#define ZOL_C_INTERFACE(name, slots) \
  typedef struct name##Vtbl {        \
    ZOL_IUNKNOWN_SLOTS slots         \
  } name##Vtbl;                      \
  struct name {                      \
    const name##Vtbl* lpVtbl;        \
  };

#define ZOL_THIS IPluginNotifySink
ZOL_C_INTERFACE(IPluginNotifySink, ZOL_IPLUGINNOTIFYSINK_SLOTS)
#undef ZOL_THIS
#define ZOL_THIS ICallbackManager
ZOL_C_INTERFACE(ICallbackManager, ZOL_ICALLBACKMANAGER_SLOTS)
#undef ZOL_THIS
#define ZOL_THIS ICallbackManagerKeepAlive
ZOL_C_INTERFACE(ICallbackManagerKeepAlive, ZOL_ICALLBACKMANAGERKEEPALIVE_SLOTS)
#undef ZOL_THIS
#define ZOL_THIS IPluginManager
ZOL_C_INTERFACE(IPluginManager, ZOL_IPLUGINMANAGER_SLOTS)
#undef ZOL_THIS
#define ZOL_THIS IPluginManager2
ZOL_C_INTERFACE(IPluginManager2, ZOL_IPLUGINMANAGER_SLOTS ZOL_IPLUGINMANAGER2_SLOTS)
#undef ZOL_THIS
#define ZOL_THIS IPluginEngine
ZOL_C_INTERFACE(IPluginEngine, ZOL_IPLUGINENGINE_SLOTS)
#undef ZOL_THIS
#define ZOL_THIS IPlugin
ZOL_C_INTERFACE(IPlugin, ZOL_IPLUGIN_SLOTS)
#undef ZOL_THIS
#define ZOL_THIS IPlugin2
ZOL_C_INTERFACE(IPlugin2, ZOL_IPLUGIN_SLOTS ZOL_IPLUGIN2_SLOTS)
#undef ZOL_THIS
#define ZOL_THIS IPluginPort
ZOL_C_INTERFACE(IPluginPort, ZOL_IPLUGINPORT_SLOTS)
#undef ZOL_THIS
#define ZOL_THIS IPluginPort2
ZOL_C_INTERFACE(IPluginPort2, ZOL_IPLUGINPORT_SLOTS ZOL_IPLUGINPORT2_SLOTS)
#undef ZOL_THIS
#define ZOL_THIS IPluginContainer
ZOL_C_INTERFACE(IPluginContainer, ZOL_IPLUGINCONTAINER_SLOTS)
#undef ZOL_THIS
#define ZOL_THIS IPluginContainer2
ZOL_C_INTERFACE(IPluginContainer2, ZOL_IPLUGINCONTAINER_SLOTS ZOL_IPLUGINCONTAINER2_SLOTS)
#undef ZOL_THIS
#define ZOL_THIS IPluginParameterSet
ZOL_C_INTERFACE(IPluginParameterSet, ZOL_IPLUGINPARAMETERSET_SLOTS)
#undef ZOL_THIS
#endif

/* Each interface type carries its identifier for __uuidof (the Windows
   compilers only: the host's have no __uuidof). */
#if defined(__cplusplus) && defined(_WIN32)
#if defined(_MSC_VER)
#define ZOL_ATTACH_IID(name, text, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) struct __declspec(uuid(text)) name;
ZOL_INTERFACE_IDS(ZOL_ATTACH_IID)
#undef ZOL_ATTACH_IID
#elif defined(__CRT_UUID_DECL)
#define ZOL_ATTACH_IID(name, text, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  __CRT_UUID_DECL(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)
ZOL_INTERFACE_IDS(ZOL_ATTACH_IID)
#undef ZOL_ATTACH_IID
#endif
#endif

/* ---- COBJMACROS ---- */
/* begin: generated by scripts/header-macros from the slot lists above */
/* clang-format off */
#if defined(COBJMACROS) && (!defined(__cplusplus) || defined(CINTERFACE))
#define IPluginNotifySink_QueryInterface(This, riid, ppv) ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IPluginNotifySink_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IPluginNotifySink_Release(This) ((This)->lpVtbl->Release(This))
#define IPluginNotifySink_Notify(This, first, second, value) ((This)->lpVtbl->Notify(This, first, second, value))
#define ICallbackManager_QueryInterface(This, riid, ppv) ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define ICallbackManager_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define ICallbackManager_Release(This) ((This)->lpVtbl->Release(This))
#define ICallbackManager_ReservedA(This, arg1, arg2, arg3, arg4, arg5, arg6) ((This)->lpVtbl->ReservedA(This, arg1, arg2, arg3, arg4, arg5, arg6))
#define ICallbackManager_ReservedB(This, arg1) ((This)->lpVtbl->ReservedB(This, arg1))
#define ICallbackManager_ReservedC(This, arg1, arg2, arg3, arg4, arg5) ((This)->lpVtbl->ReservedC(This, arg1, arg2, arg3, arg4, arg5))
#define ICallbackManager_ReservedD(This, arg1, arg2, arg3) ((This)->lpVtbl->ReservedD(This, arg1, arg2, arg3))
#define ICallbackManager_StopWorker(This) ((This)->lpVtbl->StopWorker(This))
#define ICallbackManager_StartWorker(This) ((This)->lpVtbl->StartWorker(This))
#define ICallbackManager_Register(This, objectHandle, contextA, contextB, value, cookie, interfaceId, callback, blockSize) ((This)->lpVtbl->Register(This, objectHandle, contextA, contextB, value, cookie, interfaceId, callback, blockSize))
#define ICallbackManager_Unregister(This, cookie) ((This)->lpVtbl->Unregister(This, cookie))
#define ICallbackManager_RunWorker(This) ((This)->lpVtbl->RunWorker(This))
#define ICallbackManager_OpenChannel(This) ((This)->lpVtbl->OpenChannel(This))
#define ICallbackManager_SendToRegistration(This, cookie, value) ((This)->lpVtbl->SendToRegistration(This, cookie, value))
#define ICallbackManager_SendBlockToRegistration(This, cookie, first, size, bytes, second) ((This)->lpVtbl->SendBlockToRegistration(This, cookie, first, size, bytes, second))
#define ICallbackManager_SendValueToRegistration(This, cookie, first, size, value, second, third) ((This)->lpVtbl->SendValueToRegistration(This, cookie, first, size, value, second, third))
#define ICallbackManager_SendControlRequest(This, word) ((This)->lpVtbl->SendControlRequest(This, word))
#define ICallbackManagerKeepAlive_QueryInterface(This, riid, ppv) ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define ICallbackManagerKeepAlive_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define ICallbackManagerKeepAlive_Release(This) ((This)->lpVtbl->Release(This))
#define ICallbackManagerKeepAlive_SetKeepAlive(This) ((This)->lpVtbl->SetKeepAlive(This))
#define ICallbackManagerKeepAlive_ClearKeepAlive(This) ((This)->lpVtbl->ClearKeepAlive(This))
#define IPluginManager_QueryInterface(This, riid, ppv) ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IPluginManager_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IPluginManager_Release(This) ((This)->lpVtbl->Release(This))
#define IPluginManager_GetEngineBlock(This, value, block, engine) ((This)->lpVtbl->GetEngineBlock(This, value, block, engine))
#define IPluginManager_GetPluginByValue(This, value, plugin) ((This)->lpVtbl->GetPluginByValue(This, value, plugin))
#define IPluginManager_ExchangePluginRecord(This, value, words, block) ((This)->lpVtbl->ExchangePluginRecord(This, value, words, block))
#define IPluginManager_GetPluginBySelector(This, selector, value, object, plugin) ((This)->lpVtbl->GetPluginBySelector(This, selector, value, object, plugin))
#define IPluginManager_SendObjectA(This, object) ((This)->lpVtbl->SendObjectA(This, object))
#define IPluginManager_SendObjectB(This, object) ((This)->lpVtbl->SendObjectB(This, object))
#define IPluginManager_ExchangeDataWithObject(This, object, size, data, first, second) ((This)->lpVtbl->ExchangeDataWithObject(This, object, size, data, first, second))
#define IPluginManager_ListPluginsBySelector(This, selector, value, object, chunk, plugin, count, list) ((This)->lpVtbl->ListPluginsBySelector(This, selector, value, object, chunk, plugin, count, list))
#define IPluginManager_ExchangeRecordA(This, selector, value, record) ((This)->lpVtbl->ExchangeRecordA(This, selector, value, record))
#define IPluginManager_ExchangeData(This, selector, size, data) ((This)->lpVtbl->ExchangeData(This, selector, size, data))
#define IPluginManager_SendSelectorPair(This, first, value, second) ((This)->lpVtbl->SendSelectorPair(This, first, value, second))
#define IPluginManager_ExchangeRecordB(This, selector, value, record) ((This)->lpVtbl->ExchangeRecordB(This, selector, value, record))
#define IPluginManager_GetObjectValue(This, object, value) ((This)->lpVtbl->GetObjectValue(This, object, value))
#define IPluginManager_AdviseSink(This, sink, value, cookie) ((This)->lpVtbl->AdviseSink(This, sink, value, cookie))
#define IPluginManager_UnadviseSink(This, cookie) ((This)->lpVtbl->UnadviseSink(This, cookie))
#define IPluginManager2_QueryInterface(This, riid, ppv) ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IPluginManager2_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IPluginManager2_Release(This) ((This)->lpVtbl->Release(This))
#define IPluginManager2_GetEngineBlock(This, value, block, engine) ((This)->lpVtbl->GetEngineBlock(This, value, block, engine))
#define IPluginManager2_GetPluginByValue(This, value, plugin) ((This)->lpVtbl->GetPluginByValue(This, value, plugin))
#define IPluginManager2_ExchangePluginRecord(This, value, words, block) ((This)->lpVtbl->ExchangePluginRecord(This, value, words, block))
#define IPluginManager2_GetPluginBySelector(This, selector, value, object, plugin) ((This)->lpVtbl->GetPluginBySelector(This, selector, value, object, plugin))
#define IPluginManager2_SendObjectA(This, object) ((This)->lpVtbl->SendObjectA(This, object))
#define IPluginManager2_SendObjectB(This, object) ((This)->lpVtbl->SendObjectB(This, object))
#define IPluginManager2_ExchangeDataWithObject(This, object, size, data, first, second) ((This)->lpVtbl->ExchangeDataWithObject(This, object, size, data, first, second))
#define IPluginManager2_ListPluginsBySelector(This, selector, value, object, chunk, plugin, count, list) ((This)->lpVtbl->ListPluginsBySelector(This, selector, value, object, chunk, plugin, count, list))
#define IPluginManager2_ExchangeRecordA(This, selector, value, record) ((This)->lpVtbl->ExchangeRecordA(This, selector, value, record))
#define IPluginManager2_ExchangeData(This, selector, size, data) ((This)->lpVtbl->ExchangeData(This, selector, size, data))
#define IPluginManager2_SendSelectorPair(This, first, value, second) ((This)->lpVtbl->SendSelectorPair(This, first, value, second))
#define IPluginManager2_ExchangeRecordB(This, selector, value, record) ((This)->lpVtbl->ExchangeRecordB(This, selector, value, record))
#define IPluginManager2_GetObjectValue(This, object, value) ((This)->lpVtbl->GetObjectValue(This, object, value))
#define IPluginManager2_AdviseSink(This, sink, value, cookie) ((This)->lpVtbl->AdviseSink(This, sink, value, cookie))
#define IPluginManager2_UnadviseSink(This, cookie) ((This)->lpVtbl->UnadviseSink(This, cookie))
#define IPluginManager2_SendObjectC(This, object) ((This)->lpVtbl->SendObjectC(This, object))
#define IPluginManager2_SendObjectD(This, object) ((This)->lpVtbl->SendObjectD(This, object))
#define IPluginManager2_GetPluginWithData(This, selector, plugin, object, size, data) ((This)->lpVtbl->GetPluginWithData(This, selector, plugin, object, size, data))
#define IPluginManager2_SendSelectorObjectValue(This, selector, object, value) ((This)->lpVtbl->SendSelectorObjectValue(This, selector, object, value))
#define IPluginManager2_GetPluginWithValueAndData(This, selector, value, plugin, object, size, data) ((This)->lpVtbl->GetPluginWithValueAndData(This, selector, value, plugin, object, size, data))
#define IPluginManager2_ListPluginsWithEntries(This, selector, value, object, chunk, plugin, count, entries, size, data) ((This)->lpVtbl->ListPluginsWithEntries(This, selector, value, object, chunk, plugin, count, entries, size, data))
#define IPluginManager2_ExchangeDataPair(This, first, firstSize, firstData, second, secondSize, secondData) ((This)->lpVtbl->ExchangeDataPair(This, first, firstSize, firstData, second, secondSize, secondData))
#define IPluginManager2_SendValue(This, value) ((This)->lpVtbl->SendValue(This, value))
#define IPluginManager2_SignalA(This) ((This)->lpVtbl->SignalA(This))
#define IPluginManager2_GetPluginByValueAndObject(This, value, object, plugin) ((This)->lpVtbl->GetPluginByValueAndObject(This, value, object, plugin))
#define IPluginManager2_ExchangePluginRecordForObject(This, value, object, words, block, size, data) ((This)->lpVtbl->ExchangePluginRecordForObject(This, value, object, words, block, size, data))
#define IPluginManager2_ExchangePluginRecordWithData(This, value, words, block, size, data) ((This)->lpVtbl->ExchangePluginRecordWithData(This, value, words, block, size, data))
#define IPluginManager2_ExchangeSixteenWordsBySelector(This, selector, value, block) ((This)->lpVtbl->ExchangeSixteenWordsBySelector(This, selector, value, block))
#define IPluginManager2_ExchangeFourWordsBySelector(This, selector, first, second, block) ((This)->lpVtbl->ExchangeFourWordsBySelector(This, selector, first, second, block))
#define IPluginManager2_GetPlugin2WithBytesForObject(This, first, size, data, object, plugin, last) ((This)->lpVtbl->GetPlugin2WithBytesForObject(This, first, size, data, object, plugin, last))
#define IPluginManager2_ExchangeValueWithBytesForObject(This, size, data, object, value, last) ((This)->lpVtbl->ExchangeValueWithBytesForObject(This, size, data, object, value, last))
#define IPluginManager2_SendValueToRegistration(This, cookie, first, size, value, second, object) ((This)->lpVtbl->SendValueToRegistration(This, cookie, first, size, value, second, object))
#define IPluginManager2_SignalB(This) ((This)->lpVtbl->SignalB(This))
#define IPluginEngine_QueryInterface(This, riid, ppv) ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IPluginEngine_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IPluginEngine_Release(This) ((This)->lpVtbl->Release(This))
#define IPluginEngine_SendValue(This, value) ((This)->lpVtbl->SendValue(This, value))
#define IPluginEngine_ExchangeData(This, selector, size, data) ((This)->lpVtbl->ExchangeData(This, selector, size, data))
#define IPluginEngine_Start(This) ((This)->lpVtbl->Start(This))
#define IPluginEngine_Stop(This) ((This)->lpVtbl->Stop(This))
#define IPlugin_QueryInterface(This, riid, ppv) ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IPlugin_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IPlugin_Release(This) ((This)->lpVtbl->Release(This))
#define IPlugin_SendObjectPair(This, first, second) ((This)->lpVtbl->SendObjectPair(This, first, second))
#define IPlugin_ExchangePluginBlock(This, block) ((This)->lpVtbl->ExchangePluginBlock(This, block))
#define IPlugin_ExchangeData(This, selector, size, data) ((This)->lpVtbl->ExchangeData(This, selector, size, data))
#define IPlugin_ExchangeValue(This, value) ((This)->lpVtbl->ExchangeValue(This, value))
#define IPlugin_GetEngine(This, engine) ((This)->lpVtbl->GetEngine(This, engine))
#define IPlugin_SendObjectA(This, object) ((This)->lpVtbl->SendObjectA(This, object))
#define IPlugin_SendObjectB(This, object) ((This)->lpVtbl->SendObjectB(This, object))
#define IPlugin_SignalA(This) ((This)->lpVtbl->SignalA(This))
#define IPlugin_SignalB(This) ((This)->lpVtbl->SignalB(This))
#define IPlugin_SignalC(This) ((This)->lpVtbl->SignalC(This))
#define IPlugin_GetPortA(This, index, port) ((This)->lpVtbl->GetPortA(This, index, port))
#define IPlugin_GetPortB(This, index, port) ((This)->lpVtbl->GetPortB(This, index, port))
#define IPlugin_ExchangeFourWords(This, block) ((This)->lpVtbl->ExchangeFourWords(This, block))
#define IPlugin_Reserved(This, arg1, arg2, arg3, arg4) ((This)->lpVtbl->Reserved(This, arg1, arg2, arg3, arg4))
#define IPlugin_ListPlugins(This, chunk, count, cursor) ((This)->lpVtbl->ListPlugins(This, chunk, count, cursor))
#define IPlugin_AdviseSink(This, sink, value, cookie) ((This)->lpVtbl->AdviseSink(This, sink, value, cookie))
#define IPlugin_UnadviseSink(This, cookie) ((This)->lpVtbl->UnadviseSink(This, cookie))
#define IPlugin2_QueryInterface(This, riid, ppv) ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IPlugin2_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IPlugin2_Release(This) ((This)->lpVtbl->Release(This))
#define IPlugin2_SendObjectPair(This, first, second) ((This)->lpVtbl->SendObjectPair(This, first, second))
#define IPlugin2_ExchangePluginBlock(This, block) ((This)->lpVtbl->ExchangePluginBlock(This, block))
#define IPlugin2_ExchangeData(This, selector, size, data) ((This)->lpVtbl->ExchangeData(This, selector, size, data))
#define IPlugin2_ExchangeValue(This, value) ((This)->lpVtbl->ExchangeValue(This, value))
#define IPlugin2_GetEngine(This, engine) ((This)->lpVtbl->GetEngine(This, engine))
#define IPlugin2_SendObjectA(This, object) ((This)->lpVtbl->SendObjectA(This, object))
#define IPlugin2_SendObjectB(This, object) ((This)->lpVtbl->SendObjectB(This, object))
#define IPlugin2_SignalA(This) ((This)->lpVtbl->SignalA(This))
#define IPlugin2_SignalB(This) ((This)->lpVtbl->SignalB(This))
#define IPlugin2_SignalC(This) ((This)->lpVtbl->SignalC(This))
#define IPlugin2_GetPortA(This, index, port) ((This)->lpVtbl->GetPortA(This, index, port))
#define IPlugin2_GetPortB(This, index, port) ((This)->lpVtbl->GetPortB(This, index, port))
#define IPlugin2_ExchangeFourWords(This, block) ((This)->lpVtbl->ExchangeFourWords(This, block))
#define IPlugin2_Reserved(This, arg1, arg2, arg3, arg4) ((This)->lpVtbl->Reserved(This, arg1, arg2, arg3, arg4))
#define IPlugin2_ListPlugins(This, chunk, count, cursor) ((This)->lpVtbl->ListPlugins(This, chunk, count, cursor))
#define IPlugin2_AdviseSink(This, sink, value, cookie) ((This)->lpVtbl->AdviseSink(This, sink, value, cookie))
#define IPlugin2_UnadviseSink(This, cookie) ((This)->lpVtbl->UnadviseSink(This, cookie))
#define IPlugin2_SendBytes(This, size, data) ((This)->lpVtbl->SendBytes(This, size, data))
#define IPlugin2_ExchangeValueB(This, value) ((This)->lpVtbl->ExchangeValueB(This, value))
#define IPlugin2_ExchangeSixteenWords(This, selector, block) ((This)->lpVtbl->ExchangeSixteenWords(This, selector, block))
#define IPlugin2_ExchangeFourWordsAt(This, first, second, block) ((This)->lpVtbl->ExchangeFourWordsAt(This, first, second, block))
#define IPlugin2_SendObjectC(This, object) ((This)->lpVtbl->SendObjectC(This, object))
#define IPlugin2_SignalD(This) ((This)->lpVtbl->SignalD(This))
#define IPlugin2_ListPluginsWithData(This, chunk, count, cursor, size, data) ((This)->lpVtbl->ListPluginsWithData(This, chunk, count, cursor, size, data))
#define IPlugin2_SendValueA(This, value) ((This)->lpVtbl->SendValueA(This, value))
#define IPlugin2_SignalE(This) ((This)->lpVtbl->SignalE(This))
#define IPlugin2_ExchangeDataB(This, selector, size, data) ((This)->lpVtbl->ExchangeDataB(This, selector, size, data))
#define IPlugin2_SendObjectD(This, object) ((This)->lpVtbl->SendObjectD(This, object))
#define IPlugin2_SendWordPair(This, pair) ((This)->lpVtbl->SendWordPair(This, pair))
#define IPlugin2_SendToRegistration(This, cookie, value) ((This)->lpVtbl->SendToRegistration(This, cookie, value))
#define IPlugin2_SendValueB(This, value) ((This)->lpVtbl->SendValueB(This, value))
#define IPlugin2_ExchangeValueC(This, value) ((This)->lpVtbl->ExchangeValueC(This, value))
#define IPlugin2_SendBytesWithValue(This, size, data, value) ((This)->lpVtbl->SendBytesWithValue(This, size, data, value))
#define IPlugin2_SendValueC(This, value) ((This)->lpVtbl->SendValueC(This, value))
#define IPlugin2_SendValueD(This, value) ((This)->lpVtbl->SendValueD(This, value))
#define IPlugin2_SignalF(This) ((This)->lpVtbl->SignalF(This))
#define IPlugin2_SendValueE(This, value) ((This)->lpVtbl->SendValueE(This, value))
#define IPluginPort_QueryInterface(This, riid, ppv) ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IPluginPort_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IPluginPort_Release(This) ((This)->lpVtbl->Release(This))
#define IPluginPort_GetPlugin(This, plugin) ((This)->lpVtbl->GetPlugin(This, plugin))
#define IPluginPort_ExchangeSixWords(This, block) ((This)->lpVtbl->ExchangeSixWords(This, block))
#define IPluginPort_ExchangeData(This, selector, size, data) ((This)->lpVtbl->ExchangeData(This, selector, size, data))
#define IPluginPort_ExchangeValue(This, value) ((This)->lpVtbl->ExchangeValue(This, value))
#define IPluginPort_SendPort(This, port) ((This)->lpVtbl->SendPort(This, port))
#define IPluginPort_SendObjectA(This, object) ((This)->lpVtbl->SendObjectA(This, object))
#define IPluginPort_SendObjectB(This, object) ((This)->lpVtbl->SendObjectB(This, object))
#define IPluginPort_GetPortByIndex(This, index, port) ((This)->lpVtbl->GetPortByIndex(This, index, port))
#define IPluginPort_AdviseSink(This, sink, value, cookie) ((This)->lpVtbl->AdviseSink(This, sink, value, cookie))
#define IPluginPort_UnadviseSink(This, cookie) ((This)->lpVtbl->UnadviseSink(This, cookie))
#define IPluginPort2_QueryInterface(This, riid, ppv) ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IPluginPort2_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IPluginPort2_Release(This) ((This)->lpVtbl->Release(This))
#define IPluginPort2_GetPlugin(This, plugin) ((This)->lpVtbl->GetPlugin(This, plugin))
#define IPluginPort2_ExchangeSixWords(This, block) ((This)->lpVtbl->ExchangeSixWords(This, block))
#define IPluginPort2_ExchangeData(This, selector, size, data) ((This)->lpVtbl->ExchangeData(This, selector, size, data))
#define IPluginPort2_ExchangeValue(This, value) ((This)->lpVtbl->ExchangeValue(This, value))
#define IPluginPort2_SendPort(This, port) ((This)->lpVtbl->SendPort(This, port))
#define IPluginPort2_SendObjectA(This, object) ((This)->lpVtbl->SendObjectA(This, object))
#define IPluginPort2_SendObjectB(This, object) ((This)->lpVtbl->SendObjectB(This, object))
#define IPluginPort2_GetPortByIndex(This, index, port) ((This)->lpVtbl->GetPortByIndex(This, index, port))
#define IPluginPort2_AdviseSink(This, sink, value, cookie) ((This)->lpVtbl->AdviseSink(This, sink, value, cookie))
#define IPluginPort2_UnadviseSink(This, cookie) ((This)->lpVtbl->UnadviseSink(This, cookie))
#define IPluginPort2_SendData(This, selector, size, data) ((This)->lpVtbl->SendData(This, selector, size, data))
#define IPluginPort2_GetEngine(This, engine) ((This)->lpVtbl->GetEngine(This, engine))
#define IPluginPort2_SendWordPairA(This, pair) ((This)->lpVtbl->SendWordPairA(This, pair))
#define IPluginPort2_SendWordPairB(This, pair) ((This)->lpVtbl->SendWordPairB(This, pair))
#define IPluginPort2_SendValue(This, value) ((This)->lpVtbl->SendValue(This, value))
#define IPluginPort2_ExchangeValueB(This, value) ((This)->lpVtbl->ExchangeValueB(This, value))
#define IPluginPort2_Reserved(This, arg1, arg2) ((This)->lpVtbl->Reserved(This, arg1, arg2))
#define IPluginContainer_QueryInterface(This, riid, ppv) ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IPluginContainer_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IPluginContainer_Release(This) ((This)->lpVtbl->Release(This))
#define IPluginContainer_SendObjectPair(This, first, second) ((This)->lpVtbl->SendObjectPair(This, first, second))
#define IPluginContainer_ExchangePluginBlock(This, block) ((This)->lpVtbl->ExchangePluginBlock(This, block))
#define IPluginContainer_ExchangeData(This, selector, size, data) ((This)->lpVtbl->ExchangeData(This, selector, size, data))
#define IPluginContainer_ExchangeValue(This, value) ((This)->lpVtbl->ExchangeValue(This, value))
#define IPluginContainer_GetEngine(This, engine) ((This)->lpVtbl->GetEngine(This, engine))
#define IPluginContainer_SendObjectA(This, object) ((This)->lpVtbl->SendObjectA(This, object))
#define IPluginContainer_SendObjectB(This, object) ((This)->lpVtbl->SendObjectB(This, object))
#define IPluginContainer_SignalA(This) ((This)->lpVtbl->SignalA(This))
#define IPluginContainer_SignalB(This) ((This)->lpVtbl->SignalB(This))
#define IPluginContainer_SignalC(This) ((This)->lpVtbl->SignalC(This))
#define IPluginContainer_GetPortA(This, index, port) ((This)->lpVtbl->GetPortA(This, index, port))
#define IPluginContainer_GetPortB(This, index, port) ((This)->lpVtbl->GetPortB(This, index, port))
#define IPluginContainer_ExchangeFourWords(This, block) ((This)->lpVtbl->ExchangeFourWords(This, block))
#define IPluginContainer_Reserved(This, arg1, arg2, arg3, arg4) ((This)->lpVtbl->Reserved(This, arg1, arg2, arg3, arg4))
#define IPluginContainer_ListPlugins(This, chunk, count, cursor) ((This)->lpVtbl->ListPlugins(This, chunk, count, cursor))
#define IPluginContainer_AdviseSink(This, sink, value, cookie) ((This)->lpVtbl->AdviseSink(This, sink, value, cookie))
#define IPluginContainer_UnadviseSink(This, cookie) ((This)->lpVtbl->UnadviseSink(This, cookie))
#define IPluginContainer_SendObjectE(This, object) ((This)->lpVtbl->SendObjectE(This, object))
#define IPluginContainer_SendObjectF(This, object) ((This)->lpVtbl->SendObjectF(This, object))
#define IPluginContainer_GetPluginByIndex(This, index, plugin) ((This)->lpVtbl->GetPluginByIndex(This, index, plugin))
#define IPluginContainer_GetPortByIdA(This, id, port) ((This)->lpVtbl->GetPortByIdA(This, id, port))
#define IPluginContainer_GetPortByIdB(This, id, port) ((This)->lpVtbl->GetPortByIdB(This, id, port))
#define IPluginContainer_SendObjectG(This, object) ((This)->lpVtbl->SendObjectG(This, object))
#define IPluginContainer_GetPortC(This, index, port) ((This)->lpVtbl->GetPortC(This, index, port))
#define IPluginContainer2_QueryInterface(This, riid, ppv) ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IPluginContainer2_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IPluginContainer2_Release(This) ((This)->lpVtbl->Release(This))
#define IPluginContainer2_SendObjectPair(This, first, second) ((This)->lpVtbl->SendObjectPair(This, first, second))
#define IPluginContainer2_ExchangePluginBlock(This, block) ((This)->lpVtbl->ExchangePluginBlock(This, block))
#define IPluginContainer2_ExchangeData(This, selector, size, data) ((This)->lpVtbl->ExchangeData(This, selector, size, data))
#define IPluginContainer2_ExchangeValue(This, value) ((This)->lpVtbl->ExchangeValue(This, value))
#define IPluginContainer2_GetEngine(This, engine) ((This)->lpVtbl->GetEngine(This, engine))
#define IPluginContainer2_SendObjectA(This, object) ((This)->lpVtbl->SendObjectA(This, object))
#define IPluginContainer2_SendObjectB(This, object) ((This)->lpVtbl->SendObjectB(This, object))
#define IPluginContainer2_SignalA(This) ((This)->lpVtbl->SignalA(This))
#define IPluginContainer2_SignalB(This) ((This)->lpVtbl->SignalB(This))
#define IPluginContainer2_SignalC(This) ((This)->lpVtbl->SignalC(This))
#define IPluginContainer2_GetPortA(This, index, port) ((This)->lpVtbl->GetPortA(This, index, port))
#define IPluginContainer2_GetPortB(This, index, port) ((This)->lpVtbl->GetPortB(This, index, port))
#define IPluginContainer2_ExchangeFourWords(This, block) ((This)->lpVtbl->ExchangeFourWords(This, block))
#define IPluginContainer2_Reserved(This, arg1, arg2, arg3, arg4) ((This)->lpVtbl->Reserved(This, arg1, arg2, arg3, arg4))
#define IPluginContainer2_ListPlugins(This, chunk, count, cursor) ((This)->lpVtbl->ListPlugins(This, chunk, count, cursor))
#define IPluginContainer2_AdviseSink(This, sink, value, cookie) ((This)->lpVtbl->AdviseSink(This, sink, value, cookie))
#define IPluginContainer2_UnadviseSink(This, cookie) ((This)->lpVtbl->UnadviseSink(This, cookie))
#define IPluginContainer2_SendObjectE(This, object) ((This)->lpVtbl->SendObjectE(This, object))
#define IPluginContainer2_SendObjectF(This, object) ((This)->lpVtbl->SendObjectF(This, object))
#define IPluginContainer2_GetPluginByIndex(This, index, plugin) ((This)->lpVtbl->GetPluginByIndex(This, index, plugin))
#define IPluginContainer2_GetPortByIdA(This, id, port) ((This)->lpVtbl->GetPortByIdA(This, id, port))
#define IPluginContainer2_GetPortByIdB(This, id, port) ((This)->lpVtbl->GetPortByIdB(This, id, port))
#define IPluginContainer2_SendObjectG(This, object) ((This)->lpVtbl->SendObjectG(This, object))
#define IPluginContainer2_GetPortC(This, index, port) ((This)->lpVtbl->GetPortC(This, index, port))
#define IPluginContainer2_GetPlugin2WithBytes(This, first, size, data, plugin, last) ((This)->lpVtbl->GetPlugin2WithBytes(This, first, size, data, plugin, last))
#define IPluginContainer2_ExchangeValueWithBytes(This, size, data, value, last) ((This)->lpVtbl->ExchangeValueWithBytes(This, size, data, value, last))
#define IPluginContainer2_SendBlockToRegistration(This, cookie, first, size, bytes, second) ((This)->lpVtbl->SendBlockToRegistration(This, cookie, first, size, bytes, second))
#define IPluginContainer2_SendBytesWithValue(This, size, data, value) ((This)->lpVtbl->SendBytesWithValue(This, size, data, value))
#define IPluginParameterSet_QueryInterface(This, riid, ppv) ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IPluginParameterSet_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IPluginParameterSet_Release(This) ((This)->lpVtbl->Release(This))
#define IPluginParameterSet_ExchangeFourWords(This, block) ((This)->lpVtbl->ExchangeFourWords(This, block))
#define IPluginParameterSet_ExchangeData(This, selector, size, data) ((This)->lpVtbl->ExchangeData(This, selector, size, data))
#define IPluginParameterSet_ExchangeWordPairAt(This, index, pair) ((This)->lpVtbl->ExchangeWordPairAt(This, index, pair))
#define IPluginParameterSet_ExchangeDataAt(This, index, selector, size, data) ((This)->lpVtbl->ExchangeDataAt(This, index, selector, size, data))
#define IPluginParameterSet_ExchangeSixWordsAt(This, index, block) ((This)->lpVtbl->ExchangeSixWordsAt(This, index, block))
#define IPluginParameterSet_SendSixWordsAt(This, index, block) ((This)->lpVtbl->SendSixWordsAt(This, index, block))
#define IPluginParameterSet_ExchangeValueAtA(This, index, value) ((This)->lpVtbl->ExchangeValueAtA(This, index, value))
#define IPluginParameterSet_ExchangeFourWordsAtA(This, index, block) ((This)->lpVtbl->ExchangeFourWordsAtA(This, index, block))
#define IPluginParameterSet_ExchangeFourWordsAtB(This, index, block) ((This)->lpVtbl->ExchangeFourWordsAtB(This, index, block))
#define IPluginParameterSet_ExchangeFourWordsAtC(This, index, block) ((This)->lpVtbl->ExchangeFourWordsAtC(This, index, block))
#define IPluginParameterSet_ExchangeValueAtB(This, index, value) ((This)->lpVtbl->ExchangeValueAtB(This, index, value))
#define IPluginParameterSet_ExchangeValueAtC(This, index, value) ((This)->lpVtbl->ExchangeValueAtC(This, index, value))
#define IPluginParameterSet_SendValueAt(This, index, value) ((This)->lpVtbl->SendValueAt(This, index, value))
#define IPluginParameterSet_ExchangeThirteenWordsAtA(This, index, block) ((This)->lpVtbl->ExchangeThirteenWordsAtA(This, index, block))
#define IPluginParameterSet_ExchangeThirteenWordsAtB(This, index, value, block) ((This)->lpVtbl->ExchangeThirteenWordsAtB(This, index, value, block))
#define IPluginParameterSet_AdviseSink(This, sink, value, cookie) ((This)->lpVtbl->AdviseSink(This, sink, value, cookie))
#define IPluginParameterSet_UnadviseSink(This, cookie) ((This)->lpVtbl->UnadviseSink(This, cookie))
#endif
/* clang-format on */
/* end: generated */

/* ---- Exported functions ---- */
#ifdef __cplusplus
extern "C" {
#endif
/* Asks the driver to synchronise with its librarian: 1 when the request was
   sent, 0 when the driver's device cannot be opened. */
int32_t STDAPICALLTYPE ZOL_SyncWithLibrarian(void);
#ifdef __cplusplus
}
#endif

#endif /* ZOLPROXY_H */
