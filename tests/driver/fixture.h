// Builds requests from the protocol table and serves them on a bare engine,
// each request and reply in a heap block of its exact size so that
// AddressSanitizer sees any access outside them.
#ifndef ZOL_TESTS_DRIVER_FIXTURE_H
#define ZOL_TESTS_DRIVER_FIXTURE_H

#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "protocol/protocol.h"

namespace zoltest {

using Bytes = std::vector<uint8_t>;

// Appends the least significant byte first, so 0x12345678 becomes 78 56 34 12.
inline void Put32(Bytes& b, uint32_t w) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(w >> (8 * i)));
}
inline uint32_t Get32(const Bytes& b, size_t offset) { return zolproto::Load32(b.data(), uint32_t(offset)); }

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

// Walks the method's field list in table order after a 12-byte header of code, method and handle.
// Sizes come from words written earlier in the same walk, so changing a length in args resizes the
// part that depends on it. An unknown method fails the test and returns the header alone.
inline Bytes Build(uint32_t code, uint32_t method, uint32_t handle, const Args& args = {}) {
  const zolproto::Method* m = zolproto::FindMethod(zolproto::FindInterface(code), method);
  EXPECT_NE(m, nullptr) << std::hex << code << "/" << method;
  Bytes b;
  Put32(b, code);
  Put32(b, method);
  Put32(b, handle);
  if (!m) return b;
  // Indexed by field position, as f.ref is. A length word must come before the field it sizes, or
  // that field still sees 0 here.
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
        // The field's size wins over the blob's: a long blob is cut and a short one padded with
        // zeros, so the fields after it keep their offsets. A blob passed without its length word
        // is therefore cut to nothing.
        bytes.resize(size);
        b.insert(b.end(), bytes.begin(), bytes.end());
        break;
      }
      case K::kData:
        // Bytes the blob doesn't supply count up from 1, so they show their position; the pattern
        // wraps, with index 255 giving 0.
        for (uint32_t k = 0; k < words[f.ref]; ++k)
          b.push_back(blob != args.blobs.end() && k < blob->second.size() ? blob->second[k] : uint8_t(k + 1));
        break;
      case K::kEntries:
        // Widened before the multiplication, so a large count can't wrap in 32 bits.
        b.insert(b.end(), size_t(words[f.ref]) * 8, 0);
        break;
      case K::kChunk: {
        uint32_t len = words[f.ref];
        // Too short for a type and a length, so the chunk is filler of exactly the stated size.
        if (len < 8) {
          b.insert(b.end(), len, uint8_t('x'));
          break;
        }
        b.insert(b.end(), args.chunkType.begin(), args.chunkType.begin() + 4);
        uint32_t data = len - 8;
        // The chunk's own length is big-endian, unlike the words around it, and leaves out its
        // 8-byte header: a length word of 20 gives 12, written 00 00 00 0C.
        for (int k = 3; k >= 0; --k) b.push_back(uint8_t(data >> (8 * k)));
        b.insert(b.end(), data, uint8_t('d'));
        break;
      }
      default:
        // Every other kind is a single word, kept so that later fields can refer to it.
        words[i] = w != args.words.end() ? w->second : 0;
        Put32(b, words[i]);
        break;
    }
  }
  return b;
}

// A request that doesn't parse has no layout to take a size from; 8 bytes still hold the status
// and value words.
inline uint32_t ReplySizeOf(const Bytes& request) {
  zolproto::Layout layout;
  return zolproto::ParseRequest(request.data(), uint32_t(request.size()), &layout) == zolproto::Reason::kOk
             ? layout.replySize
             : 8;
}

struct Reply {
  zoldrv::ServeResult result;
  Bytes bytes;  // the whole reply buffer as it is after the call
  uint32_t Word(size_t offset) const { return Get32(bytes, offset); }
  uint32_t status() const { return Word(0); }
  uint32_t value() const { return Word(4); }
};

constexpr uint32_t kAuto = 0xFFFFFFFFu;
// Fills the reply before the call, so bytes the engine left alone can be told from zeros it wrote.
constexpr uint8_t kUntouched = 0xEE;

class EngineTest : public ::testing::Test {
 protected:
  struct Done {
    uint32_t token, status, bytes;
  };

  EngineTest() : engine(MakeHooks()) { connection = engine.OpenConnection(); }

  zoldrv::Hooks MakeHooks() {
    zoldrv::Hooks h{};
    h.context = this;
    h.alloc = [](void*, size_t n) { return malloc(n); };
    h.free = [](void*, void* p) { free(p); };
    // The lock hooks do nothing, so tests on this fixture must enter the engine from one thread at
    // a time.
    h.lock = [](void*) {};
    h.unlock = [](void*) {};
    // Captureless lambdas convert to plain function pointers; the fixture is reached through the
    // context set above.
    h.completed = [](void* c, uint32_t token, uint32_t status, uint32_t bytes) {
      static_cast<EngineTest*>(c)->completions.push_back({token, status, bytes});
    };
    return h;
  }

  // Both buffers are freed on return, so a wait that may stay pending must not go through here:
  // its completion would write to the reply later. Such a wait needs buffers that outlive it.
  Reply Send(const Bytes& request, uint32_t replySize = kAuto, uint32_t code = zolproto::kControlCode) {
    if (replySize == kAuto) replySize = ReplySizeOf(request);
    std::unique_ptr<uint8_t[]> in(new uint8_t[request.size() ? request.size() : 1]);
    if (!request.empty()) memcpy(in.get(), request.data(), request.size());
    std::unique_ptr<uint8_t[]> out(new uint8_t[replySize ? replySize : 1]);
    memset(out.get(), kUntouched, replySize);
    Reply reply;
    reply.result = engine.Serve(connection, code, in.get(), uint32_t(request.size()), out.get(), replySize);
    // Copies the full buffer whatever the result says was returned, so tests can also look past
    // the written part.
    reply.bytes.assign(out.get(), out.get() + replySize);
    return reply;
  }

  Reply Call(uint32_t code, uint32_t method, uint32_t handle, const Args& args = {}) {
    return Send(Build(code, method, handle, args));
  }

  // This method returns its handle in the first reply word, where others put a status. Each call
  // also takes a reference.
  uint32_t Manager() { return Call(0xC0, 4, 0).status(); }
  // Plug-in number `n` through the manager; each call holds one more reference.
  uint32_t Plugin(uint32_t n) { return Call(0xCB, 1, Manager(), {{{"plugin", n}}}).value(); }

  // A client's advise: the registration id.
  uint32_t Advise(uint32_t object, const zolproto::Iid& iid, uint32_t cookie, uint32_t value = 0) {
    Args a;
    a.words = {{"object", object}, {"cookie", cookie}, {"value", value}, {"blockSize", 12}};
    a.blobs["iid"] = Bytes(iid.bytes, iid.bytes + 16);
    Reply r = Call(0x07, 0, zoldrv::kCallbackManagerHandle, a);
    EXPECT_EQ(r.status(), zoldrv::kStatusOk);
    return r.value();
  }

  // Everything a rejected request must leave as it was.
  struct Snapshot {
    uint32_t references, registrations, queued, objects;
    bool operator==(const Snapshot&) const = default;
  };
  // A null array with capacity 0 asks ReportObjects for the count alone.
  Snapshot Take() {
    return {engine.OutstandingReferences(), engine.RegistrationCount(), engine.QueuedEntries(),
            engine.ReportObjects(nullptr, 0)};
  }

  zoldrv::Engine engine;
  uint32_t connection;
  std::vector<Done> completions;
};

}  // namespace zoltest

#endif
