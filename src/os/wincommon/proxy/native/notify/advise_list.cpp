#include "advise_list.h"

#include <new>

namespace zol {

namespace {

constexpr uint32_t kFirstBuckets = 64;

uint32_t PointerWord(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

uint32_t AdviseList::HashProxy(const AdviseRecord& r) { return Mix(PointerWord(r.proxy) >> 3); }
uint32_t AdviseList::HashCookie(const AdviseRecord& r) { return Mix(r.cookie); }

// Module termination: process detach has released every proxy, and with
// them their records; whatever is left can no longer be withdrawn.
AdviseList::~AdviseList() {
  for (uint32_t b = 0; b < by_proxy_.size; ++b)
    for (AdviseRecord* r = by_proxy_.buckets[b].head; r;) {
      AdviseRecord* next = r->byProxy.next;
      delete r;
      r = next;
    }
  delete[] by_proxy_.buckets;
  delete[] by_cookie_.buckets;
}

bool AdviseList::Index::Reserve(uint32_t records) {
  if (buckets && records <= size) return true;
  const uint32_t grown = buckets ? size * 2 : kFirstBuckets;
  auto* fresh = new (std::nothrow) Bucket[grown]();
  if (!fresh) return buckets != nullptr;  // longer chains, still whole
  Bucket* old = buckets;
  const uint32_t oldSize = size;
  buckets = fresh;
  size = grown;
  // Old chains in order, each record appended to its new chain: the records
  // of one key keep their order.
  for (uint32_t b = 0; b < oldSize; ++b)
    for (AdviseRecord* r = old[b].head; r;) {
      AdviseRecord* next = (r->*links).next;
      Link(r);
      r = next;
    }
  delete[] old;
  return true;
}

void AdviseList::Index::Link(AdviseRecord* r) {
  Bucket& b = buckets[hash(*r) & (size - 1)];
  (r->*links).prev = b.tail;
  (r->*links).next = nullptr;
  if (b.tail)
    (b.tail->*links).next = r;
  else
    b.head = r;
  b.tail = r;
}

void AdviseList::Index::Unlink(AdviseRecord* r) {
  Bucket& b = buckets[hash(*r) & (size - 1)];
  AdviseRecord::Links& l = r->*links;
  if (l.prev)
    (l.prev->*links).next = l.next;
  else
    b.head = l.next;
  if (l.next)
    (l.next->*links).prev = l.prev;
  else
    b.tail = l.prev;
  l.prev = l.next = nullptr;
}

bool AdviseList::Append(AdviseRecord* record) {
  if (!by_proxy_.Reserve(count_ + 1) || !by_cookie_.Reserve(count_ + 1)) return false;
  by_proxy_.Link(record);
  by_cookie_.Link(record);
  ++count_;
  return true;
}

void AdviseList::Remove(AdviseRecord* record) {
  by_proxy_.Unlink(record);
  by_cookie_.Unlink(record);
  --count_;
}

AdviseRecord* AdviseList::FirstOf(IUnknown* proxy, uint32_t handle) {
  const AdviseRecord key{proxy, handle, 0, 0, {}, {}};
  for (AdviseRecord* r = by_proxy_.Head(HashProxy(key)); r; r = r->byProxy.next)
    if (r->proxy == proxy && r->handle == handle) return r;
  return nullptr;
}

AdviseRecord* AdviseList::FirstOf(IUnknown* proxy, uint32_t handle, uint32_t cookie) {
  const AdviseRecord key{proxy, handle, cookie, 0, {}, {}};
  for (AdviseRecord* r = by_cookie_.Head(HashCookie(key)); r; r = r->byCookie.next)
    if (r->proxy == proxy && r->handle == handle && r->cookie == cookie) return r;
  return nullptr;
}

AdviseRecord* AdviseList::FirstOfRegistration(uint32_t cookie, uint32_t serial) {
  const AdviseRecord key{nullptr, 0, cookie, serial, {}, {}};
  for (AdviseRecord* r = by_cookie_.Head(HashCookie(key)); r; r = r->byCookie.next)
    if (r->cookie == cookie && r->serial == serial) return r;
  return nullptr;
}

}  // namespace zol
