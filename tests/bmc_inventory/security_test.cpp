// The security-device status byte and its report to the BMC.
#include <gtest/gtest.h>

#include "bmc_inventory/bmc_inventory.h"
#include "tests/support/board_fixture.h"

using fixture::Board;
using fixture::Exchanges;
using fixture::HasLine;
using fixture::Printed;
using fixture::SetupVariable;
using nlohmann::json;

namespace {

TEST(SecurityStatus, StatusByte) {
  struct Case {
    int S1, S6, S7, S8, S10, S11, S15;
    UINT8 Want;
  } Cases[] = {
      {0, 0, 0, 0, 1, 1, 1, 0x28}, // device state not reported while S15 is set
      {0, 1, 0, 0, 1, 1, 0, 0x3E}, // S11 and S10: state from S8, which is 0
      {0, 1, 0, 1, 1, 1, 0, 0x3D},
      {0, 1, 0, 2, 1, 1, 0, 0x3C}, // state byte non-zero with bit 0 clear
      {0, 1, 1, 0, 0, 0, 0, 0x16}, // S7 and S6: state from S1
      {3, 1, 1, 0, 0, 0, 0, 0x15},
      {1, 0, 0, 0, 0, 1, 0, 0x00}, // no case applies: the whole byte is 0
      {0, 0, 1, 0, 0, 0, 0, 0x00},
      {0, 3, 3, 0, 2, 2, 0, 0x16}, // only bit 0 of S6, S10, S11 is reported
  };
  for (const auto& C : Cases) {
    UINT8 Setup[kSetupDataSize] = {};
    Setup[1] = C.S1, Setup[6] = C.S6, Setup[7] = C.S7, Setup[8] = C.S8;
    Setup[10] = C.S10, Setup[11] = C.S11, Setup[15] = C.S15;
    EXPECT_EQ(SecurityDeviceStatus(Setup), C.Want) << std::hex << int(C.Want);
  }
}

TEST(SecurityStatus, ReportAndReplies) {
  const std::string SizeLine = " VYR send Security Device Status to BMC. Reponse date from BMC: ";
  struct Case {
    json Bmc;
    std::vector<std::string> Want;
  } Cases[] = {
      {json::object(), {SizeLine + "size: 3, date[0]: E6, date[1]: 2B, date[2]: 0"}},
      {{{"faults", {{"security_status", "one_byte"}}}},
       {SizeLine + "size: 1, date[0]: C1, date[1]: 0, date[2]: 0",
        " VYR send Security Device Status to BMC OK, BMC reponse data error"}},
      {{{"faults", {{"security_status", "error"}}}},
       {SizeLine + "size: 0, date[0]: 0, date[1]: 0, date[2]: 0",
        " VYR Send/Receive Security Device Status failed, status: 7"}},
  };
  for (const auto& C : Cases) {
    sim::Session S(
        sim::Board::FromJson(Board({"BmcInventoryDxe"},
                                   {SetupVariable({{"0x29A", 1}, {"0xF", 1}, {"0xA", 1}})}, C.Bmc)),
        VYR_MODULE_DIR);
    S.Run();
    std::vector<std::string> Got;
    for (const auto& L : Printed(S, "BmcInventoryDxe")) {
      if (L.rfind(" VYR", 0) == 0)
        Got.push_back(L);
    }
    EXPECT_EQ(Got, C.Want);
    const auto Sent = Exchanges(S, "security_status");
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0].Request,
              (std::vector<uint8_t>{0xE6, 0x2B, 0x00, 0x0D, 0x20, 0x00, 0x00, 0x00}));
  }
}

TEST(SecurityStatus, UnreadableSetupReportsZero) {
  sim::Session S(sim::Board::FromJson(Board({"BmcInventoryDxe"}, json::array())), VYR_MODULE_DIR);
  S.Run();
  const auto Sent = Exchanges(S, "security_status");
  ASSERT_EQ(Sent.size(), 1u);
  EXPECT_EQ(Sent[0].Request[4], 0);
}

} // namespace
