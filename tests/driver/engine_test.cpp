// The engine served directly: refusal of malformed requests, references,
// and the documented semantics of the opaque operations.
#include "fixture.h"

namespace zoltest {
namespace {

using zolproto::Reason;
using namespace zoldrv;

// Reverses the byte order, so that Poke, which stores the low byte first, leaves the value
// big-endian in the buffer: Big32(4) is 0x04000000 and is stored as 00 00 00 04. The chunk's own
// length needs this; the request's other words do not.
uint32_t Big32(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24); }

// Stores byte by byte, low byte first, so the offset need not be aligned (the count below sits at
// 58). The four bytes from offset on must already exist, as nothing here grows the buffer.
void Poke(Bytes& b, size_t offset, uint32_t w) {
  for (int i = 0; i < 4; ++i) b[offset + i] = uint8_t(w >> (8 * i));
}

class MalformedTest : public EngineTest {};

TEST_F(MalformedTest, EveryMalformedRequestIsRefusedAndChangesNothing) {
  const uint32_t manager = Manager();
  const uint32_t synth = Plugin(0), rack = Plugin(2);
  const uint32_t port = Call(kCodePlugin, 11, synth, {{{"index", 0}}}).value();
  Call(kCodePlugin, 3, synth, {{{"value", 7}}});  // kept value, read back at the end
  const Snapshot before = Take();

  struct Case {
    const char* what;
    Bytes request;
    Reason reason;
    uint32_t replySize = kAuto;
    uint32_t code = zolproto::kControlCode;
  };
  auto with = [](Bytes b, size_t offset, uint32_t w) {
    Poke(b, offset, w);
    return b;
  };
  auto plus = [](Bytes b, int extra) {
    b.resize(b.size() + extra);
    return b;
  };
  Bytes list = Build(kCodeManager, 7, manager, {{{"length", 14}, {"count", 1}}});  // chunk at 40, count at 58
  Bytes exchange = Build(kCodePlugin, 2, synth, {{{"size", 5}}});                  // size word at 28

  Case cases[] = {
      {"shorter than a header", Bytes(8, 0), Reason::kShortHeader},
      {"no request at all", Bytes(), Reason::kShortHeader},
      {"unknown interface code", Build(kCodePlugin, 3, synth) /*patched below*/, Reason::kUnknownInterface},
      {"unknown method", with(Build(kCodePlugin, 3, synth), 4, 13), Reason::kUnknownMethod},
      {"a method IPlugin2 never sends", with(Build(kCodePlugin, 0, synth), 0, kCodePlugin2), Reason::kUnknownMethod},
      {"one byte too many", plus(Build(kCodePlugin, 3, synth), 1), Reason::kSizeMismatch},
      {"one byte too few", plus(Build(kCodePlugin, 3, synth), -1), Reason::kSizeMismatch},
      {"length word beyond the data", with(exchange, 28, 10), Reason::kSizeMismatch},
      {"length word that wraps 32 + size", with(exchange, 28, 0xFFFFFFE5), Reason::kLengthTooLarge},
      {"count whose 8 x count wraps to 0", with(list, 58, 0x20000000), Reason::kLengthTooLarge},
      {"offer beyond any transfer", with(Build(kCodeCallback, kMethodWait, kCallbackManagerHandle), 16, 0xFFFFFFF4),
       Reason::kLengthTooLarge},
      {"chunk length disagrees with its length word", with(list, 40 + 4, Big32(4)), Reason::kBadChunk},
      {"chunk length that wraps to its length word",
       with(Build(kCodeManager, 7, manager, {{{"length", 8}}}), 44, 0xFFFFFFFF), Reason::kBadChunk},
      {"chunk shorter than its header", Build(kCodeManager, 7, manager, {{{"length", 4}}}), Reason::kBadChunk},
      {"required chunk missing", Build(kCodeManager, 7, manager), Reason::kBadChunk},
      {"reply buffer too large", Build(kCodePlugin, 3, synth), Reason::kBadReplySize, 12},
      {"no reply buffer", Build(kCodePlugin, 3, synth), Reason::kBadReplySize, 0},
      {"unknown control code", Build(kCodePlugin, 3, synth), Reason::kBadControlCode, kAuto,
       zolproto::kControlCode + 4},
      {"header handle that was never handed out", Build(kCodePlugin, 3, 0x50001234), Reason::kBadHeaderHandle},
      {"port request on a plug-in", Build(kCodePort, 2, synth), Reason::kWrongInterface},
      {"parameter set of a plug-in without parameters", Build(kCodeParameterSet, 0, rack), Reason::kWrongInterface},
      {"plug-in request on a port", Build(kCodePlugin, 3, port), Reason::kWrongInterface},
      {"handle argument that names nothing", Build(kCodePlugin, 5, synth, {{{"object", 0x50FFFFFF}}}),
       Reason::kBadHandleArgument},
      {"the root as an argument", Build(kCodePlugin, 5, synth, {{{"object", zolproto::kRootHandle}}}),
       Reason::kBadHandleArgument},
      {"driver-level request with a handle", Build(kCodeDriver, kMethodGetManagerHandle, manager),
       Reason::kBadHeaderHandle},
      {"callback manager request on a plug-in", Build(kCodeCallback, kMethodStop, synth), Reason::kBadHeaderHandle},
      {"kind the object does not serve", Build(kCodeUnknown, kMethodAddRef, synth, {{{"kind", zolproto::kKindPort}}}),
       Reason::kBadKind},
      {"kind 20 on the root", Build(kCodeUnknown, kMethodRelease, zolproto::kRootHandle, {{{"kind", 20}}}),
       Reason::kBadKind},
      {"registration block shorter than its size",
       plus(Build(kCodeCallback, kMethodRegister, kCallbackManagerHandle, {{{"blockSize", 12}}}), -3),
       Reason::kSizeMismatch},
  };
  Poke(cases[2].request, 0, 0xC4);  // no interface has that code

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = Send(c.request, c.replySize, c.code);
    EXPECT_EQ(r.result.kind, ServeResult::kRejected);
    EXPECT_EQ(r.result.reason, c.reason) << zolproto::ReasonName(r.result.reason);
    EXPECT_GE(r.result.status, 0x80000000u);
    // Only the status word may be written.
    for (size_t i = r.result.bytes; i < r.bytes.size(); ++i) {
      ASSERT_EQ(r.bytes[i], kUntouched) << "byte " << i;
    }
    if (r.bytes.size() >= 4) {
      EXPECT_EQ(r.status(), r.result.status);
    }
    EXPECT_TRUE(Take() == before);
  }
  EXPECT_EQ(engine.GetStats().rejected, sizeof cases / sizeof cases[0]);
  EXPECT_EQ(Call(kCodePlugin, 3, synth, {{{"value", 0}}}).value(), 7u);
}

