// The power-supply (type 39) records from the properties the BMC reports.
#include <gtest/gtest.h>

#include "tests/smbios/smbios_board.h"

using namespace smbios_test;

namespace {

// Every supply starts with the same manufacturer, model and 800 max power plus the given serial;
// update lets Extra replace any of these keys or add others such as "failing".
json Supply(const std::string& Serial, json Extra = json::object()) {
  json S = {{"manufacturer", "DELTA"},
            {"model", "DPS-800AB-5 B"},
            {"max_power", 800},
            {"serial", Serial}};
  S.update(Extra);
  return S;
}

// The seven texts of one type-39 record, in field order, compared as a whole through the defaulted
// ==.
struct Strings {
  std::string Location, Device, Manufacturer, Serial, Asset, Model, Revision;
  bool operator==(const Strings&) const = default;
};
// Offsets 5 to 11 of the type-39 layout hold the string numbers of location, device name,
// manufacturer, serial, asset tag, model and revision, read here in that order.
Strings Of(const sim::SmbiosTable::Record& R) {
  return {R.StringAt(5), R.StringAt(6),  R.StringAt(7), R.StringAt(8),
          R.StringAt(9), R.StringAt(10), R.StringAt(11)};
}
// Lets gtest print a mismatched Strings as its seven texts joined by '|'.
std::ostream& operator<<(std::ostream& O, const Strings& S) {
  return O << S.Location << "|" << S.Device << "|" << S.Manufacturer << "|" << S.Serial << "|"
           << S.Asset << "|" << S.Model << "|" << S.Revision;
}

TEST(PowerSupplyRecords, FieldsAndTexts) {
  // The first supply gets Inside and the second Outside; the case with supply 0 absent shows that
  // the supply's index picks the text, not the number of records made.
  const std::string Inside = "In the back,inside-Power Supply";
  const std::string Outside = "In the back,Outside-Power Supply";
  struct Case {
    const char* Name;
    std::vector<json> Supplies;
    std::vector<Strings> Want;
    std::vector<uint16_t> WantPower;
  } Cases[] = {
      {"two words: asset is the first, serial the space and the second",
       {Supply("PS0A123456 D8A19C0001"), Supply("AB CD")},
       {{Inside, "VYR Power Supply", "DELTA", " D8A19C0001", "PS0A123456", "DPS-800AB-5 B",
         "VYR Power Revision 1.0"},
        {Outside, "VYR Power Supply", "DELTA", " CD", "AB", "DPS-800AB-5 B",
         "VYR Power Revision 1.0"}},
       {800, 800}},
      {"fourteen characters without a space: ten and four",
       {Supply("ABCDEFGHIJKLMN", {{"max_power", 0x1234}})},
       {{Inside, "VYR Power Supply", "DELTA", "KLMN", "ABCDEFGHIJ", "DPS-800AB-5 B",
         "VYR Power Revision 1.0"}},
       {0x1234}},
      // An empty text has string number 0, so the strings after it are still found.
      {"a short serial and an empty model: no empty string inside the set",
       {Supply("SHORT", {{"model", ""}})},
       {{Inside, "VYR Power Supply", "DELTA", "", "SHORT", "", "VYR Power Revision 1.0"}},
       {800}},
      {"supply 0 absent, supply 1 present",
       {{{"present", false}}, Supply("X Y")},
       {{Outside, "VYR Power Supply", "DELTA", " Y", "X", "DPS-800AB-5 B",
         "VYR Power Revision 1.0"}},
       {800}},
  };
  // "PS0A123456 D8A19C0001" splits at its space: the part before it becomes the asset tag, and the
  // space with the rest becomes the serial. A 14-character text with no space splits 10 and 4, and
  // "SHORT" leaves the serial empty.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Only the BMC's supply list differs between cases, and each case boots a fresh board.
    Booted B(json{{"bmc", {{"power_supplies", C.Supplies}}}});
    const auto Records = B.Added(39);
    // ASSERT ends the case on a count mismatch, so the loop below never indexes past Want or
    // WantPower.
    ASSERT_EQ(Records.size(), C.Want.size());
    for (size_t I = 0; I < Records.size(); I++) {
      const auto& R = *Records[I];
      // Length 0x16 covers the fields through the word at offset 20.
      EXPECT_EQ(R.Length(), 0x16);
      EXPECT_EQ(Of(R), C.Want[I]);
      EXPECT_EQ(R.Byte(4), 0);
      // Max power follows the supply's max_power, as with 0x1234 in the second case; the words at
      // 14 to 20 are the same for every supply here.
      EXPECT_EQ(R.Word(12), C.WantPower[I]);
      EXPECT_EQ(R.Word(14), 0x11A3);
      EXPECT_EQ(R.Word(16), 0x0080);
      EXPECT_EQ(R.Word(18), 0x0080);
      EXPECT_EQ(R.Word(20), 0x0080);
    }
    EXPECT_TRUE(B.Clean());
  }
}

