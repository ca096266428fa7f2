// The BMC process's KCS front end over a socket pair, the way QEMU's external-BMC device talks
// to it: answers, silence, bad input, and boots counted across the host's resets.
#include <gtest/gtest.h>

#include <sstream>

#include <sys/socket.h>
#include <unistd.h>

#include "sim/bmc/bmc_service.h"
#include "sim/bmc_kcs/extern_front_end.h"

namespace sim {
namespace {

// Fixture joined by a socket pair: the test writes to one end as QEMU would, and the front end,
// owned by the server, reads the other end and answers through the BMC host.
class ExternKcs : public ::testing::Test {
protected:
  void SetUp() override {
    int Pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, Pair), 0);
    Qemu = Pair[0];
    auto F = std::make_unique<ExternKcsFrontEnd>(Host, -1);
    // Front keeps a raw pointer to the front end after the server takes ownership, so tests can
    // still query it, for example Connections().
    Front = F.get();
    Front->AddConnection(Pair[1]);
    Server.Add(std::move(F));
  }
  // A test that closes the socket itself sets Qemu to -1, so close here then just fails and has no
  // effect.
  void TearDown() override { close(Qemu); }

  // Sends bytes as QEMU would and returns the frames the BMC wrote back.
  std::vector<std::string> Talk(const std::vector<uint8_t>& Bytes) {
    EXPECT_EQ(write(Qemu, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
    // Each Talk runs exactly one server step, so every answer must be written during that step for
    // the zero-timeout poll below to find it.
    EXPECT_TRUE(Server.Step(1000));
    std::vector<std::string> Frames;
    ExternDecoder D;
    D.OnRequest = [&](const ExternRequest& R) {
      char T[32];
      std::snprintf(T, sizeof(T), "%02x %02x %02x", R.Seq, R.NetFn, R.Cmd);
      Frames.push_back(T + (R.Data.empty() ? "" : " " + HexBytes(R.Data)));
    };
    D.OnControl = [&](const std::vector<uint8_t>& B) { Frames.push_back("ctl " + HexBytes(B)); };
    pollfd P{Qemu, POLLIN, 0};
    // Zero timeout: only bytes already queued are read, and an empty result means the BMC sent
    // nothing back.
    while (poll(&P, 1, 0) == 1) {
      uint8_t Buffer[512];
      const ssize_t N = read(Qemu, Buffer, sizeof(Buffer));
      if (N <= 0)
        break;
      D.Feed(Buffer, static_cast<size_t>(N));
    }
    return Frames;
  }
  std::vector<uint8_t> Request(uint8_t Seq, uint8_t NetFn, uint8_t Cmd,
                               std::vector<uint8_t> Data = {}) {
    return EncodeExternRequest(ExternRequest{Seq, NetFn, 0, Cmd, std::move(Data)});
  }
  bool Logged(const std::string& Text) const {
    for (const auto& L : TheLog.Lines())
      if (L.find(Text) != std::string::npos)
        return true;
    return false;
  }

  Clock TheClock;
  Log TheLog{TheClock};
  Bmc TheBmc{TheClock, TheLog};
  std::ostringstream Transcript;
  BmcHost Host{TheBmc, TheClock, TheLog, &Transcript};
  BmcServer Server;
  ExternKcsFrontEnd* Front = nullptr;
  int Qemu = -1;
};

TEST_F(ExternKcs, AnswersWithTheRequestsSequenceAndNetFnPlusOne) {
  EXPECT_TRUE(Talk(EncodeExternControl({0xFF, 0x01})).empty());
  EXPECT_TRUE(Talk(EncodeExternControl({0x08, 0x3F})).empty());
  EXPECT_TRUE(Logged("protocol version 1"));
  EXPECT_TRUE(Logged("host capabilities 0x3F"));

  // NetFn 0x06 comes back as 0x07, with sequence 0x21 and command 0x01 echoed, then completion
  // code 00 and the device data.
  EXPECT_EQ(Talk(Request(0x21, 0x06, 0x01)),
            (std::vector<std::string>{"21 07 01 00 20 81 01 00 02 8f e6 2b 00 01 00"}));
  // An unknown command: completion code 0xC1 and no data.
  EXPECT_EQ(Talk(Request(0xA0, 0x2C, 0x55, {1, 2})), (std::vector<std::string>{"a0 2d 55 c1"}));
  // Two requests in one read are both answered, in order.
  auto Two = Request(1, 0x06, 0x01);
  auto Second = Request(2, 0x06, 0x07);
  Two.insert(Two.end(), Second.begin(), Second.end());
  const auto Frames = Talk(Two);
  ASSERT_EQ(Frames.size(), 2u);
  // Its sequence 02 in the second frame shows the answers are written in request order.
  EXPECT_EQ(Frames[1], "02 07 07 00 2a 00");

  const std::string Text = Transcript.str();
  EXPECT_NE(Text.find("[boot 1, "), std::string::npos);
  EXPECT_NE(Text.find("] host via KCS\n  ipmitool raw 0x06 0x01\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("# device 0x20, firmware 1.00, IPMI 2.0, manufacturer 002BE6"),
            std::string::npos)
      << Text;
  EXPECT_NE(Text.find("-> EFI_DEVICE_ERROR\n      # completion code 0xC1"), std::string::npos);
}

TEST_F(ExternKcs, BadInputIsLoggedAndNeverAnswered) {
  TheBmc.Faults["get_device_id"] = BmcFault::NoAnswer;
  EXPECT_TRUE(Talk(Request(3, 0x06, 0x01)).empty());
  EXPECT_NE(Transcript.str().find("-> EFI_NO_RESPONSE\n      # no answer from the BMC"),
            std::string::npos);

  auto Bad = Request(4, 0x06, 0x07);
  // The checksum is the byte just before the trailing end byte, and flipping its low bit makes the
  // frame fail verification.
  Bad[Bad.size() - 2] ^= 1; // checksum
  EXPECT_TRUE(Talk(Bad).empty());
  EXPECT_TRUE(Logged("kcs#1: message with sequence 0x04 fails its checksum"));
  EXPECT_TRUE(Talk(EncodeExternControl({0x42})).empty());
  EXPECT_TRUE(Logged("unknown control message 0x42"));
  // The connection still serves.
  EXPECT_EQ(Talk(Request(5, 0x06, 0x07)).size(), 1u);
  // Only two exchanges reach the BMC: the unanswered Get Device ID and request 5; the corrupt
  // frame and the control message never do.
  EXPECT_EQ(TheBmc.Transcript().size(), 2u);

  close(Qemu);
  Qemu = -1;
  EXPECT_TRUE(Server.Step(1000));
  // Closing the test's end makes the next step see the peer gone and drop the connection.
  EXPECT_EQ(Front->Connections(), 0u);
  EXPECT_TRUE(Logged("kcs#1: host disconnected"));
}

TEST_F(ExternKcs, EachReportOfTheWorkingStateAfterTheFirstStartsABoot) {
  // Boot flags valid for the next boot only: offered to boot 1, cleared by the reset.
  TheBmc.Configure(nlohmann::json::parse(R"({"boot_flags": "80 00 00 00 00"})"));
  // Data byte 0x80 asks to set the system power state, and state 0 is the working state.
  const std::vector<uint8_t> S0 = {0x80, 0x00};
  EXPECT_EQ(Talk(Request(1, 0x06, 0x06, S0)).size(), 1u);
  // Boot options parameter 5: the answer holds parameter version 01, parameter 05, then the five
  // flag bytes from Configure.
  EXPECT_EQ(Talk(Request(2, 0x00, 0x09, {0x05, 0x00, 0x00})),
            (std::vector<std::string>{"02 01 09 00 01 05 80 00 00 00 00"}));
  // The second working-state report starts boot 2.
  EXPECT_EQ(Talk(Request(3, 0x06, 0x06, S0)).size(), 1u);
  EXPECT_EQ(TheBmc.BootNumber, 2);
  // The flags applied to boot 1 only, so after the reset they read back as zeros.
  EXPECT_EQ(Talk(Request(4, 0x00, 0x09, {0x05, 0x00, 0x00})),
            (std::vector<std::string>{"04 01 09 00 01 05 00 00 00 00 00"}));
  EXPECT_NE(Transcript.str().find("[boot 2, "), std::string::npos);
}

} // namespace
} // namespace sim
