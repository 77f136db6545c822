// Requests built from the protocol table by field name: what the driver
// tests, the engine benchmark and the engine fuzzer send. No test framework.
#ifndef ZOL_TESTS_DRIVER_REQUESTS_H
#define ZOL_TESTS_DRIVER_REQUESTS_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "protocol/protocol.h"

namespace zoltest {

// The protocol's interface codes and method names, unqualified in the tests.
using enum zolproto::InterfaceCode;
using enum zolproto::DriverMethod;
using enum zolproto::UnknownMethod;
using enum zolproto::CallbackMethod;

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes& b, uint32_t w) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(w >> (8 * i)));
}
inline uint32_t Get32(const Bytes& b, size_t offset) {
  return offset + 4 <= b.size() ? zolproto::Load32(b.data(), uint32_t(offset)) : 0;
}

// Named overrides for one request: words by field name, blobs for 16-byte
// fields and records. Length and count words default to 0; a chunk gets the
// type "ALL " and the IFF length its length word implies.
struct Args {
  Args() = default;
  Args(std::map<std::string, uint32_t> w, std::map<std::string, Bytes> b = {})
      : words(std::move(w)), blobs(std::move(b)) {}
  std::map<std::string, uint32_t> words;
  std::map<std::string, Bytes> blobs;
  std::string chunkType = "ALL ";
};

// The header alone when the table has no such row.
inline Bytes Build(uint32_t code, uint32_t method, uint32_t handle, const Args& args = {}) {
  const zolproto::Method* m = zolproto::FindMethod(zolproto::FindInterface(code), method);
  Bytes b;
  Put32(b, code);
  Put32(b, method);
  Put32(b, handle);
  if (!m) return b;
  uint32_t words[zolproto::kMaxRequestFields] = {};
  for (int i = 0; i < zolproto::kMaxRequestFields && m->request[i].kind != zolproto::FieldKind::kEnd; ++i) {
    const zolproto::Field& f = m->request[i];
    auto w = args.words.find(f.name);
    auto blob = args.blobs.find(f.name);
    using K = zolproto::FieldKind;
    switch (f.kind) {
      case K::kGuid:
      case K::kSelector:
      case K::kRecord:
      case K::kPadding: {
        size_t size = f.ref == zolproto::kNoRef ? f.size : words[f.ref];
        Bytes bytes = blob != args.blobs.end() ? blob->second : Bytes(size, 0);
        bytes.resize(size);
        b.insert(b.end(), bytes.begin(), bytes.end());
        break;
      }
      case K::kData:
        for (uint32_t k = 0; k < words[f.ref]; ++k)
          b.push_back(blob != args.blobs.end() && k < blob->second.size() ? blob->second[k] : uint8_t(k + 1));
        break;
      case K::kEntries:
        b.insert(b.end(), size_t(words[f.ref]) * 8, 0);
        break;
      case K::kChunk: {
        uint32_t len = words[f.ref];
        if (len < 8) {
          b.insert(b.end(), len, uint8_t('x'));
          break;
        }
        b.insert(b.end(), args.chunkType.begin(), args.chunkType.begin() + 4);
        uint32_t data = len - 8;
        for (int k = 3; k >= 0; --k) b.push_back(uint8_t(data >> (8 * k)));
        b.insert(b.end(), data, uint8_t('d'));
        break;
      }
      default:
        words[i] = w != args.words.end() ? w->second : 0;
        Put32(b, words[i]);
        break;
    }
  }
  return b;
}

inline uint32_t ReplySizeOf(const Bytes& request) {
  zolproto::Layout layout;
  return zolproto::ParseRequest(request.data(), uint32_t(request.size()), &layout) == zolproto::Reason::kOk
             ? layout.replySize
             : 8;
}

// The registration request of an advise on `object` through `iid`.
inline Bytes RegisterRequest(uint32_t manager, uint32_t object, const zolproto::Iid& iid, uint32_t cookie,
                             uint32_t value = 0) {
  Args a;
  a.words = {{"object", object}, {"cookie", cookie}, {"value", value}, {"blockSize", 12}};
  a.blobs["iid"] = Bytes(iid.bytes, iid.bytes + 16);
  return Build(kCodeCallback, kMethodRegister, manager, a);
}

// The callback manager query the library makes of the root: presenting IUnknown.
inline Bytes CallbackManagerQuery() {
  Args qi;
  qi.words["kind"] = zolproto::kKindUnknown;
  const zolproto::Iid& iid = zolproto::IidOfKind(zolproto::kKindCallbackManager);
  qi.blobs["riid"] = Bytes(iid.bytes, iid.bytes + 16);
  return Build(kCodeUnknown, kMethodQueryInterface, zolproto::kRootHandle, qi);
}

}  // namespace zoltest

#endif
