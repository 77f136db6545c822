// The AdviseList: one record per advise a client made through a proxy, so
// that its UnadviseSink and the proxy's last Release find what to withdraw.
//
// Searches behave as on one list that records are appended to and searched
// from the head: the first record that matches, in the order they were
// made. Two indexes, by proxy and by cookie, each keep that order among the
// records of one key, so no operation walks records of other proxies or
// cookies (beyond the few sharing a bucket).
//
// Not locked: the caller holds the list's lock.
#pragma once

#include <cstdint>

#include "../include/zolproxy.h"

namespace zol {

struct AdviseRecord {
  IUnknown* proxy;
  uint32_t handle;
  uint32_t cookie;
  uint32_t serial;  // the registration's, so a stale record never withdraws another

  struct Links {
    AdviseRecord* prev = nullptr;
    AdviseRecord* next = nullptr;
  };
  Links byProxy, byCookie;
};

class AdviseList {
 public:
  AdviseList() = default;
  ~AdviseList();  // frees every record left
  AdviseList(const AdviseList&) = delete;
  AdviseList& operator=(const AdviseList&) = delete;

  // False when the indexes cannot have room for it (the record stays the caller's).
  bool Append(AdviseRecord* record);
  // Takes the record out of the list; it becomes the caller's.
  void Remove(AdviseRecord* record);

  // The first record of (proxy, handle), and of that cookie when given.
  AdviseRecord* FirstOf(IUnknown* proxy, uint32_t handle);
  AdviseRecord* FirstOf(IUnknown* proxy, uint32_t handle, uint32_t cookie);
  // The first record of a registration, whatever its proxy.
  AdviseRecord* FirstOfRegistration(uint32_t cookie, uint32_t serial);

 private:
  struct Bucket {
    AdviseRecord* head;
    AdviseRecord* tail;
  };
  // One index: chains of records hashed by one key, each chain in append
  // order. The table doubles as records come (order kept: a key's records
  // stay in one chain); when it cannot grow the chains just get longer.
  struct Index {
    Bucket* buckets = nullptr;
    uint32_t size = 0;  // a power of two
    AdviseRecord::Links AdviseRecord::*links;
    uint32_t (*hash)(const AdviseRecord&);

    bool Reserve(uint32_t records);
    void Link(AdviseRecord* r);
    void Unlink(AdviseRecord* r);
    AdviseRecord* Head(uint32_t hashValue) const { return buckets ? buckets[hashValue & (size - 1)].head : nullptr; }
  };

  static uint32_t HashProxy(const AdviseRecord& r);
  static uint32_t HashCookie(const AdviseRecord& r);
  static uint32_t Mix(uint32_t v) { return v * 0x9E3779B1u; }

  Index by_proxy_{nullptr, 0, &AdviseRecord::byProxy, HashProxy};
  Index by_cookie_{nullptr, 0, &AdviseRecord::byCookie, HashCookie};
  uint32_t count_ = 0;
};

}  // namespace zol
