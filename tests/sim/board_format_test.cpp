// The board format as a new user meets it: misspelt keys, faults and commands are errors that
// name the file, the key and the nearest known name; bytes have one hex notation everywhere.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "sim/board/board.h"
#include "sim/board/board_format.h"

using nlohmann::json;

namespace {

// Loads Board under the file name "x.json" and returns the exception text, or "(loaded)" when
// loading succeeds, so every case compares one string whether or not the load failed. The fixed
// file name is why each expected error begins with "x.json: ".
std::string LoadError(const json& Board) {
  try {
    sim::Board::FromJson(Board, "x.json");
  } catch (const std::exception& E) {
    return E.what();
  }
  return "(loaded)";
}

// The "Setup" variable with Extra's keys added.
json SetupWith(const json& Extra) {
  // update() replaces keys that already exist as well as adding new ones, so Extra can also
  // override the name or guid.
  json V = {{"name", "Setup"}, {"guid", "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"}};
  V.update(Extra);
  return V;
}

// The record as hex text: 42 two-digit bytes separated by single spaces. That is the count the
// "reported" check in the cases expects. The spaceless test strips the spaces from this same
// string.
const char* kRecord = "01 01 00 01 01 00 01 00 01 01 00 01 00 00 01 00 00 01 00 03 00 01 01 00 01 "
                      "00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

// Each case is a whole board as JSON plus the start of the error it must raise. The error has to
// carry the key path down to the offending key, such as "bmc.faults.custom_id" or "variables[0]".
// Where a near spelling exists, the nearest known name is appended. The "length" case under smram
// expects no suggestion, and its comparison string ends before one would appear.
TEST(BoardFormat, MistakesAreErrorsNamingFileKeyAndWhatWasExpected) {
  struct Case {
    json Board;
    std::string Error;
  } Cases[] = {
      {{{"videoo", json::object()}}, "x.json: unknown key \"videoo\" (nearest known: \"video\")"},
      {{{"bmc", {{"bios_confg", json::object()}}}},
       "x.json: bmc: unknown key \"bios_confg\" (nearest known: \"bios_config\")"},
      {{{"bmc", {{"faults", {{"bios_config_gt", "error"}}}}}},
       "x.json: bmc.faults: unknown command \"bios_config_gt\" (nearest known: "
       "\"bios_config_get\")"},
      {{{"bmc", {{"faults", {{"custom_id", "eror"}}}}}},
       "x.json: bmc.faults.custom_id: unknown fault \"eror\" (nearest known: \"error\")"},
      {{{"bmc", {{"replies", {{"ivora_redy", "00"}}}}}},
       "x.json: bmc.replies: unknown command \"ivora_redy\" (nearest known: \"ivora_ready\")"},
      {{{"bmc", {{"ivora", {{"optoin", 1}}}}}},
       "x.json: bmc.ivora: unknown key \"optoin\" (nearest known: \"option\")"},
      {{{"bmc", {{"bios_config", {{"reqest", kRecord}}}}}},
       "x.json: bmc.bios_config: unknown key \"reqest\" (nearest known: \"request\")"},
      {{{"bmc", {{"boot_flags", {{"persistant", true}}}}}},
       "x.json: bmc.boot_flags: unknown key \"persistant\" (nearest known: \"persistent\")"},
      {{{"variables", {SetupWith({{"sise", 4}})}}},
       "x.json: variables[0]: unknown key \"sise\" (nearest known: \"size\")"},
      {{{"video", {{"memroy", "16M"}}}},
       "x.json: video: unknown key \"memroy\" (nearest known: \"memory\")"},
      {{{"acpi", {{"enable", true}}}},
       "x.json: acpi: unknown key \"enable\" (nearest known: \"enabled\")"},
      {{{"pci", {{"ports", {{{"at", "00:01.0"}, {"slto", 3}}}}}}},
       "x.json: pci port 00:01.0: unknown key \"slto\" (nearest known: \"slot\")"},
      {{{"memory_map", {{"descriptors", {{{"typ", 7}}}}}}},
       "x.json: memory_map descriptor: unknown key \"typ\" (nearest known: \"type\")"},
      {{{"tool_disk", {{"port", {0}}}}},
       "x.json: tool_disk: unknown key \"port\" (nearest known: \"ports\")"},
      {{{"smbios", {{"dimm", json::object()}}}},
       "x.json: smbios: unknown key \"dimm\" (nearest known: \"dimms\")"},
      {{{"smbios", {{"processors", {{{"version", "E5"}, {"core", 8}}}}}}},
       "x.json: smbios.processors[0]: unknown key \"core\" (nearest known: \"cores\")"},
      {{{"smbios",
         {{"processors", {{{"version", "E5"}}}},
          {"dimms", {{"installed", {{{"at", "0.0.0"}, {"szie", "8GiB"}}}}}}}}},
       "x.json: smbios.dimms 0.0.0: unknown key \"szie\" (nearest known: \"size\")"},
      {{{"slots", {{{"at", "00:01.0"}, {"lane", 8}}}}},
       "x.json: slots: unknown key \"lane\" (nearest known: \"lanes\")"},
      {{{"smram", {{{"base", "0x7F000000"}, {"length", "8MiB"}}}}},
       "x.json: smram: unknown key \"length\""},
      {{{"memory_faults", {{"stuck_bit", {{"bit", 3}, {"valu", 1}}}}}},
       "x.json: memory_faults.stuck_bit: unknown key \"valu\" (nearest known: \"value\")"},
      {{{"bmc", {{"power_supplies", {{{"modle", "DPS"}}}}}}},
       "x.json: bmc.power_supplies: unknown key \"modle\" (nearest known: \"model\")"},
      // Wrong types and values name the key and what it takes.
      {{{"max_boots", "3"}}, "x.json: max_boots: expected a whole number, got \"3\""},
      {{{"boots", -2}}, "x.json: boots: expected at least 1, got -2"},
      {{{"max_boots", 0}}, "x.json: max_boots: expected at least 1, got 0"},
      // No fractions anywhere, and no number too large for its field (past 64 bits JSON
      // numbers arrive as floating point).
      {{{"boots", 2.5}}, "x.json: boots: expected a whole number, got 2.5"},
      {{{"max_boots", 8.9e122}}, "x.json: max_boots: expected a whole number, got 8.9e+122"},
      {{{"max_boots", 4294967298ULL}},
       "x.json: max_boots: expected a whole number up to 2147483647, got 4294967298"},
      {{{"video", {{"memory", 1.5}}}}, "x.json: video.memory: expected a whole number, got 1.5"},
      {{{"memory", {{"regions", {{{"size", 1e30}}}}}}},
       "x.json: memory.regions[0].size: expected a whole number, got 1e+30"},
      {{{"soak", {{"most_faults", 1e30}}}},
       "x.json: soak.most_faults: expected a whole number, got 1e+30"},
      {{{"soak", {{"fault_chance", 1.5}}}}, "x.json: soak: chances lie between 0 and 1"},
      {{{"bmc", {{"ivora", {{"option", "x"}}}}}},
       "x.json: bmc.ivora.option: type must be number, but is string"},
      {{{"pcd", {{"0x54", 300}}}}, "x.json: pcd.0x54: expected a value from 0 to 255, got 300"},
      {{{"variables", {SetupWith({{"size", 2}, {"fill", 256}})}}},
       "x.json: variable \"Setup\": fill: expected a byte (0 to 0xFF), got 256"},
      {{{"bmc", {{"bios_config", {{"answer_bytes", 99}}}}}},
       "x.json: bmc.bios_config.answer_bytes: expected 3 to 64, got 99"},
      {{{"bmc", {{"bios_config", {{"request", {{"x", 1}}}}}}}},
       "x.json: bmc.bios_config.request: byte x = 1: expected a record byte (0 to 41)"},
      // One hex notation: two digits a byte, spaces optional; anything else names the key.
      {{{"bmc", {{"replies", {{"custom_id", "3c 5a 0 1"}}}}}},
       "x.json: bmc.replies.custom_id: \"3c 5a 0 1\": byte 2 has one digit"},
      {{{"bmc", {{"enterprise", "e62b0g"}}}}, "x.json: bmc.enterprise: \"e62b0g\": 'g' is not"},
      {{{"bmc", {{"bios_config", {{"reported", "0102"}}}}}},
       "x.json: bmc.bios_config.reported: expected 42 bytes, got 2"},
      {{{"variables", {SetupWith({{"data", "01 0"}})}}},
       "x.json: variable \"Setup\": data: \"01 0\": byte 1 has one digit"},
  };
  // Only the expected prefix is compared, so a message may go on past it; the "'g' is not" case
  // stops mid-sentence for that reason. A board that loads yields "(loaded)", which cannot match
  // any prefix here.
  for (const Case& C : Cases) {
    // Prints the board itself on failure, so the failing case can be told apart inside the loop.
    SCOPED_TRACE(C.Board.dump());
    const std::string Error = LoadError(C.Board);
    EXPECT_EQ(Error.substr(0, C.Error.size()), C.Error) << Error;
  }
}

// Both spellings of the same record must load. This shows that spaces between bytes are not
// significant for the reported record, the replies and the enterprise value.
TEST(BoardFormat, HexWithAndWithoutSpacesIsTheSame) {
  std::string Unspaced = kRecord;
  // Removes every space, leaving the 84 hex digits in one run.
  std::erase(Unspaced, ' ');
  for (const std::string& Reported : {std::string(kRecord), Unspaced}) {
    SCOPED_TRACE(Reported);
    EXPECT_EQ(LoadError({{"bmc",
                          {{"bios_config", {{"reported", Reported}}},
                           {"replies", {{"0x2e.0x51", "3C5A00 01"}}},
                           {"enterprise", "e62b00"}}}}),
              "(loaded)");
  }
  // Mixed case and spaces between pairs are accepted: "3c5A 00" gives three bytes. The second
  // argument is the key named in any error.
  EXPECT_EQ(sim::ParseHexText("3c5A 00", "k"), (std::vector<uint8_t>{0x3C, 0x5A, 0x00}));
  // Empty text parses to no bytes rather than to an error.
  EXPECT_EQ(sim::ParseHexText("", "k"), std::vector<uint8_t>{});
}

// Every board in the tree loads under the strict rules, and a file's errors name the file.
TEST(BoardFormat, CheckedInBoardsLoadAndFileErrorsNameTheFile) {
  // VYR_SOURCE_DIR has to be defined at build time as the source tree root. Only files with the
  // .json extension are loaded.
  for (const auto& Entry : std::filesystem::directory_iterator(VYR_SOURCE_DIR "/boards")) {
    if (Entry.path().extension() == ".json") {
      SCOPED_TRACE(Entry.path().string());
      EXPECT_NO_THROW(sim::Board::Load(Entry.path().string()));
    }
  }
  // The file name is appended directly to the temp directory string, and each expected error is
  // built from the same Path.
  const std::string Path = testing::TempDir() + "board_format_test.json";
  // The first text is not valid JSON because of its trailing comma. The second is valid JSON with
  // a wrong type. Both errors must start with the full path, so Load puts the path it was given in
  // front of the message.
  for (const auto& [Text, Error] : std::vector<std::pair<std::string, std::string>>{
           {"{\"name\": \"x\",}", Path + ": not valid JSON: "},
           {"{\"bmc\": {\"ivora\": {\"never_ready\": 1}}}",
            Path + ": bmc.ivora.never_ready: type must be boolean, but is number"},
       }) {
    // The temporary stream is flushed and closed at the end of this statement, before Load opens
    // the file.
    std::ofstream(Path) << Text;
    try {
      sim::Board::Load(Path);
      // Reached only when Load returns instead of throwing.
      ADD_FAILURE() << Text << " loaded";
    } catch (const std::exception& E) {
      EXPECT_EQ(std::string(E.what()).substr(0, Error.size()), Error) << E.what();
    }
  }
  std::remove(Path.c_str());
}

} // namespace
