// dmidecode, a decoder nobody here wrote, reads the table the default board's boot leaves: the
// power-supply and slot records must mean to it what the driver means by them.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "sim/session.h"

namespace {

using Fields = std::map<std::string, std::string>;

// Runs dmidecode on a dump and returns each structure's "Key: Value" lines.
std::vector<Fields> Decode(const std::string& Dump, int Type) {
  const std::string Command =
      "dmidecode --from-dump " + Dump + " -t " + std::to_string(Type) + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> Pipe(popen(Command.c_str(), "r"), pclose);
  if (!Pipe) {
    ADD_FAILURE() << "cannot run " << Command;
    return {};
  }
  std::string Text;
  std::array<char, 4096> Chunk;
  while (size_t N = fread(Chunk.data(), 1, Chunk.size(), Pipe.get())) {
    Text.append(Chunk.data(), N);
  }
  std::vector<Fields> Out;
  std::istringstream Lines(Text);
  std::string Line;
  while (std::getline(Lines, Line)) {
    if (Line.rfind("Handle 0x", 0) == 0) {
      Out.emplace_back();
      continue;
    }
    const auto Colon = Line.find(": ");
    if (!Out.empty() && !Line.empty() && Line[0] == '\t' && Colon != std::string::npos) {
      Out.back()[Line.substr(1, Colon - 1)] = Line.substr(Colon + 2);
    }
  }
  if (Out.empty()) {
    ADD_FAILURE() << Command << " said:\n" << Text;
  }
  return Out;
}

class DmidecodeTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    auto Board = sim::Board::Load(std::string(VYR_SOURCE_DIR) + "/boards/default.json");
    Board.Modules = {"SmbiosBmcDxe"};
    sim::Session S(std::move(Board), VYR_MODULE_DIR);
    const auto Reports = S.Run();
    Dump_ = (std::filesystem::temp_directory_path() /
             ("vyr-smbios-" + std::to_string(getpid()) + ".bin"))
                .string();
    const auto Bytes = Reports.back().Smbios->Dump();
    std::ofstream(Dump_, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()), static_cast<long>(Bytes.size()));
  }
  static void TearDownTestSuite() { std::filesystem::remove(Dump_); }
  static std::string Dump_;
};
std::string DmidecodeTest::Dump_;

TEST_F(DmidecodeTest, PowerSupplies) {
  const auto Records = Decode(Dump_, 39);
  ASSERT_EQ(Records.size(), 2u);
  const std::pair<const char*, const char*> Per[2] = {
      {"In the back,inside-Power Supply", "PS0A123456"},
      {"In the back,Outside-Power Supply", "PS0A123457"}};
  for (size_t I = 0; I < 2; I++) {
    SCOPED_TRACE(I);
    const Fields& F = Records[I];
    EXPECT_EQ(F.at("Location"), Per[I].first);
    EXPECT_EQ(F.at("Name"), "VYR Power Supply");
    EXPECT_EQ(F.at("Manufacturer"), "DELTA");
    // The serial keeps the space that separated it from the asset number.
    EXPECT_EQ(F.at("Serial Number"), std::string(" D8A19C000") + (I == 0 ? "1" : "2"));
    EXPECT_EQ(F.at("Asset Tag"), Per[I].second);
    EXPECT_EQ(F.at("Model Part Number"), "DPS-800AB-5 B");
    EXPECT_EQ(F.at("Revision"), "VYR Power Revision 1.0");
    EXPECT_EQ(F.at("Max Power Capacity"), "800 W");
    // Characteristics 0x11A3.
    EXPECT_EQ(F.at("Status"), "Present, OK");
    EXPECT_EQ(F.at("Type"), "Switching");
    EXPECT_EQ(F.at("Input Voltage Range Switching"), "Auto-switch");
    EXPECT_EQ(F.at("Plugged"), "Yes");
    EXPECT_EQ(F.at("Hot Replaceable"), "Yes");
    EXPECT_EQ(F.at("Input Voltage Probe Handle"), "0x0080");
    EXPECT_EQ(F.at("Cooling Device Handle"), "0x0080");
    EXPECT_EQ(F.at("Input Current Probe Handle"), "0x0080");
  }
}

TEST_F(DmidecodeTest, Slots) {
  const auto Records = Decode(Dump_, 9);
  struct Want {
    const char *Designation, *Type, *Usage, *Length, *Id, *Bus;
  };
  // The default board's slots, in IIO port order; buses as enumeration numbered them. dmidecode
  // prints the Slot Data Bus Width in front of the Slot Type ("x8 PCI Express 3 x8": an x8 link
  // in a PCI Express Gen 3 x8 connector); slot 3's sixteen lanes make its connector x16.
  const Want Wants[] = {
      {"VYR PCIe Slot:1", "x8 PCI Express 3 x8", "In Use", "Long", "1", "0000:01:00.0"},
      {"VYR PCIe Slot:2", "x16 PCI Express 3 x16", "Available", "Long", "2", "0000:02:00.0"},
      {"VYR PCIe Slot:3", "x16 PCI Express 3 x16", "In Use", "Short", "3", "0000:03:00.0"},
      {"VYR PCIe Slot:4", "x8 PCI Express 3 x8", "In Use", "Long", "4", "0000:81:00.0"},
      {"VYR PCIe Slot:5", "x8 PCI Express 3 x8", "Available", "Long", "5", "0000:82:00.0"},
      {"VYR PCIe Slot:6", "x8 PCI Express 3 x8", "In Use", "Short", "6", "0000:83:00.0"},
  };
  ASSERT_EQ(Records.size(), std::size(Wants));
  for (size_t I = 0; I < Records.size(); I++) {
    const Fields& F = Records[I];
    const Want& W = Wants[I];
    SCOPED_TRACE(W.Designation);
    EXPECT_EQ(F.at("Designation"), W.Designation);
    EXPECT_EQ(F.at("Type"), W.Type);
    EXPECT_EQ(F.at("Current Usage"), W.Usage);
    EXPECT_EQ(F.at("Length"), W.Length);
    EXPECT_EQ(F.at("ID"), W.Id);
    EXPECT_EQ(F.at("Bus Address"), W.Bus);
  }
}

} // namespace
