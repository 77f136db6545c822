/*
 * The driver request protocol as data: for every (InterfaceCode, MethodIndex)
 * the library sends, the ordered fields of the request after its 12-byte
 * header and of the reply, with fixed or length-word-driven sizes; and the
 * wire's named facts (codes, methods, kinds, statuses, record sizes).
 *
 * The library's stubs are checked against this table when they compile, the
 * driver engine validates requests against it before it serves them, and
 * zolctl decodes traces with it, so none of them can disagree.
 * Freestanding: only <stdint.h> and <stddef.h>, no allocation.
 *
 * Files: wire.h (the scalar facts, in C for the kernel shell), this file,
 * rows.h (the table and the identifiers), fields.h (fields resolved at
 * compile time), wait.h (the wait's payload), trace.h (the trace file).
 */
#ifndef ZOLDRV_PROTOCOL_H
#define ZOLDRV_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#include "wire.h"

namespace zolproto {

// The C names of wire.h, for C++.
constexpr uint32_t kControlCode = ZOL_CONTROL_CODE;
constexpr uint32_t kDeviceType = ZOL_DEVICE_TYPE;
constexpr uint32_t kRootHandle = ZOL_ROOT_HANDLE;
constexpr uint32_t kHeaderSize = ZOL_HEADER_SIZE;
constexpr uint32_t kMaxTransfer = ZOL_MAX_TRANSFER;
constexpr char kDevicePath[] = ZOL_DEVICE_PATH;
constexpr char kFallbackDevicePath[] = ZOL_FALLBACK_DEVICE_PATH;

constexpr uint32_t kStatusOk = ZOL_STATUS_OK;
constexpr uint32_t kStatusFalse = ZOL_STATUS_FALSE;
constexpr uint32_t kStatusFail = ZOL_STATUS_FAIL;
constexpr uint32_t kStatusNotImplemented = ZOL_STATUS_NOT_IMPLEMENTED;
constexpr uint32_t kStatusNoInterface = ZOL_STATUS_NO_INTERFACE;
constexpr uint32_t kStatusOutOfMemory = ZOL_STATUS_OUT_OF_MEMORY;
constexpr uint32_t kStatusBadRequest = ZOL_STATUS_BAD_REQUEST;
constexpr uint32_t kStatusBadHandle = ZOL_STATUS_BAD_HANDLE;
constexpr uint32_t kStatusNotFound = ZOL_STATUS_NOT_FOUND;
constexpr uint32_t kStatusNotReady = ZOL_STATUS_NOT_READY;
constexpr uint32_t kStatusStopped = ZOL_STATUS_STOPPED;
constexpr uint32_t kStatusCancelled = ZOL_STATUS_CANCELLED;

// RequestHeader {InterfaceCode, MethodIndex, RemoteHandle}, and the first
// words of a reply, ReplyHeader {status, value} (the wait's reply, wait.h,
// and the remote reference counts, whose first word is the count, aside).
constexpr uint32_t kHeaderCodeAt = 0;
constexpr uint32_t kHeaderMethodAt = 4;
constexpr uint32_t kHeaderHandleAt = 8;
constexpr uint32_t kReplyStatusAt = 0;
constexpr uint32_t kReplyValueAt = 4;

// InterfaceCode, the request header's first word: the rows' interfaces (rows.h).
enum InterfaceCode : uint32_t {
  kCodeCallback = ZOL_CALLBACK_CODE,
  kCodeDriver = 0xC0,  // driver-level requests: the header's handle word is 0
  kCodeUnknown = 0xC3,
  kCodePlugin = 0xC5,
  kCodePort = 0xC6,
  kCodeParameterSet = 0xC7,
  kCodeContainer = 0xC9,
  kCodeEngine = 0xCA,
  kCodeManager = 0xCB,
  kCodePlugin2 = 0xD8,
  kCodeManager2 = 0xD9,
  kCodePort2 = 0xDA,
  kCodeRegistration = 0xDB,  // the callback manager's messages to one registration
  kCodeControl = 0xDC,
  kCodeContainer2 = 0xE0,
};

// MethodIndex values the library sends by name rather than through an
// interface's slot table.
enum DriverMethod : uint32_t { kMethodGetManagerHandle = 4, kMethodSyncWithLibrarian = 5 };
enum UnknownMethod : uint32_t { kMethodQueryInterface = 0, kMethodAddRef = 1, kMethodRelease = 2 };
enum CallbackMethod : uint32_t {
  kMethodRegister = ZOL_CALLBACK_REGISTER,
  kMethodUnregister = ZOL_CALLBACK_UNREGISTER,
  kMethodWait = ZOL_CALLBACK_WAIT,
  kMethodStop = ZOL_CALLBACK_STOP,
  kMethodStart = ZOL_CALLBACK_START,
};

// Record sizes of the wire, copied whole and never read inside.
constexpr uint16_t kPluginBlockSize = 2472;
constexpr uint16_t kManagerBlockSize = 2176;
constexpr uint16_t kManagerRecordSize = 180;
constexpr uint16_t kFourWordBlockSize = 16;
constexpr uint16_t kSixWordBlockSize = 24;
constexpr uint16_t kThirteenWordBlockSize = 52;
constexpr uint16_t kSixteenWordBlockSize = 64;
constexpr uint16_t kWordPairSize = 8;
constexpr uint16_t kSelectorSize = 16;  // DataSelector, passed by value
constexpr uint16_t kGuidSize = 16;

// PluginListEntry, the lists' record: {u32 tag, u32 plugin}.
constexpr uint32_t kEntrySize = 8;
constexpr uint32_t kEntryTag = 0;
constexpr uint32_t kEntryPlugin = 4;

// The trailer that ends every wait's payload (laid out in wait.h): its size,
// its mark, and the bits of the callback manager's handle it carries as tag.
constexpr uint32_t kTrailerSize = 12;
constexpr uint32_t kTrailerMagic = 0x5ACEFACEu;
constexpr uint32_t kTrailerTagMask = 0xFFFFu;

// The IFF chunk of the list requests: 4-byte type, big-endian 32-bit data
// length, the data, a pad byte to an even length.
constexpr uint32_t kChunkHeaderSize = 8;

enum class FieldKind : uint8_t {
  kEnd = 0,
  kWord,        // u32 the driver does not interpret
  kValue,       // u32 the object keeps (its value registers)
  kIndex,       // u32 selecting an engine, plug-in, port, child or parameter
  kHandle,      // RemoteHandle of an object argument; 0 = none
  kResultSlot,  // stands for the client's result variable; never read
  kKind,        // InterfaceKind of the client's proxy
  kLength,      // byte count of a later field
  kCount,       // number of PluginListEntry records of a later field
  kCursor,      // a cursor into the client's entry array (an address)
  kGuid,        // 16-byte identifier
  kSelector,    // 16-byte DataSelector
  kRecord,      // fixed-size opaque record
  kData,        // bytes[length word `ref`]
  kChunk,       // IFF chunk, bytes[length word `ref`]; the length must follow the IFF rule
  kEntries,     // PluginListEntry[count word `ref`]
  kPadding,     // bytes nobody reads: `size` fixed, or [length word `ref`]
  // Reply-only kinds.
  kStatus,         // HRESULT
  kObject,         // RemoteHandle of a returned object, carrying one reference
  kRefCount,       // 0xC3: the object's count after the operation
  kNotifications,  // code 7 method 3: entries then trailer, at most [request word `ref`] bytes
};

enum FieldFlags : uint8_t {
  kOptional = 1,  // kChunk: a length word of 0 means no chunk
};

constexpr int8_t kNoRef = -1;

struct Field {
  const char* name;
  FieldKind kind;
  uint8_t flags;
  int8_t ref;     // index of the request field giving the length or count
  uint16_t size;  // fixed size in bytes; 0 when `ref` gives it
};

// What the driver does with a request; the engine dispatches on it.
enum class Op : uint8_t {
  kGetManager,
  kSync,
  kQueryInterface,
  kAddRef,
  kRelease,
  kStore,      // keep values and records, answer the previous ones, transform data
  kGetObject,  // hand out an object chosen by `Target`
  kObjectValue,
  kStart,
  kStop,
  kConnect,
  kList,           // fill PluginListEntry records from the population
  kListByAddress,  // the container form, which carries the address of the client's cursor
  kRegister,
  kUnregister,
  kWait,
  kQueueStop,
  kQueueStart,
  kMessage,  // 0xDB: a client message to one registration
  kControl,
};

enum class Target : uint8_t {
  kNone,
  kEngineByIndex,     // the manager's engine number `index`
  kPluginByIndex,     // the population's plug-in number `index`
  kPluginBySelector,  // the plug-in whose class id equals the selector
  kEngineOfOwner,     // the engine of the plug-in (or of the port's plug-in)
  kInputPort,         // the plug-in's input number `index`
  kOutputPort,        // the plug-in's output number `index`
  kPluginOfPort,
  kSiblingPort,  // port number `index` of the port's own plug-in
  kChild,        // the container's child number `index`
  kChildInputById,
  kChildOutputById,
  kChildPort,  // port number `index` counted over all children
};

constexpr int kMaxRequestFields = 10;
constexpr int kMaxReplyFields = 5;

struct Method {
  uint16_t interfaces;  // InterfaceBit mask of the interfaces that send it
  uint32_t method;
  const char* name;
  Op op;
  Target target;
  Field request[kMaxRequestFields];  // after the header; ends at kEnd
  Field reply[kMaxReplyFields];
};

// What the RemoteHandle word of the header must name.
enum class HeaderRule : uint8_t {
  kZero,             // driver-level requests
  kAnyObject,        // remote IUnknown: any live object or the root
  kServingObject,    // a live object that serves the interface's kind
  kCallbackManager,  // the callback manager object
};

enum InterfaceBit : uint16_t {
  kBitDriver = 1u << 0,
  kBitUnknown = 1u << 1,
  kBitPlugin = 1u << 2,
  kBitPort = 1u << 3,
  kBitParameterSet = 1u << 4,
  kBitContainer = 1u << 5,
  kBitEngine = 1u << 6,
  kBitManager = 1u << 7,
  kBitPlugin2 = 1u << 8,
  kBitManager2 = 1u << 9,
  kBitPort2 = 1u << 10,
  kBitContainer2 = 1u << 11,
  kBitCallback = 1u << 12,
  kBitRegistration = 1u << 13,
  kBitControl = 1u << 14,
};

struct Interface {
  uint32_t code;
  const char* name;
  uint16_t bit;
  uint8_t kind;  // InterfaceKind an object must serve for kServingObject
  HeaderRule rule;
};

// InterfaceKind: the small numbers the driver knows its interfaces by, as
// the kind word of a request names them (the identifiers' kinds in rows.h).
// Kind 20 is any identifier the driver does not know.
enum Kind : uint8_t {
  kKindManager = 0,
  kKindUnknown = 1,
  kKindEngine = 2,
  kKindPlugin = 3,
  kKindPort = 4,
  kKindParameterSet = 5,
  kKindContainer = 6,
  kKindNotifySink = 7,
  kKindCallbackManager = 8,
  kKindManager2 = 16,
  kKindPlugin2 = 17,
  kKindPort2 = 18,
  kKindContainer2 = 19,
  kKindOther = 20,
};

struct Iid {
  uint8_t bytes[16];  // wire order
  uint8_t kind;
  const char* name;
};

// Why a request was refused. Every value but kOk is a rejection.
enum class Reason : uint8_t {
  kOk = 0,
  kBadControlCode,
  kShortHeader,
  kUnknownInterface,
  kUnknownMethod,
  kSizeMismatch,    // the request is not the size its layout gives
  kLengthTooLarge,  // a length or count word drives a size beyond kMaxTransfer
  kBadChunk,        // the chunk length word disagrees with the chunk's own length
  kBadReplySize,    // the reply buffer is not the size the layout gives
  kBadHeaderHandle,
  kWrongInterface,  // the object does not serve the interface or kind named
  kBadHandleArgument,
  kBadKind,
  kOutOfMemory,
  kRemoved,  // the device was removed or shut down
};

const char* ReasonName(Reason reason);

// Where each field sits in one concrete request and its reply.
struct FieldView {
  const Field* field;
  uint32_t offset;  // from the start of the request (header included) or reply
  uint32_t size;
};

struct Layout {
  const Interface* interface;
  const Method* method;
  uint32_t requestSize;
  uint32_t replySize;  // the size the client must offer
  int requestCount;
  int replyCount;
  FieldView request[kMaxRequestFields];
  FieldView reply[kMaxReplyFields];
};

const Interface* FindInterface(uint32_t code);
const Method* FindMethod(const Interface* interface, uint32_t method);
int InterfaceCount();
const Interface& InterfaceAt(int i);
int MethodCount();
const Method& MethodAt(int i);

const Iid* FindIid(const uint8_t guid[16]);
uint8_t KindOf(const uint8_t guid[16]);  // kKindOther when unknown
const Iid& IidOfKind(uint8_t kind);      // kind must be one of the table's
const Iid* FindIidOfKind(uint8_t kind);  // null when no identifier has that kind

// Layout of the request alone (sizes, length words, the IFF rule); reads only
// inside [in, in + inSize).
Reason ParseRequest(const void* in, uint32_t inSize, Layout* layout);
// The reply buffer must be exactly the size the layout gives.
Reason CheckReply(const Layout& layout, uint32_t outSize);
// Both, for callers that have the whole exchange.
Reason Validate(uint32_t code, const void* in, uint32_t inSize, uint32_t outSize, Layout* layout);

constexpr bool SameName(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

inline uint32_t Load32(const void* base, uint32_t offset) {
  const uint8_t* p = static_cast<const uint8_t*>(base) + offset;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void Store32(void* base, uint32_t offset, uint32_t value) {
  uint8_t* p = static_cast<uint8_t*>(base) + offset;
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
  p[2] = uint8_t(value >> 16);
  p[3] = uint8_t(value >> 24);
}

inline uint32_t LoadBig32(const void* base, uint32_t offset) {
  const uint8_t* p = static_cast<const uint8_t*>(base) + offset;
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace zolproto

#endif
