// The trace decoder names requests and fields from the table, and reads a
// wait reply's entries and trailer only as far as its size word says.
#include "decode.h"
#include "fixture.h"

namespace zoltest {
namespace {

using namespace zoldrv;

TEST_F(EngineTest, ExchangesAreDecodedByName) {
  const uint32_t synth = Plugin(0);
  Bytes request = Build(kCodePlugin, 11, synth, {{{"index", 1}}});
  Reply reply = Send(request);
  EXPECT_EQ(zolctl::NameOf(request.data(), uint32_t(request.size())), "IPlugin.GetPortB (0xC5/11)");
  std::string text =
      zolctl::DescribeExchange(request.data(), uint32_t(request.size()), reply.bytes.data(), reply.result.bytes);
  EXPECT_NE(text.find("> index        1"), std::string::npos) << text;
  EXPECT_NE(text.find("< status       0x00000000 S_OK"), std::string::npos) << text;
  EXPECT_NE(text.find("< port"), std::string::npos) << text;

  Bytes bad = Build(kCodePlugin, 3, synth);
  bad.push_back(0);
  EXPECT_NE(zolctl::DescribeExchange(bad.data(), uint32_t(bad.size()), nullptr, 0).find("! request size"),
            std::string::npos);
}

TEST_F(EngineTest, WaitRepliesShowTheirEntriesAndTrailer) {
  Advise(Manager(), zolproto::IidOfKind(zolproto::kKindManager), 7);
  Call(kCodeCallback, kMethodStart, kCallbackManagerHandle);
  engine.InjectEvent(Manager(), 12, 34);
  Bytes request = Build(kCodeCallback, kMethodWait, kCallbackManagerHandle, {{{"offer", 64}}});
  Reply reply = Send(request);
  std::string text =
      zolctl::DescribeExchange(request.data(), uint32_t(request.size()), reply.bytes.data(), reply.result.bytes);
  EXPECT_NE(text.find("entry     cookie 7, 8 data bytes: event 12, arg 34"), std::string::npos) << text;
  EXPECT_NE(text.find("trailer   tag 0xCA11, mark 0x5ACEFACE"), std::string::npos) << text;
}

}  // namespace
}  // namespace zoltest
