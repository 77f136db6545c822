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
#include "requests.h"

namespace zoltest {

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

  uint32_t Manager() { return Call(kCodeDriver, kMethodGetManagerHandle, 0).status(); }
  // Plug-in number `n` through the manager; each call holds one more reference.
  uint32_t Plugin(uint32_t n) { return Call(kCodeManager, 1, Manager(), {{{"plugin", n}}}).value(); }

  // A client's advise: the registration id.
  uint32_t Advise(uint32_t object, const zolproto::Iid& iid, uint32_t cookie, uint32_t value = 0) {
    Reply r = Send(RegisterRequest(zoldrv::kCallbackManagerHandle, object, iid, cookie, value));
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