// Requests whose last field is variable-size data of 0 to 3 bytes end where
// no word can be read: each sits in a heap block of its exact size, so a
// word loaded past the end stops the sanitizer build.
TEST_F(MalformedTest, NoWordIsReadPastARequestsEnd) {
  const uint32_t manager = Manager(), synth = Plugin(0), rack = Plugin(2);
  const uint32_t port = Call(kCodePlugin, 11, synth, {{{"index", 0}}}).value();
  const uint32_t engine0 = Call(kCodePlugin, 4, synth).value();
  auto handleFor = [&](const zolproto::Interface& i) -> uint32_t {
    switch (i.rule) {
      case zolproto::HeaderRule::kZero:
        return 0;
      case zolproto::HeaderRule::kCallbackManager:
        return kCallbackManagerHandle;
      default:
        break;
    }
    switch (i.kind) {
      case zolproto::kKindPort:
      case zolproto::kKindPort2:
        return port;
      case zolproto::kKindContainer:
      case zolproto::kKindContainer2:
        return rack;
      case zolproto::kKindEngine:
        return engine0;
      case zolproto::kKindManager:
      case zolproto::kKindManager2:
        return manager;
      default:
        return synth;
    }
  };
  int served = 0;
  for (int m = 0; m < zolproto::MethodCount(); ++m) {
    const zolproto::Method& method = zolproto::MethodAt(m);
    int last = 0;
    while (last + 1 < zolproto::kMaxRequestFields && method.request[last + 1].kind != zolproto::FieldKind::kEnd) ++last;
    const zolproto::Field& tail = method.request[last];
    if (tail.ref == zolproto::kNoRef || tail.kind == zolproto::FieldKind::kEnd) continue;
    for (int i = 0; i < zolproto::InterfaceCount(); ++i) {
      const zolproto::Interface& interface = zolproto::InterfaceAt(i);
      if (!(method.interfaces & interface.bit)) continue;
      for (uint32_t length = 0; length < 4; ++length) {
        Args args;
        args.words[method.request[tail.ref].name] = length;
        Bytes request = Build(interface.code, method.method, handleFor(interface), args);
        SCOPED_TRACE(std::string(interface.name) + "." + method.name + " with " + std::to_string(length) + " bytes");
        Send(request);
        ++served;
      }
    }
  }
  EXPECT_GT(served, 40);
}

