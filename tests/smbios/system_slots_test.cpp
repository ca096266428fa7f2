// The slot (type 9) records built at ReadyToBoot from the IIO configuration data.
#include <gtest/gtest.h>

#include "tests/smbios/smbios_board.h"

using namespace smbios_test;

namespace {

json Card() {
  return {{"functions", {{{"id", "8086:1572"}, {"subsystem", "8086:0004"}}}}};
}

// One type-9 record as read back: the designation string at offset 4, the slot type, data bus
// width, current usage and slot length bytes at 5 to 8, and the slot ID word at 9.
struct Slot {
  std::string Designation;
  uint8_t Type, Width, Usage, Length;
  uint16_t Id;
  bool operator==(const Slot&) const = default;
};
std::ostream& operator<<(std::ostream& O, const Slot& S) {
  return O << S.Designation << " type " << int(S.Type) << " width " << int(S.Width) << " usage "
           << int(S.Usage) << " length " << int(S.Length) << " id " << S.Id;
}

TEST(SlotRecords, FieldsFromTheIioData) {
  // The ports carry the slot numbers; 80:03.2 has no card, so its slot reads as empty.
  json Pci = {
      {"ports",
       {{{"at", "80:01.0"}, {"slot", 6}, {"link", {{"width", 8}, {"speed", 3}}}, {"card", Card()}},
        {{"at", "80:03.3"}, {"slot", 7}, {"card", Card()}},
        {{"at", "80:03.2"}, {"slot", 9}},
        {{"at", "00:02.0"}, {"slot", 11}, {"card", Card()}},
        {{"at", "00:03.0"}, {"slot", 3}, {"card", Card()}}}}};
  // Lane counts give the widths, with 8 giving 0x0B, 4 giving 0x0A and 2 giving 0x09; only 80:03.3
  // is short and wide, and only it gets type 0xB6.
  json Slots = {{{"at", "80:01.0"}, {"lanes", 8}},
                {{"at", "80:03.3"}, {"lanes", 8}, {"short", true}, {"wide", true}},
                {{"at", "80:03.2"}, {"lanes", 4}},
                {{"at", "00:02.0"}, {"lanes", 4}},
                {{"at", "00:03.0"}, {"lanes", 2}}};
  Booted B(json{{"pci", Pci}, {"slots", Slots}});
  std::vector<Slot> Got;
  // Records come in the order they were made, which follows the IIO port order rather than this
  // list's order.
  for (const auto* R : B.Added(9)) {
    EXPECT_EQ(R->Length(), 0x11);
    EXPECT_EQ(R->Byte(0x0B), 0x5C);
    EXPECT_EQ(R->Byte(0x0C), 0x05);
    EXPECT_EQ(R->Word(0x0D), 0);
    EXPECT_EQ(R->Byte(0x10), 0);
    EXPECT_NE(R->Byte(0x0F), 0); // the root port's secondary bus
    Got.push_back({R->StringAt(4), R->Byte(5), R->Byte(6), R->Byte(7), R->Byte(8), R->Word(9)});
  }
  // In port order: 00:02.0 (port 3), 00:03.0 (7), 80:01.0 (12), 80:03.2 (20), 80:03.3 (21).
  const std::vector<Slot> Want = {
      {"VYR PCIe Slot:11", 0xB5, 0x0A, 4, 1, 11}, // slot 11: length "other"
      {"VYR PCIe Slot:3", 0xB5, 0x09, 4, 3, 3},   // lane count 2: x2
      {"VYR PCIe Slot:6", 0xB5, 0x0B, 4, 3, 6},   // port 12 on bus 0x80
      {"VYR PCIe Slot:9", 0xB5, 0x0A, 3, 3, 9},   // empty: all ones behind it
      {"VYR PCIe Slot:7", 0xB6, 0x0B, 4, 3, 7},   // short and wide
  };
  // Comparing whole vectors also checks the order; usage is 4 where a card sits and 3 for the
  // empty slot 9.
  EXPECT_EQ(Got, Want);
  EXPECT_TRUE(B.Clean());
}

TEST(SlotRecords, RunOnceAndWithoutIioData) {
  json Pci = {{"ports", {{{"at", "00:01.0"}, {"slot", 1}, {"card", Card()}}}}};
  json Slots = {{{"at", "00:01.0"}, {"lanes", 16}}};
  {
    Booted B(json{{"pci", Pci}, {"slots", Slots}, {"boot_attempts", 3}});
    EXPECT_EQ(B.Added(9).size(), 1u); // the event is closed after the first signal
  }
  {
    // Without "slots" the board has no IIO data: no record is made and the driver prints the
    // failure line.
    Booted B(json{{"pci", Pci}, {"boot_attempts", 2}});
    EXPECT_TRUE(B.Added(9).empty());
    EXPECT_TRUE(B.Printed("create table 9:get EFI_IIO_SYSTEM_PROTOCOL failure"));
  }
}

// FromJson throws before any boot, so these layouts never reach the driver.
TEST(SlotRecords, BoardsTheIioDataCannotDescribe) {
  const json Cases[] = {
      {{"slots", {{{"at", "00:1c.4"}}}}},                               // not an IIO port
      {{"slots", {{{"at", "00:01.0"}, {"slot", 7}, {"short", true}}}}}, // short flag needs port 20
      {{"slots", {{{"at", "80:03.2"}, {"slot", 9}}, {{"at", "00:01.0"}, {"slot", 7}}}}},
      {{"slots", {{{"at", "00:01.0"}, {"slot", 3}, {"wide", true}}}}},
  };
  for (const auto& C : Cases) {
    EXPECT_THROW(sim::Board::FromJson(Booted::BoardJson(C)), std::runtime_error) << C.dump();
  }
}

} // namespace
