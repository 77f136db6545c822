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
/* In a file compiled as C, or as C++ before C++17, the identifiers below are static constants, and
   a client that names two of them would get an unused-variable warning for the others. The
   attribute silences that on compilers that define __GNUC__; elsewhere the macro expands to
   nothing. */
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
/* The static keyword gives the constants internal linkage, so many files can include this header
   without duplicate definitions at link time. The price is one address per file: code built this
   way must compare the 16 bytes, not pointers. The macro leaves off the final semicolon, so each
   use supplies it. */
#define ZOL_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  static const GUID name ZOL_UNUSED = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#endif

/* ---- Identifiers ---- */
ZOL_GUID(CLSID_PluginManager, 0xABA27940, 0xE2DC, 0x11D2, 0xB0, 0xCA, 0x00, 0x00, 0xE8, 0x4E, 0x5B, 0x10);
/* The values are a contract with programs already built: they are compiled into clients and
   compared at run time. The eleven numbers fill GUID's members in order: one 32-bit word, two
   16-bit words, then the eight single bytes. An interface whose slot list changes needs a new
   identifier, because old clients would go on asking for this one and call by the old positions. */
ZOL_GUID(IID_IPluginManager, 0xAAE7F080, 0x1B26, 0x11D2, 0xAB, 0x81, 0x00, 0x60, 0x97, 0x0D, 0xB0, 0x11);
ZOL_GUID(IID_IPluginEngine, 0x55B8CBA0, 0x1CB8, 0x11D2, 0x88, 0xDD, 0x00, 0xA0, 0x24, 0xD1, 0x3C, 0xE1);
ZOL_GUID(IID_IPlugin, 0x027A1620, 0x1A5A, 0x11D2, 0x88, 0xDD, 0x00, 0xA0, 0x24, 0xD1, 0x3C, 0xE1);
ZOL_GUID(IID_IPluginPort, 0x083474C0, 0x1A5A, 0x11D2, 0x88, 0xDD, 0x00, 0xA0, 0x24, 0xD1, 0x3C, 0xE1);
/* Differs from IID_IPluginPort in one digit alone, 083474C3 against 083474C0; the other twelve
   bytes are the same. Several identifiers here share that tail, so a comparison or a copied line
   must take in the first word too. */
ZOL_GUID(IID_IPluginParameterSet, 0x083474C3, 0x1A5A, 0x11D2, 0x88, 0xDD, 0x00, 0xA0, 0x24, 0xD1, 0x3C, 0xE1);
ZOL_GUID(IID_IPluginContainer, 0xF59C86A0, 0x1CB5, 0x11D2, 0x88, 0xDD, 0x00, 0xA0, 0x24, 0xD1, 0x3C, 0xE1);
/* Clients implement this interface, so its identifier is one that a client's own QueryInterface
   would answer to, unlike those of the driver's objects. */
ZOL_GUID(IID_IPluginNotifySink, 0xE91B74C0, 0x1A8C, 0x11D2, 0x88, 0xDD, 0x00, 0xA0, 0x24, 0xD1, 0x3C, 0xE1);
ZOL_GUID(IID_ICallbackManager, 0x4BB1ED02, 0x5D34, 0x11D2, 0xB6, 0x12, 0x00, 0x60, 0x97, 0xD1, 0xFC, 0x31);
ZOL_GUID(IID_ICallbackManagerKeepAlive, 0xCEC25AE1, 0x4A3A, 0x11D5, 0x82, 0xD5, 0x00, 0x50, 0xDA, 0x0D, 0x96, 0xCA);
/* This and the three below name interfaces that extend an earlier one. Their tables start with the
   base's slots, yet they have identifiers of their own, so a client can find out through
   QueryInterface whether the longer table is there before it calls past the end of the shorter
   one. */
ZOL_GUID(IID_IPluginManager2, 0xC2EE54D7, 0x91AF, 0x4F54, 0x93, 0x06, 0x62, 0x93, 0x68, 0x18, 0x3F, 0x00);
ZOL_GUID(IID_IPlugin2, 0xD260114A, 0x4197, 0x45B2, 0xB2, 0x29, 0x68, 0x53, 0x31, 0x59, 0xCB, 0x86);
ZOL_GUID(IID_IPluginPort2, 0xE0AB69A0, 0x714F, 0x4F23, 0xB0, 0xC2, 0x9F, 0xFA, 0xCC, 0x8E, 0x5E, 0x47);
ZOL_GUID(IID_IPluginContainer2, 0x437B38AE, 0x3344, 0x4FF8, 0x84, 0xF9, 0xE6, 0x6A, 0xB7, 0xD4, 0xDB, 0x16);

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
   IUnknown slots; a derived interface appends its own list. */
#ifdef __cplusplus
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

/* All names are declared before any slot list is expanded because the interfaces refer to one
   another in circles: IPlugin hands out IPluginPort, whose GetPlugin hands out IPlugin. In C the
   typedefs also let the lists say IPlugin without the word struct. */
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