TEST_F(EngineTest, EveryHandleCarriesOneReferenceUntilReleased) {
  const uint32_t manager = Manager();
  ASSERT_NE(manager, 0u);
  EXPECT_EQ(engine.OutstandingReferences(manager), 1u);

  // Seen through another interface: the same object and one more reference.
  Args qi;
  qi.blobs["riid"] = Bytes(zolproto::IidOfKind(zolproto::kKindManager2).bytes,
                           zolproto::IidOfKind(zolproto::kKindManager2).bytes + 16);
  Reply r = Call(kCodeUnknown, kMethodQueryInterface, manager, qi);
  EXPECT_EQ(r.status(), kStatusOk);
  EXPECT_EQ(r.value(), manager);
  EXPECT_EQ(Call(kCodeUnknown, kMethodAddRef, manager, {{{"kind", zolproto::kKindManager2}}}).status(), 3u);

  const uint32_t synth = Call(kCodeManager, 1, manager, {{{"plugin", 0}}}).value();
  const uint32_t out0 = Call(kCodePlugin, 11, synth, {{{"index", 0}}}).value();
  EXPECT_EQ(Call(kCodePlugin, 11, synth, {{{"index", 0}}}).value(), out0);
  EXPECT_EQ(engine.OutstandingReferences(), 3u + 1 + 2);
  std::vector<ObjectReport> objects(8);
  ASSERT_EQ(engine.ReportObjects(objects.data(), 8), 3u);

  // Down to 0: the object goes, and its handle with it.
  EXPECT_EQ(Call(kCodeUnknown, kMethodRelease, out0, {{{"kind", zolproto::kKindPort}}}).status(), 1u);
  EXPECT_EQ(Call(kCodeUnknown, kMethodRelease, out0, {{{"kind", zolproto::kKindPort}}}).status(), 0u);
  EXPECT_EQ(Call(kCodeUnknown, kMethodRelease, out0, {{{"kind", zolproto::kKindPort}}}).result.reason,
            Reason::kBadHeaderHandle);
  // Asked again, the port gets a new handle.
  uint32_t again = Call(kCodePlugin, 11, synth, {{{"index", 0}}}).value();
  EXPECT_NE(again, out0);
  EXPECT_EQ(Call(kCodeUnknown, kMethodRelease, again, {{{"kind", zolproto::kKindPort2}}}).status(), 0u);

  for (int i = 0; i < 3; ++i) Call(kCodeUnknown, kMethodRelease, manager, {{{"kind", zolproto::kKindManager}}});
  Call(kCodeUnknown, kMethodRelease, synth, {{{"kind", zolproto::kKindPlugin}}});
  EXPECT_EQ(engine.OutstandingReferences(), 0u);
  EXPECT_EQ(engine.ReportObjects(nullptr, 0), 0u);
}

