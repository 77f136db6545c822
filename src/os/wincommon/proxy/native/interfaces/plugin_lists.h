// The list operations that fill a caller's array of PluginListEntry through a
// cursor, shared by the plug-in and container interfaces.
#pragma once

#include "../channel/request.h"
#include "../include/zolproxy.h"
#include "../platform.h"

namespace zol {

// How an entry's handle becomes a pointer: always a new reference on an
// IPlugin proxy (GetProxy), or, in the container form, the first proxy
// already registered under the handle (any interface, no reference added)
// before a new IPlugin proxy is made.
enum class EntryRule { Wrap, KnownFirst };

// Makes the plug-in handles of n written entries IPlugin pointers, in place;
// *converted tells whether any became one. When one cannot, everything the
// entries would have held is given back: the proxies already made are
// released, the handles not yet made proxies go back to the driver on
// `channel`, and every one of the n entries is left with a null plugin and
// the driver's tag. The caller then holds nothing and finds no handle where a
// pointer belongs; the count and cursor still say how many entries came.
HRESULT WrapEntries(HANDLE channel, PluginListEntry* entries, uint32_t n, EntryRule rule, bool* converted);
// The same giving back for entries none of which was made a pointer.
void GiveBackEntries(HANDLE channel, PluginListEntry* entries, uint32_t n, EntryRule rule);

// One list request's cursor: what it asks for (the room the caller's count
// gives, the cursor word) and, whatever the status, what it writes back: the
// new count, the new cursor, and the entries between the old cursor and the
// new. The reply's cursor is outside input: it is taken only when it lies on
// whole entries within the room this reply had and the driver delivered
// them; otherwise the reply is refused (E_FAIL) and the caller's count,
// cursor and list stay as they were. Without a chunk (the plug-in form) the
// request asks for nothing and nothing comes back.
class ListCursor {
 public:
  enum Form {
    kValue,    // the cursor word is the cursor's value
    kAddress,  // the cursor word is the address of the caller's cursor variable
  };
  // The reply parts the cursor reads: count, the new cursor, the entries.
  static constexpr field::Parts kBacks =
      field::Three(zolproto::FieldKind::kWord, 4, zolproto::FieldKind::kCursor, 4, zolproto::FieldKind::kEntries, 0);

  ListCursor(HANDLE channel, const void* chunk, uint32_t* count, PluginListEntry** cursor, Form form);
  ListCursor(const ListCursor&) = delete;
  ListCursor& operator=(const ListCursor&) = delete;

  uint32_t capacity() const { return capacity_; }
  uint32_t word() const { return word_; }
  uint64_t replyBytes() const;
  static bool Read(void* self, const Reply& reply, uint32_t at);

  // The operation's result: the request's, unless entries came back; those
  // become pointers under `rule` (WrapEntries says what a failure leaves).
  HRESULT Finish(HRESULT hr, EntryRule rule);

 private:
  HANDLE channel_;
  uint32_t* count_ = nullptr;
  PluginListEntry** cursor_ = nullptr;
  PluginListEntry* start_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t word_ = 0;
  uint32_t entries_ = 0;  // written at start_
  uint32_t zero_ = 0;     // the cursor variable stood in for when the caller has none
};

// The plug-in form (IPlugin 14, IPlugin2 14 and 23): the request carries the
// cursor's value, and the chunk may be absent; entries become IPlugin
// proxies through GetProxy. With data, trailing data (size, bytes) is sent,
// chunk or not.
template <class Request>
HRESULT ListPluginsByCursorValue(Request request, const void* chunk, uint32_t* count, PluginListEntry** cursor) {
  ListCursor list(request.channel(), chunk, count, cursor, ListCursor::kValue);
  return list.Finish(request.OptionalChunk(chunk)
                         .Word(list.capacity())
                         .Cursor(list.word())
                         .template ReadBack<ListCursor::kBacks>(list.replyBytes(), ListCursor::Read, &list)
                         .Send(),
                     EntryRule::Wrap);
}
template <class Request>
HRESULT ListPluginsByCursorValue(Request request, const void* chunk, uint32_t* count, PluginListEntry** cursor,
                                 uint32_t size, const void* data) {
  ListCursor list(request.channel(), chunk, count, cursor, ListCursor::kValue);
  return list.Finish(request.OptionalChunk(chunk)
                         .Word(list.capacity())
                         .Cursor(list.word())
                         .Bytes(size, data)
                         .template ReadBack<ListCursor::kBacks>(list.replyBytes(), ListCursor::Read, &list)
                         .Send(),
                     EntryRule::Wrap);
}

// The container form: the request carries the address of the caller's cursor
// variable, a chunk is required, and an entry takes the first proxy already
// registered under its handle (any interface, no reference added) before a
// new IPlugin proxy is made.
template <class Request>
HRESULT ListPluginsByCursorAddress(Request request, const void* chunk, uint32_t* count, PluginListEntry** cursor) {
  ListCursor list(request.channel(), chunk, count, cursor, ListCursor::kAddress);
  return list.Finish(request.Chunk(chunk)
                         .Word(list.capacity())
                         .Word(list.word())
                         .template ReadBack<ListCursor::kBacks>(list.replyBytes(), ListCursor::Read, &list)
                         .Send(),
                     EntryRule::KnownFirst);
}

}  // namespace zol
