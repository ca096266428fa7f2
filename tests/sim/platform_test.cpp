// The machine's configuration paths and reset control, and the IPMI transport's promises.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/machine/machine.h"
#include "sim/platform/ipmi_transport.h"

namespace {

// Shows that both configuration paths reach the same function's registers. The ECAM address packs
// bus, device and function as bus<<20 | device<<15 | function<<12; bus 2, device 3, function 1
// give offset 0x200000 | 0x18000 | 0x1000 = 0x219000 above kEcamBase.
TEST(Machine, ConfigurationThroughEcamAndPorts) {
  sim::Clock C;
  sim::Log L(C);
  sim::Machine M(C, L);
  auto F = std::make_shared<sim::ConfigSpace>(0x8086, 0x1521);
  M.AddPci(2, 3, 1, F);
  const uint64_t Ecam = sim::Machine::kEcamBase | (2 << 20) | (3 << 15) | (1 << 12);
  // A dword read at offset 0 puts the device ID in the high half and the vendor ID in the low
  // half. A word read at offset 2 returns the device ID alone.
  EXPECT_EQ(M.MmioRead(Ecam, 4), 0x15218086u);
  EXPECT_EQ(M.MmioRead(Ecam + 2, 2), 0x1521u);
  // Adding 1<<15 moves the address to device 4, where nothing was added. The all-ones answer is
  // cut to the width read: 0xFFFFFFFF for four bytes and 0xFFFF for two.
  EXPECT_EQ(M.MmioRead(Ecam + (1 << 15), 4), 0xFFFFFFFFu); // no device there
  EXPECT_EQ(M.MmioRead(Ecam + (1 << 15), 2), 0xFFFFu);
  // The same function through 0xCF8/0xCFC, and a write to the Command register.
  M.IoWrite(0xCF8, 4, 0x80000000U | (2 << 16) | (3 << 11) | (1 << 8) | 0x04);
  // The data port writes the register chosen by the address latched at 0xCF8 just before. That
  // address is bit 31 | bus<<16 | device<<11 | function<<8 | offset, so offset 4 is selected here.
  // Reading it back through ECAM proves the write reached the same config space.
  M.IoWrite(0xCFC, 2, 0x0006);
  EXPECT_EQ(M.MmioRead(Ecam + 4, 2), 0x0006u);
  M.IoWrite(0xCF8, 4, 0x80000000U | (2 << 16) | (3 << 11) | (1 << 8));
  // The address latched at 0xCF8 selects the dword at offset 0. Port 0xCFE is 0xCFC + 2, so a word
  // read there returns the upper half, the device ID 0x1521.
  EXPECT_EQ(M.IoRead(0xCFE, 2), 0x1521u);
  // Identity registers are read-only.
  M.MmioWrite(Ecam, 4, 0);
  // The write of zero is dropped and the identity dword reads back unchanged.
  EXPECT_EQ(M.MmioRead(Ecam, 4), 0x15218086u);
  EXPECT_EQ(M.IoRead(0x1234, 1), 0xFFu); // nothing decodes this port
}

// A write of 0x02 to 0xCF9 leaves ResetKind empty, so the post code written after it is still
// recorded. The 0x0E write then sets ResetKind to that written byte.
TEST(Machine, ResetControlAndPostCodes) {
  sim::Clock C;
  sim::Log L(C);
  sim::Machine M(C, L);
  M.IoWrite(0xCF9, 1, 0x02); // selects the kind but does not reset
  EXPECT_FALSE(M.ResetKind);
  M.IoWrite(0x80, 1, 0xA5);
  M.IoWrite(0xCF9, 1, 0x0E);
  ASSERT_TRUE(M.ResetKind);
  EXPECT_EQ(*M.ResetKind, 0x0E);
  EXPECT_EQ(M.PostCodes, std::vector<uint8_t>{0xA5});
}

class Transport : public ::testing::Test {
protected:
  sim::Clock C;
  sim::Log L{C};
  sim::Bmc B{C, L};
  sim::IpmiTransport T{B, [] { return std::string("test"); }};
  EFI_IPMI_TRANSPORT* I = T.Interface();
};

// Sends a request with a six-byte reply at every capacity from 0 to 8. Below 6 the status is
// EFI_BUFFER_TOO_SMALL and Size becomes the capacity; from 6 up it succeeds with Size 6. No byte
// past Size may change from the 0x5A fill: with capacity 4, Buffer[4..11] stay 0x5A.
TEST_F(Transport, NeverStoresMoreThanTheCapacity) {
  B.Replies["boot_mode_report"] = {0xE6, 0x2B, 0x00, 0x01, 0x77, 0x88};
  const UINT8 Request[5] = {0xE6, 0x2B, 0x00, 0x0E, 0x01};
  for (UINT8 Capacity = 0; Capacity <= 8; Capacity++) {
    UINT8 Buffer[12];
    std::memset(Buffer, 0x5A, sizeof(Buffer));
    UINT8 Size = Capacity;
    // The arguments are network function 0x36, LUN 0, command 0x04, the five-byte request, and the
    // buffer with its in/out size.
    EFI_STATUS Status = I->SendIpmiCommand(I, 0x36, 0, 0x04, Request, 5, Buffer, &Size);
    EXPECT_EQ(Status, Capacity < 6 ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS) << int(Capacity);
    EXPECT_EQ(Size, std::min<UINT8>(Capacity, 6));
    for (size_t K = Size; K < sizeof(Buffer); K++) {
      EXPECT_EQ(Buffer[K], 0x5A) << "byte " << K << " written with capacity " << int(Capacity);
    }
  }
}

TEST_F(Transport, ErrorsAndSilence) {
  const UINT8 Request[5] = {0xE6, 0x2B, 0x00, 0x0D, 0x00};
  UINT8 Buffer[3];
  UINT8 Size = 3;
  // Neither refused call reaches the BMC: the transcript counted below holds only the three later
  // commands.
  EXPECT_EQ(I->SendIpmiCommand(I, 0x36, 0, 0x04, Request, 5, Buffer, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(I->SendIpmiCommand(I, 0x36, 0, 0x04, nullptr, 5, Buffer, &Size), EFI_INVALID_PARAMETER);

  // With NoAnswer set, the transport reports EFI_NO_RESPONSE and sets Size to 0 after the
  // simulated clock has run through its wait.
  B.Faults["security_status"] = sim::BmcFault::NoAnswer;
  const uint64_t Before = C.Nanoseconds();
  EXPECT_EQ(I->SendIpmiCommand(I, 0x36, 0, 0x04, Request, 5, Buffer, &Size), EFI_NO_RESPONSE);
  EXPECT_EQ(Size, 0);
  EXPECT_GE(C.Nanoseconds() - Before, 1000000000u); // waited for its timeout

  B.Faults["security_status"] = sim::BmcFault::ErrorStatus;
  // Size is refilled because the silent call left it at 0.
  Size = 3;
  EXPECT_EQ(I->SendIpmiCommand(I, 0x36, 0, 0x04, Request, 5, Buffer, &Size), EFI_DEVICE_ERROR);
  Size = 3;
  // No fault is set for command 0x7F, yet the call still fails, because the BMC answers an unknown
  // command with an error completion code.
  EXPECT_EQ(I->SendIpmiCommand(I, 0x36, 0, 0x7F, Request, 5, Buffer, &Size), EFI_DEVICE_ERROR);

  ASSERT_EQ(B.Transcript().size(), 3u);
  const std::string Text = B.TranscriptText();
  // Each transcript entry renders the command as an ipmitool raw line: network function, command,
  // then the request bytes in lower-case hex.
  EXPECT_NE(Text.find("ipmitool raw 0x36 0x04 0xe6 0x2b 0x00 0x0d 0x00"), std::string::npos);
  EXPECT_NE(Text.find("no answer from the BMC"), std::string::npos);
}

} // namespace

TEST(Bmc, ShortAndLongAnswers) {
  sim::Clock C;
  sim::Log L(C);
  sim::Bmc B(C, L);
  // A later Configure that sets only faults keeps custom_id 9, as the long answer below shows. The
  // short fault drops the last byte (four bytes become three); the long fault pads with four zero
  // bytes.
  B.Configure({{"bios_config", {{"custom_id", 9}}}});
  const std::vector<uint8_t> Ask = {0xE6, 0x2B, 0x00, 0x17};
  EXPECT_EQ(B.Handle(0x36, 0, 0x09, Ask).Data, (std::vector<uint8_t>{0xE6, 0x2B, 0x00, 9}));
  B.Configure({{"faults", {{"custom_id", "short"}}}});
  EXPECT_EQ(B.Handle(0x36, 0, 0x09, Ask).Data, (std::vector<uint8_t>{0xE6, 0x2B, 0x00}));
  B.Configure({{"faults", {{"custom_id", "long"}}}});
  EXPECT_EQ(B.Handle(0x36, 0, 0x09, Ask).Data,
            (std::vector<uint8_t>{0xE6, 0x2B, 0x00, 9, 0, 0, 0, 0}));
  // An error completion carries no data to cut or pad.
  B.Configure({{"faults", {{"0x36.0x7f", "long"}}}});
  // The fault key "0x36.0x7f" names the network function and command.
  const sim::BmcReply Unknown = B.Handle(0x36, 0, 0x7F, {});
  EXPECT_EQ(Unknown.CompletionCode, 0xC1);
  EXPECT_TRUE(Unknown.Data.empty());
}

// What Describe writes, Configure reads back: a BMC configured from it stands where the first
// one stood, after reports and a spent one-time request.
TEST(Bmc, DescribedStateConfiguresAnEqualBmc) {
  sim::Clock C;
  sim::Log L(C);
  sim::Bmc First(C, L);
  First.Configure(nlohmann::json::parse(R"({
    "boot_flags": {"valid": true, "persistent": false, "uefi": false},
    "set_in_progress_polls": 2, "enterprise": "3c 5a 00", "copy_feature": 1,
    "bios_config": {"request": {"14": 0}, "custom_id": 7, "answer_bytes": 44},
    "ivora": {"option": 2, "boot_once": true, "not_ready_polls": 3},
    "faults": {"q7_presence": "no_answer"}, "replies": {"custom_id": "e6 2b 00 05"}})"));
  // The report is 46 bytes: a four-byte header, then 42 bytes of 1.
  std::vector<uint8_t> Report = {0x3C, 0x5A, 0x00, 0x1B};
  Report.resize(46, 1);
  First.Handle(0x36, 0, 0x0B, Report);             // the request now applies to this report
  First.Handle(0x00, 0, 0x09, {0x05, 0x00, 0x00}); // the one-time flags are read ...
  First.SystemReset();                             // ... and spent
  sim::Bmc Second(C, L);
  // First was configured with boot_flags as a JSON object, but Describe gives them back as a hex
  // byte string. Second's Configure must therefore take that form too, or the descriptions would
  // differ.
  Second.Configure(First.Describe());
  EXPECT_EQ(Second.Describe(), First.Describe());
  EXPECT_EQ(First.Describe()["boot_flags"], "00 00 00 00 00");
}