TEST_F(EngineTest, TheTagReferenceIsKeptForLifeAndNotReported) {
  Args qi;
  qi.words["kind"] = zolproto::kKindUnknown;
  qi.blobs["riid"] = Bytes(zolproto::IidOfKind(zolproto::kKindCallbackManager).bytes,
                           zolproto::IidOfKind(zolproto::kKindCallbackManager).bytes + 16);
  Reply tag = Call(kCodeUnknown, kMethodQueryInterface, zolproto::kRootHandle, qi);
  ASSERT_EQ(tag.status(), kStatusOk);
  EXPECT_EQ(tag.value(), kCallbackManagerHandle);
  EXPECT_LT(tag.value(), 0x10000u);  // the library keeps its low 16 bits as the tag
  EXPECT_EQ(engine.OutstandingReferences(), 0u);

  // The handle equal to the tag answers for the callback manager itself.
  Reply manager = Call(kCodeUnknown, kMethodQueryInterface, tag.value() & 0xFFFF, qi);
  EXPECT_EQ(manager.value(), kCallbackManagerHandle);
  EXPECT_EQ(engine.OutstandingReferences(), 1u);
  EXPECT_EQ(
      Call(kCodeUnknown, kMethodRelease, kCallbackManagerHandle, {{{"kind", zolproto::kKindCallbackManager}}}).status(),
      1u);
  EXPECT_EQ(engine.OutstandingReferences(), 0u);

  // Anything else the root is asked for is refused.
  qi.blobs["riid"] =
      Bytes(zolproto::IidOfKind(zolproto::kKindPlugin).bytes, zolproto::IidOfKind(zolproto::kKindPlugin).bytes + 16);
  Reply refused = Call(kCodeUnknown, kMethodQueryInterface, zolproto::kRootHandle, qi);
  EXPECT_EQ(refused.status(), kStatusNoInterface);
  EXPECT_EQ(refused.value(), 0u);
}

TEST_F(EngineTest, ValuesAndRecordsAreKeptAndAnsweredOnTheNextExchange) {
  const uint32_t synth = Plugin(0);
  EXPECT_EQ(Call(kCodePlugin, 3, synth, {{{"value", 41}}}).value(), 0u);
  EXPECT_EQ(Call(kCodePlugin2, 18, synth, {{{"value", 5}}}).value(), 41u);  // IPlugin2 reaches the same value
  Call(kCodePlugin2, 24, synth, {{{"value", 9}}});                          // SendValueA only keeps it
  EXPECT_EQ(Call(kCodePlugin, 3, synth, {{{"value", 0}}}).value(), 9u);

  Args words;
  words.blobs["words"] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  Reply first = Call(kCodePlugin, 12, synth, words);
  EXPECT_EQ(Bytes(first.bytes.begin() + 4, first.bytes.end()), Bytes(16, 0));
  Reply second = Call(kCodePlugin, 12, synth, {});
  EXPECT_EQ(Bytes(second.bytes.begin() + 4, second.bytes.end()), words.blobs["words"]);

  // Data comes back reversed.
  Args data;
  data.words["size"] = 4;
  data.blobs["data"] = {'a', 'b', 'c', 'd'};
  Reply r = Call(kCodePlugin, 2, synth, data);
  EXPECT_EQ(Bytes(r.bytes.begin() + 4, r.bytes.end()), (Bytes{'d', 'c', 'b', 'a'}));
}

TEST_F(EngineTest, ParametersAreIndexedAndBounded) {
  const uint32_t synth = Plugin(0);  // four parameters
  Call(kCodeParameterSet, 10, synth, {{{"index", 3}, {"value", 30}}});
  Call(kCodeParameterSet, 10, synth, {{{"index", 0}, {"value", 10}}});
  EXPECT_EQ(Call(kCodeParameterSet, 4, synth, {{{"index", 3}}}).value(), 30u);
  EXPECT_EQ(Call(kCodeParameterSet, 8, synth, {{{"index", 0}}}).value(), 10u);
  Reply beyond = Call(kCodeParameterSet, 10, synth, {{{"index", 4}, {"value", 1}}});
  EXPECT_EQ(beyond.result.kind, ServeResult::kDone);
  EXPECT_EQ(beyond.status(), kStatusNotFound);
}

