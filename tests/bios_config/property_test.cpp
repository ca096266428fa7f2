// For random requests held by the BMC, the boot loop settles: at most the first boot resets,
// the variables end holding exactly the accepted values, the boot-priority lists keep every
// device, and no byte outside the configuration changes. VYR_PROPERTY_RUNS sets how many
// requests are tried (default 150).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "sim/bmc/bios_config_service.h"
#include "tests/bios_config/setup_model.h"

namespace {

setup::Record RandomRequest(std::mt19937& Rng, const setup::Record& Current) {
  auto Below = [&Rng](int N) { return static_cast<int>(Rng() % N); };
  setup::Record R = Current;
  for (const setup::Option& O : setup::Options()) {
    switch (Below(3)) {
    case 0:
      break; // unchanged
    case 1:
      R[O.Byte] = static_cast<uint8_t>(O.Allowed[Below(static_cast<int>(O.Allowed.size()))]);
      break;
    default:
      R[O.Byte] = static_cast<uint8_t>(Below(256));
    }
  }
  // The boot-priority pair: in range, a marker, just out of range, or anything.
  for (int Byte : {20, 21}) {
    const int Pick = Below(4);
    R[Byte] = static_cast<uint8_t>(Pick == 0   ? Below(10)
                                   : Pick == 1 ? 9
                                   : Pick == 2 ? 8
                                               : Below(256));
  }
  // Bytes that carry nothing.
  for (int Byte = 28; Byte < 42; Byte++)
    R[Byte] = Below(2) ? static_cast<uint8_t>(Below(256)) : 0;
  R[12] = static_cast<uint8_t>(Below(256));
  return R;
}

bool IsPermutation(std::vector<uint16_t> L) {
  std::sort(L.begin(), L.end());
  for (size_t I = 0; I < L.size(); I++)
    if (L[I] != I)
      return false;
  return true;
}

std::vector<uint16_t> List(const std::vector<uint8_t>& SetupData, bool Uefi) {
  std::vector<uint16_t> L;
  for (int I = 0; I < (Uefi ? 9 : 8); I++)
    L.push_back(setup::Entry(SetupData, Uefi ? setup::kUefiList : setup::kLegacyList, I));
  return L;
}

TEST(Property, RandomRequestsSettleByTheThirdBoot) {
  const char* Runs = std::getenv("VYR_PROPERTY_RUNS");
  const int Count = Runs != nullptr ? std::atoi(Runs) : 150;
  const setup::Vars Base = setup::Baseline();
  const setup::Record Current = setup::RecordOf(Base);
  for (int Seed = 1; Seed <= Count; Seed++) {
    std::mt19937 Rng(static_cast<uint32_t>(Seed));
    const setup::Record Request = RandomRequest(Rng, Current);
    SCOPED_TRACE("seed " + std::to_string(Seed) + ", request " + setup::RecordHex(Request));
    nlohmann::json Bmc = {
        {"bios_config", {{"request", setup::RecordHex(Request)}, {"custom_id", Seed & 0xFF}}}};
    sim::Session S(sim::Board::FromJson(setup::Board(Base, &Current, Bmc)), VYR_MODULE_DIR);
    const auto Boots = S.Run(4);
    ASSERT_EQ(Boots.size(), 4U);

    // The values the table accepts, and the reset they need.
    setup::Vars Want = Base;
    int Class = 0;
    for (const setup::Option& O : setup::Options()) {
      const uint8_t V = Request[O.Byte];
      if (V != Current[O.Byte] && setup::Allowed(O, V)) {
        Want[O.Variable][O.Offset] = O.Inverted ? (V == 0 ? 1 : 0) : V;
        Class |= O.ResetClass;
      }
    }
    const std::optional<std::string> WantReset =
        Class == 0 ? std::nullopt
                   : std::optional<std::string>((Class & 2) ? "port 0xCF9 write 0x0E"
                                                            : "port 0xCF9 write 0x06");
    ASSERT_EQ(Boots[0].Reset, WantReset);
    for (size_t I = 1; I < Boots.size(); I++)
      ASSERT_FALSE(Boots[I].Reset) << "boot " << I + 1;

    const setup::Vars Got = setup::Read(S);
    ASSERT_EQ(setup::StrayChanges(Base, Got), "");
    for (const setup::Option& O : setup::Options())
      ASSERT_EQ(Got.at(O.Variable)[O.Offset], Want.at(O.Variable)[O.Offset]) << "byte " << O.Byte;
    ASSERT_EQ(Got.at("IntelSetup")[0x74], Seed & 0xFF);
    ASSERT_EQ(Got.at("ServerSetup")[1], Seed & 0xFF);

    // The list the request selects starts with the requested devices; the other is untouched.
    const bool Uefi = Request[14] != 0;
    const int Marker = Uefi ? 9 : 8;
    auto Translate = [Uefi](uint8_t V) { return Uefi ? V : V == 8 ? 0xFF : V == 9 ? 8 : V; };
    const int Pb = Translate(Request[20]), Sb = Translate(Request[21]);
    const auto Selected = List(Got.at("Setup"), Uefi);
    ASSERT_EQ(List(Got.at("Setup"), !Uefi), List(Base.at("Setup"), !Uefi));
    if (Pb <= Marker) {
      ASSERT_EQ(Selected[0], Pb);
    }
    if (Sb <= Marker && Sb != Pb) {
      ASSERT_EQ(Selected[1], Sb);
    }
    if (Pb != Marker && Sb != Marker) {
      ASSERT_TRUE(IsPermutation(Selected));
    }

    // Stored and reported: the configuration in force.
    const setup::Record InForce = setup::RecordOf(Got);
    const auto& Service = S.TheBmc.Service<sim::BiosConfigService>();
    ASSERT_TRUE(Service.Reported);
    ASSERT_EQ(*Service.Reported, InForce);
    ASSERT_EQ(fixture::VariableBytes(S, "PreviousSetupBiosConfg", setup::kPreviousGuid),
              std::vector<uint8_t>(InForce.begin(), InForce.end()));
  }
}

} // namespace