// Checks the string numbers themselves: location, device, manufacturer and asset take 1 to 4, the
// empty serial and model take none, and so the revision lands on 5.
TEST(PowerSupplyRecords, EmptyTextsTakeNoEntry) {
  Booted B(json{{"bmc", {{"power_supplies", json::array({Supply("SHORT", {{"model", ""}})})}}}});
  const auto Records = B.Added(39);
  ASSERT_EQ(Records.size(), 1u);
  EXPECT_EQ(Records[0]->Byte(8), 0);  // serial: no second part
  EXPECT_EQ(Records[0]->Byte(10), 0); // model
  EXPECT_EQ(Records[0]->Byte(11), 5); // the revision is the fifth string
}

// A supply's "failing" list and the board's "faults" make reads fail; each case checks how many
// records remain and that each expected line was printed.
TEST(PowerSupplyRecords, FailingReads) {
  struct Case {
    const char* Name;
    std::vector<json> Supplies;
    json Faults;
    size_t WantRecords;
    std::vector<std::string> WantLines;
  } Cases[] = {
      {"presence of supply 0 failing: supply 1 is still read",
       {Supply("A B", {{"failing", {2}}}), Supply("C D")},
       json::object(),
       1,
       {"CreateTable39:get power supply 0 present failue!"}},
      {"manufacturer read failing abandons that supply only",
       {Supply("A B", {{"failing", {6}}}), Supply("C D")},
       json::object(),
       1,
       {"CreateTable39:get power supply0 MFR_ID failue!"}},
      {"model, max power and serial failing name supply0",
       {Supply("A B", {{"failing", {7}}}), Supply("C D", {{"failing", {8}}})},
       json::object(),
       0,
       {"CreateTable39:get power supply0 MFR_model failue!",
        "CreateTable39:get power supply0 MaxPower failue!"}},
      {"serial read failing",
       {Supply("A B", {{"failing", {12}}})},
       json::object(),
       0,
       {"CreateTable39:get power supply0 MFR_model failue!"}},
      {"the BMC does not answer at all",
       {Supply("A B")},
       {{"psu_presence", "no_answer"}},
       0,
       {"Create type39:Send IPMI command: No Response",
        "CreateTable39:get power supply 0 present failue!",
        "CreateTable39:get power supply 1 present failue!"}},
      {"one-byte answers: nothing to read, the supply counts as absent",
       {Supply("A B")},
       {{"psu_presence", "one_byte"}},
       0,
       {"ResponseDataSize:1 "}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Booted B(json{{"bmc", {{"power_supplies", C.Supplies}, {"faults", C.Faults}}}});
    EXPECT_EQ(B.Added(39).size(), C.WantRecords);
    // Each line must appear exactly somewhere in the module's output; neither the order nor any
    // further lines are checked.
    for (const auto& Line : C.WantLines) {
      EXPECT_TRUE(B.Printed(Line)) << Line;
    }
    EXPECT_TRUE(B.Clean());
  }
}

TEST(PowerSupplyRecords, AnswersOfEveryLength) {
  // Texts of every length up to what the 68-byte response holds (65 bytes), and one byte more,
  // which the transport cannot fit: that read fails.
  for (size_t Length = 0; Length <= 66; Length++) {
    const std::string Model(Length, 'M');
    Booted B(json{{"bmc", {{"power_supplies", json::array({Supply("A B", {{"model", Model}})})}}}});
    const auto Records = B.Added(39);
    if (Length > 65) {
      EXPECT_TRUE(Records.empty()) << Length;
      continue;
    }
    ASSERT_EQ(Records.size(), 1u) << Length;
    // The record keeps at most 63 characters of the model: 65 'M's come back as 63, while 10 come
    // back as 10.
    EXPECT_EQ(Records[0]->StringAt(10), Model.substr(0, 63)) << Length;
    // Leaks are checked only when a record was made; the over-long case continues before this
    // line.
    EXPECT_TRUE(B.Clean());
  }
}

} // namespace