TEST_F(EngineTest, ObjectsAreReachedThroughThePopulation) {
  const uint32_t synth = Plugin(0), filter = Plugin(1), rack = Plugin(2);
  EXPECT_EQ(Call(kCodePlugin, 10, synth, {{{"index", 0}}}).status(), kStatusNotFound);  // no inputs

  uint32_t filterIn1 = Call(kCodePlugin, 10, filter, {{{"index", 1}}}).value();
  EXPECT_EQ(Call(kCodePort, 0, filterIn1).value(), filter);
  EXPECT_EQ(Call(kCodePort, 6, filterIn1, {{{"index", 1}}}).value(), filterIn1);

  uint32_t engine0 = Call(kCodePlugin, 4, synth).value();
  EXPECT_EQ(Call(kCodePort2, 11, filterIn1).value(), engine0);                       // both plug-ins run on engine 0
  EXPECT_EQ(Call(kCodeManager, 12, Manager(), {{{"object", filter}}}).value(), 1u);  // its number

  // The rack contains the synth and the filter.
  EXPECT_EQ(Call(kCodeContainer, 19, rack, {{{"index", 1}}}).value(), filter);
  EXPECT_EQ(Call(kCodeContainer2, 23, rack, {{{"index", 3}}}).value(), filterIn1);  // synth has 2 ports, filter's 2nd
  Args byId;
  byId.blobs["id"].resize(16);
  PortId(DefaultPopulation(), 1, 1, byId.blobs["id"].data());
  EXPECT_EQ(Call(kCodeContainer, 20, rack, byId).value(), filterIn1);
  EXPECT_EQ(Call(kCodeContainer, 21, rack, byId).status(), kStatusNotFound);  // it is an input

  Args selector;
  selector.blobs["selector"].assign(DefaultPopulation().plugins[3].classId,
                                    DefaultPopulation().plugins[3].classId + 16);
  uint32_t meter = Call(kCodeManager, 3, Manager(), selector).value();
  EXPECT_EQ(Call(kCodeManager, 12, Manager(), {{{"object", meter}}}).value(), 3u);
}

TEST_F(EngineTest, ListsAreFilledFromThePopulation) {
  const uint32_t synth = Plugin(0), manager = Manager();
  const uint32_t before = engine.OutstandingReferences();

  // IPlugin form without a cursor: only the count, no reference handed out.
  Reply count = Call(kCodePlugin, 14, synth, {{{"length", 8}, {"capacity", 8}}});
  EXPECT_EQ(count.status(), kStatusOk);
  EXPECT_EQ(count.value(), 4u);
  EXPECT_EQ(engine.OutstandingReferences(), before);

  // With a cursor: two of four entries, the cursor advanced by 16.
  Reply two = Call(kCodePlugin, 14, synth, {{{"length", 8}, {"capacity", 2}, {"cursor", 0x1000}}});
  EXPECT_EQ(two.value(), 2u);
  EXPECT_EQ(two.Word(8), 0x1010u);
  EXPECT_EQ(two.Word(12), 0u);  // tag: plug-in number
  EXPECT_EQ(two.Word(16), synth);
  EXPECT_EQ(two.Word(20), 1u);
  EXPECT_EQ(engine.OutstandingReferences(), before + 2);

  // Manager form, filtered by the chunk type.
  Args filters;
  filters.words = {{"length", 8}, {"count", 3}};
  filters.chunkType = "FILT";
  Reply one = Call(kCodeManager, 7, manager, filters);
  EXPECT_EQ(one.status(), kStatusOk);
  EXPECT_EQ(one.value(), Call(kCodeManager, 1, manager, {{{"plugin", 1}}}).value());
  EXPECT_EQ(one.Word(12), one.value());
  EXPECT_EQ(one.Word(20), 0u);  // only one filter: the rest stays empty
  filters.chunkType = "NONE";
  EXPECT_EQ(Call(kCodeManager, 7, manager, filters).status(), kStatusNotFound);

  // The container form carries the address of the client's cursor: refused by status.
  Reply container = Call(kCodeContainer, 13, Plugin(2), {{{"length", 8}, {"capacity", 2}}});
  EXPECT_EQ(container.result.kind, ServeResult::kDone);
  EXPECT_EQ(container.status(), kStatusNotImplemented);
  EXPECT_EQ(container.value(), 0u);
}

TEST_F(EngineTest, OverlappingBuffersAreServedAsABufferedDispatcherWouldPassThem) {
  const uint32_t synth = Plugin(0);
  Bytes buffer = Build(kCodePlugin, 2, synth, {{{"size", 4}}, {{"data", {1, 2, 3, 4}}}});
  ServeResult r =
      engine.Serve(connection, zolproto::kControlCode, buffer.data(), uint32_t(buffer.size()), buffer.data(), 8);
  EXPECT_EQ(r.kind, ServeResult::kDone);
  EXPECT_EQ(Bytes(buffer.begin() + 4, buffer.begin() + 8), (Bytes{4, 3, 2, 1}));
}

}  // namespace
}  // namespace zoltest
