// The external-BMC byte stream: frames, escapes, checksums, control messages and bad input.
#include <gtest/gtest.h>

#include "sim/bmc/bmc_service.h"
#include "sim/bmc_kcs/extern_framing.h"

namespace sim {
namespace {

struct Seen {
  std::vector<std::string> Events; // "req seq netfn lun cmd: data", "ctl bytes", "err"
};

static void Decode(const std::vector<uint8_t>& Stream, Seen& S, size_t Chunk) {
  ExternDecoder D;
  D.OnRequest = [&](const ExternRequest& R) {
    char T[48];
    std::snprintf(T, sizeof(T), "req %02x %02x %u %02x:", R.Seq, R.NetFn, R.Lun, R.Cmd);
    S.Events.push_back(T + (R.Data.empty() ? "" : " " + HexBytes(R.Data)));
  };
  D.OnControl = [&](const std::vector<uint8_t>& B) { S.Events.push_back("ctl " + HexBytes(B)); };
  D.OnError = [&](const std::string&) { S.Events.push_back("err"); };
  for (size_t I = 0; I < Stream.size(); I += Chunk) {
    D.Feed(Stream.data() + I, std::min(Chunk, Stream.size() - I));
  }
}

TEST(ExternFraming, StreamsDecodeAlikeWhateverTheyAreSplitInto) {
  struct Case {
    const char* What;
    std::string Stream;
    std::vector<std::string> Expected;
  };
  const std::vector<Case> Cases = {
      {"QEMU's greeting: version 1, capabilities 0x3F",
       "ff 01 a1 08 3f a1",
       {"ctl ff 01", "ctl 08 3f"}},
      // seq 5, NetFn 6 LUN 0, Get Device ID; 05+18+01+e2 = 0x100
      {"Get Device ID", "05 18 01 e2 a0", {"req 05 06 0 01:"}},
      {"LUN in the low two bits", "05 1b 01 df a0", {"req 05 06 3 01:"}},
      // data a0 a1 aa escaped; checksum of 07 d8 04 a0 a1 aa is 0x32
      {"escaped data bytes", "07 d8 04 aa b0 aa b1 aa ba 32 a0", {"req 07 36 0 04: a0 a1 aa"}},
      // checksum itself is 0xa0: 01 00 09 56 -> sum 0x60, checksum 0xa0, escaped
      {"escaped checksum", "01 00 09 56 aa b0 a0", {"req 01 00 0 09: 56"}},
      {"bad checksum is dropped, the next frame is read",
       "05 18 01 e3 a0 05 18 01 e2 a0",
       {"err", "req 05 06 0 01:"}},
      {"too short for seq, NetFn, cmd and checksum", "05 18 e3 a0", {"err"}},
      {"empty message", "a0", {"err"}},
      {"empty control message", "a1", {"err"}},
      {"escape right before the end byte", "05 18 01 aa a0 ff 01 a1", {"err", "ctl ff 01"}},
      {"escaped byte without bit 4", "05 18 aa 01 e2 a0 08 3f a1", {"err", "ctl 08 3f"}},
      {"escaped control bytes", "01 aa b0 a1", {"ctl 01 a0"}},
  };
  for (const auto& C : Cases) {
    for (size_t Chunk : {size_t{1}, size_t{3}, size_t{4096}}) {
      Seen S;
      Decode(ParseHexBytes(C.Stream), S, Chunk);
      EXPECT_EQ(S.Events, C.Expected) << C.What << ", fed " << Chunk << " bytes at a time";
    }
  }
}

TEST(ExternFraming, OverlongFrameIsDroppedOnceAndDecodingRecovers) {
  std::vector<uint8_t> Stream(ExternDecoder::kMaxFrame * 3, 0x11);
  Stream.push_back(0xA0);
  for (uint8_t B : ParseHexBytes("05 18 01 e2 a0")) {
    Stream.push_back(B);
  }
  Seen S;
  Decode(Stream, S, 512);
  EXPECT_EQ(S.Events, (std::vector<std::string>{"err", "req 05 06 0 01:"}));
}

TEST(ExternFraming, EncodedFramesDecodeBack) {
  // A response: NetFn + 1, the request's sequence and command, completion code, data; every
  // special byte escaped, checksum included.
  ExternRequest R{0xA0, 0x36, 0, 0xAA, {}};
  const std::vector<uint8_t> Data = {0xA1, 0x00, 0xAA, 0xA0, 0x10};
  Seen S;
  Decode(EncodeExternResponse(R, 0x00, Data), S, 1);
  EXPECT_EQ(S.Events, (std::vector<std::string>{"req a0 37 0 aa: 00 a1 00 aa a0 10"}));

  for (int Checksum = 0; Checksum < 256; Checksum++) {
    // Requests whose checksum takes every value, including the three special bytes.
    ExternRequest Q{1, 0x06, 0, 0x01, {static_cast<uint8_t>(Checksum)}};
    const auto Frame = EncodeExternRequest(Q);
    EXPECT_EQ(std::count(Frame.begin(), Frame.end(), 0xA0), 1);
    EXPECT_EQ(Frame.back(), 0xA0);
    Seen T;
    Decode(Frame, T, 4096);
    ASSERT_EQ(T.Events.size(), 1u) << Checksum;
    EXPECT_EQ(T.Events[0].substr(0, 3), "req") << Checksum;
  }

  Seen C;
  Decode(EncodeExternControl({0x04, 0xAA}), C, 1);
  EXPECT_EQ(C.Events, (std::vector<std::string>{"ctl 04 aa"}));
}

} // namespace
} // namespace sim