/* Positions are what callers are compiled against. The four reserved slots take 3 to 6, which puts
   Register at 9 and SendControlRequest at 16; removing one would send later calls to the wrong
   function. Their unnamed parameters matter as well: with __stdcall on 32-bit Windows the callee
   removes as many bytes as it declares. */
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

/* These 15 slots take positions 3 to 17. ListPluginsBySelector gets no size for chunk, so the
   length must come from the chunk's own header: for 5 data bytes the caller supplies 8 + 5 + 1 =
   14 bytes, the last being the pad. Its count goes by value and list is the caller's array, which
   must have room for that many entries. */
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

/* Appended from position 18, so a slot added to the IPluginManager list would shift this whole
   list. The parameter order varies between similar calls: GetPluginWithData takes plugin before
   object, GetPluginByValueAndObject takes object before plugin. SendValueToRegistration shares its
   name with a callback manager slot but ends in an object pointer where that one takes a third
   number. */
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

/* Similar names do not mean similar positions: ExchangeData is 4 here but 5 in IPlugin and
   IPluginPort. A pointer to one interface cast to another would call the wrong slot, so clients
   must change interfaces through QueryInterface. */
#define ZOL_IPLUGINENGINE_SLOTS                                            \
  ZOL_SLOT(SendValue, uint32_t value)                                      \
  ZOL_SLOT(ExchangeData, DataSelector selector, uint32_t size, void* data) \
  ZOL_SLOT0(Start)                                                         \
  ZOL_SLOT0(Stop)

/* Positions 3 to 19. ListPlugins takes count and cursor by address, unlike the manager's list
   calls, so the client passes variables that the call can change. An advise lasts no longer than
   the proxy it was made on: the last local Release withdraws it, so a client that wants
   notifications must keep its reference. */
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

/* Continues at position 20 and ends at 39. Suffixes such as ExchangeDataB and ExchangeValueB keep
   the names distinct from the base's: the C table joins both lists in one struct, where a repeated
   member name would not compile, and in C++ a repeated name would hide or override the base's
   slot. */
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

/* Positions 3 to 12. The advise pair has the same signatures as in IPlugin but lies at 11 and 12
   instead of 18 and 19, so code shared between the two must go through the declared interface and
   not a fixed table index. */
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

/* Continues at position 13. SendData takes const data, while the inherited ExchangeData takes a
   writable buffer. The reserved slot is the last, at 19, and keeps the table's length. */
#define ZOL_IPLUGINPORT2_SLOTS                                               \
  ZOL_SLOT(SendData, DataSelector selector, uint32_t size, const void* data) \
  ZOL_SLOT(GetEngine, IPluginEngine** engine)                                \
  ZOL_SLOT(SendWordPairA, const WordPair* pair)                              \
  ZOL_SLOT(SendWordPairB, const WordPair* pair)                              \
  ZOL_SLOT(SendValue, uint32_t value)                                        \
  ZOL_SLOT(ExchangeValueB, uint32_t* value)                                  \
  ZOL_SLOT(Reserved, uint32_t, uint32_t)

/* The first 17 slots match IPlugin in order and parameters, but the interface derives from
   IUnknown, so C++ offers no conversion between the two and a change to one list must be weighed
   for the other. Its own slots start at position 20. GetPortByIdA and GetPortByIdB take the GUID
   by value, 16 bytes in the call, not by reference as QueryInterface takes its identifier. */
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

/* Positions 27 to 30. GetPlugin2WithBytes and ExchangeValueWithBytes resemble the ForObject calls
   of IPluginManager2 without the object argument. The first delivers an IPlugin2 directly, so the
   client needs no QueryInterface to reach the longer table. */
#define ZOL_IPLUGINCONTAINER2_SLOTS                                                                                \
  ZOL_SLOT(GetPlugin2WithBytes, uint32_t first, uint32_t size, const void* data, IPlugin2** plugin, uint32_t last) \
  ZOL_SLOT(ExchangeValueWithBytes, uint32_t size, const void* data, uint32_t* value, uint32_t last)                \
  ZOL_SLOT(SendBlockToRegistration, uint32_t cookie, uint32_t first, uint32_t size, const void* bytes,             \
           uint32_t second)                                                                                        \
  ZOL_SLOT(SendBytesWithValue, uint32_t size, const void* data, uint32_t value)

/* Positions 3 to 19. Most slots take a leading index that picks the item within the set. The AtA,
   AtB and AtC forms of ExchangeValue and ExchangeFourWords have identical signatures, so the
   compiler will not notice if two are exchanged in this list, though clients would then reach the
   wrong operation. */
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

#ifdef __cplusplus
/* The lists expand here with the virtual form of ZOL_SLOT. A base must come before the interface
   that extends it, since C++ can derive only from a complete type. Single inheritance gives an
   object one table pointer, which is what C sees as lpVtbl. The slots are pure, so a proxy class
   that misses one stays abstract and cannot be created. */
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
