// Tables of interface slots for the proxy tests: each row calls one slot
// through the interface's table (as a C client would), names the request it
// must produce and the reply the fake device gives, and what the caller must
// get back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/interface_kind.h"
#include "core/registry.h"
#include <zolproxy.h>
#include "call_slot.h"
#include "protocol/protocol.h"
#include "fake_device.h"
#include "slot_lists.h"

namespace zoltest {

// A request field by its table name: the rows name their address fields so.
inline const zolproto::FieldView* RequestField(const zolproto::Layout& layout, const char* name) {
  for (int i = 0; i < layout.requestCount; ++i)
    if (std::strcmp(layout.request[i].field->name, name) == 0) return &layout.request[i];
  return nullptr;
}

// Wire bytes, built in order.
struct Wire {
  Bytes bytes;

  Wire& W(uint32_t w) { return Raw(&w, 4); }
  Wire& Raw(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
    return *this;
  }
  template <class T>
  Wire& Rec(const T& record) {
    return Raw(&record, sizeof record);
  }
  operator Bytes() const { return bytes; }
};

inline uint32_t Addr(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// A delivered reply of exactly these bytes.
inline Answer Gives(const Bytes& bytes) {
  Answer a;
  a.bytes = bytes;
  return a;
}

// A record of words base, base + 1, ...
template <class T>
T Pattern(uint32_t base) {
  T r;
  for (size_t i = 0; i < sizeof r.words / sizeof r.words[0]; ++i) r.words[i] = base + static_cast<uint32_t>(i);
  return r;
}
template <class T>
bool SameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Statuses the scripted driver answers: a failure, and a success other than
// S_OK (which must pass through unchanged where no object is returned).
inline constexpr HRESULT kFail = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT kPass = 0x0004ABCD;

// An IFF chunk with 5 data bytes: 8 + 5 and a pad byte, 14 bytes in all.
inline constexpr uint8_t kChunk[14] = {'L', 'I', 'S', 'T', 0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e', 0};

// Replies of a cursor-based list for a caller's list of three entries: the
// cursor the driver answers (bytes past the start) and how much of the reply
// arrives. Only the first may be taken.
struct CursorCase {
  const char* name;
  int32_t advance;   // bytes from start; INT32_MIN for a cursor of 0
  size_t delivered;  // reply bytes the driver delivers
  bool accepted;
};
inline const CursorCase kCursorCases[] = {
    {"the whole list", 24, 36, true}, {"below start", -8, 36, false},
    {"zero", INT32_MIN, 36, false},   {"one entry beyond the list", 32, 36, false},
    {"half an entry", 12, 36, false}, {"entries that never arrived", 16, 20, false},
};

// A refused list reply: E_FAIL, and the caller's count (3), cursor, list and
// the registry all as they were.
template <class Args>
void ExpectListRefused(HRESULT hr, const Args& x, int32_t registered) {
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(x.count, 3u);
  EXPECT_EQ(x.cursor, x.list);
  for (const PluginListEntry& e : x.list) EXPECT_EQ(e.tag, 0xEEu);
  EXPECT_EQ(zol::RegisteredProxyCount(), registered);
}

// A converted list entry's plug-in word as the pointer it now holds.
inline IPlugin* AsPlugin(uint32_t entryWord) { return reinterpret_cast<IPlugin*>(static_cast<uintptr_t>(entryWord)); }

// A slot's call and the one request it must send. The size of the reply
// offered and where a field sits come from the request's row of the
// protocol table, not from the row here.
struct SlotRow {
  unsigned slot;
  const char* name;
  std::function<HRESULT()> call;
  Bytes request;                  // the whole request expected
  const char* address = nullptr;  // the field, by the table's name, that carries an address (any non-zero word)
  Answer reply;
  HRESULT status;  // what the call answers
  std::function<void()> sees = nullptr;
};

// The requests of the last call, without remote reference counting.
inline std::vector<Request> SentWithoutCounting(FakeDevice& device) {
  std::vector<Request> out;
  for (Request& r : device.requests())
    if (!(r.interfaceCode() == 0xC3 && (r.method() == 1 || r.method() == 2))) out.push_back(std::move(r));
  return out;
}

inline void RunRows(FakeDevice& device, const std::vector<SlotRow>& rows) {
  for (const SlotRow& row : rows) {
    SCOPED_TRACE(std::string("slot ") + std::to_string(row.slot) + " " + row.name);
    device.ClearRecords();
    device.Queue(row.reply);
    EXPECT_EQ(row.call(), row.status);
    std::vector<Request> sent = SentWithoutCounting(device);
    ASSERT_EQ(sent.size(), 1u);
    zolproto::Layout layout;
    ASSERT_EQ(zolproto::ParseRequest(row.request.data(), uint32_t(row.request.size()), &layout), zolproto::Reason::kOk)
        << "the expected request does not meet its row of the protocol table";
    Bytes got = sent[0].bytes;
    if (row.address) {
      const zolproto::FieldView* field = RequestField(layout, row.address);
      ASSERT_NE(field, nullptr) << "the row has no field " << row.address;
      EXPECT_NE(WordAt(got, field->offset), 0u) << row.address << " should be an address";
      if (got.size() >= size_t(field->offset) + 4) std::memset(&got[field->offset], 0, 4);
    }
    EXPECT_EQ(got, row.request);
    EXPECT_EQ(sent[0].replySize, layout.replySize);
    if (row.sees) row.sees();
  }
}

// The header of an interface's requests. Rows that a second generation
// inherits are built once against it and sent under each generation's code.
struct Head {
  uint32_t code;
  uint32_t handle;
  Wire operator()(uint32_t method) const { return Wire().W(code).W(method).W(handle); }
};

// The slots of an interface that send a request of their own: those whose
// name has a row of the interface in the protocol table.
inline std::set<unsigned> SendingSlots(const SlotList& list) {
  std::set<unsigned> slots;
  for (unsigned s = 3; s < list.count(); ++s)
    if (list.Row(s)) slots.insert(s);
  return slots;
}

// An interface's table, its inherited rows first: it must name every slot
// that sends a request, each under the interface's code.
inline void RunTable(FakeDevice& device, const SlotList& list, std::vector<SlotRow> rows,
                     const std::vector<SlotRow>& own = {}) {
  rows.insert(rows.end(), own.begin(), own.end());
  std::set<unsigned> slots;
  for (const SlotRow& row : rows) {
    slots.insert(row.slot);
    EXPECT_EQ(WordAt(row.request, 0), list.code()) << list.name << " slot " << row.slot << " " << row.name;
  }
  EXPECT_EQ(slots, SendingSlots(list)) << list.name;
  RunRows(device, rows);
}

// A proxy an operation handed out: registered for that handle under the
// kind of iid. Gives the caller's reference back.
template <class I>
void ExpectProxy(I*& out, uint32_t handle, const IID& iid) {
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(zol::RemoteHandleOf(out), handle);
  EXPECT_EQ(zol::FindProxy(handle, zol::InterfaceKindOf(iid)), static_cast<IUnknown*>(out));
  out->Release();
  out = nullptr;
}

}  // namespace zoltest
