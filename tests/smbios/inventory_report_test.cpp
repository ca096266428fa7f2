// The processor and DIMM records the driver sends to the BMC, from the board's SMBIOS records,
// memory-map HOB and memory topology.
#include <gtest/gtest.h>

#include "tests/smbios/smbios_board.h"

using namespace smbios_test;

namespace {

// Reads the version field from byte 7 up to the first zero, and never past byte 70, so at most 64
// characters.
std::string Version(const Bytes& R) {
  std::string Out;
  for (size_t I = 7; I < 71 && R[I] != 0; I++) {
    Out += static_cast<char>(R[I]);
  }
  return Out;
}
// Little-endian: the low byte is at At, so bytes 0xFC, 0x00 give 0xFC.
uint16_t Word(const Bytes& R, size_t At) {
  return static_cast<uint16_t>(R[At] | R[At + 1] << 8);
}

// Where caches_kib is not given, the records carry 768, 3072 and 30720. Empty sockets are skipped,
// only two sockets are reported, and a processor short of three cache records is not sent.
TEST(ProcessorRecords, SocketsCachesAndNumbering) {
  struct Case {
    const char* Name;
    std::vector<json> Processors;
    std::vector<std::string> WantVersions;         // one per record sent, in order
    std::vector<std::vector<uint16_t>> WantCaches; // bytes 77..82
  } Cases[] = {
      {"two sockets, six caches: 1-3 and 4-6",
       {Processor("A", {{"caches_kib", {32, 256, 20480}}}),
        Processor("B", {{"caches_kib", {64, 512, 30720}}})},
       {"A", "B"},
       {{32, 256, 20480}, {64, 512, 30720}}},
      {"an empty socket between two populated ones",
       {Processor("A"), EmptySocket(), Processor("C")},
       {"A", "C"},
       {{768, 3072, 30720}, {768, 3072, 30720}}},
      {"more populated sockets than the platform has: two are reported",
       {Processor("A"), Processor("B"), Processor("C")},
       {"A", "B"},
       {{768, 3072, 30720}, {768, 3072, 30720}}},
      {"the second processor lacks its third cache record: not sent",
       {Processor("A"), Processor("B", {{"caches_kib", {64, 512}}})},
       {"A"},
       {{768, 3072, 30720}}},
      {"no cache record for the first processor: nothing is sent",
       {Processor("A", {{"caches_kib", json::array()}})},
       {},
       {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Booted B(json{{"smbios", {{"processors", C.Processors}}}});
    const auto Sent = B.Sent("processor_record");
    ASSERT_EQ(Sent.size(), C.WantVersions.size());
    for (size_t I = 0; I < Sent.size(); I++) {
      const Bytes& R = Sent[I];
      ASSERT_EQ(R.size(), 97u);
      // Byte 5 is the record's position among those sent, not the socket: in the empty-socket
      // case, C is sent with 1.
      EXPECT_EQ(Slice(R, 0, 7), (Bytes{0xE6, 0x2B, 0x00, 0x04, 0x00, static_cast<uint8_t>(I), 0}));
      EXPECT_EQ(Version(R), C.WantVersions[I]);
      EXPECT_EQ(R[71], 1);
      EXPECT_EQ(R[72], 2);
      EXPECT_EQ(Word(R, 73), 0xFC);
      EXPECT_EQ(Word(R, 75), 2500);
      EXPECT_EQ((std::vector<uint16_t>{Word(R, 77), Word(R, 79), Word(R, 81)}), C.WantCaches[I]);
      EXPECT_EQ(Slice(R, 83, 86), (Bytes{12, 12, 24}));
      EXPECT_EQ(Slice(R, 86, 97), Bytes(11, 0));
    }
    // The success line is expected even in the case that sends nothing.
    EXPECT_TRUE(B.Printed("VYR send socket data to BMC successfully"));
    EXPECT_TRUE(B.Clean());
  }
}

TEST(ProcessorRecords, VersionOfSeventyCharactersKeepsSixtyThree) {
  const std::string Long(70, 'v');
  Booted B(json{{"smbios", {{"processors", json::array({Processor(Long)})}}}});
  const auto Sent = B.Sent("processor_record");
  ASSERT_EQ(Sent.size(), 1u);
  EXPECT_EQ(Version(Sent[0]), std::string(63, 'v'));
  // Byte 70 is 7 + 63, so the field holds 63 characters and then a zero.
  EXPECT_EQ(Sent[0][70], 0);
  EXPECT_TRUE(B.Clean());
}

TEST(ProcessorRecords, ShortTypeFourRecordAndFailingBmc) {
  // A type-4 record of SMBIOS 2.0 (length 0x1A: no core counts or characteristics) with its
  // version as string 1, and three cache records; the BMC answers with an error.
  const std::string Type4 = "04 1a 00 00 00 03 b3 00 00 00 00 00 00 00 00 00 01 00 64 00 "
                            "b8 0b c4 09 41 00 " +
                            std::string("4f 6c 64 20 43 50 55 00 00");
  const std::string Type7 = "07 13 00 00 00 80 01 20 00 20 00 02 00 02 00 00 05 04 07 00 00";
  // With no processors listed, the type-4 and three type-7 records are used as given. The BMC
  // fault fails the command after the record has been sent once.
  Booted B(
      json{{"smbios", {{"processors", json::array()}, {"records", {Type4, Type7, Type7, Type7}}}},
           {"bmc", {{"faults", {{"processor_record", "error"}}}}}});
  const auto Sent = B.Sent("processor_record");
  ASSERT_EQ(Sent.size(), 1u);
  EXPECT_EQ(Version(Sent[0]), "Old CPU");
  EXPECT_EQ(Word(Sent[0], 75), 2500);
  // Unlike the 0xFC of full records, this word stays zero because the 0x1A-byte record ends before
  // the field it would come from.
  EXPECT_EQ(Word(Sent[0], 73), 0); // beyond the record
  EXPECT_EQ(Slice(Sent[0], 83, 86), (Bytes{0, 0, 0}));
  EXPECT_TRUE(fixture::HasText(B.Lines(), "VYR Send processor data to BMC fail!!"));
}

// Installed entries are "socket.channel.dimm" strings or objects with "at" that override the
// defaults. Extra's top-level keys replace these through json::update.
json DefaultDimms(std::vector<json> Installed, json Extra = json::object()) {
  json D = {{"per_channel", 3},
            {"defaults", {{"size", "8GiB"}, {"part_number", "M393A1G43DB0-CPB"}}},
            {"installed", std::move(Installed)}};
  D.update(Extra);
  return D;
}

// The slot number is socket * 12 + channel * 3 + DIMM. For example, "0.3.2" gives 0 + 9 + 2 = 11
// and "1.1.1" gives 12 + 3 + 1 = 16. Bytes 36..39 hold the size little-endian in MiB: 8 GiB is
// 8192 = 0x2000, and 64 GiB is 0x00010000.
TEST(DimmRecords, SlotsChannelsAndFields) {
  struct Case {
    const char* Name;
    json Smbios;
    // socket, slot number, channel, DIMM, size bytes 36..39 of each record sent, in order
    std::vector<Bytes> Want;
    uint8_t Byte44;
  } Cases[] = {
      {"one home agent: even nodes only, four channels each",
       {{"processors", {Processor(), Processor()}},
        {"dimms", DefaultDimms({"0.0.0", "0.3.2", "1.1.1"})}},
       {{0, 0, 0, 0, 0x00, 0x20, 0, 0},
        {0, 11, 3, 2, 0x00, 0x20, 0, 0},
        {1, 16, 1, 1, 0x00, 0x20, 0, 0}},
       1},
      {"channel layout 2: DIMM 1 on the odd node's HOB channel 0 is channel 2, slot 19",
       {{"processors", {Processor(), Processor()}},
        {"home_agents", 2},
        {"dimms", DefaultDimms({"1.2.1"})}},
       {{1, 19, 2, 1, 0x00, 0x20, 0, 0}},
       1},
      {"extended size 0x00010000 and HOB byte 0x4B14 zero",
       {{"processors", json::array({Processor()})},
        {"dimms", DefaultDimms({json{{"at", "0.1.0"}, {"size", "64GiB"}, {"ecc", false}}})}},
       {{0, 3, 1, 0, 0x00, 0x00, 0x01, 0x00}},
       0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Booted B(json{{"smbios", C.Smbios}});
    const auto Sent = B.Sent("dimm_record");
    ASSERT_EQ(Sent.size(), C.Want.size());
    for (size_t I = 0; I < Sent.size(); I++) {
      const Bytes& R = Sent[I];
      ASSERT_EQ(R.size(), 54u);
      EXPECT_EQ(Slice(R, 0, 5), (Bytes{0xE6, 0x2B, 0x00, 0x05, 0x00}));
      EXPECT_EQ((Bytes{R[5], R[6], R[7], R[8], R[36], R[37], R[38], R[39]}), C.Want[I]);
      EXPECT_EQ(R[9], 1);
      // The part number is read as a C string from byte 10, so it needs a zero before the record's
      // end.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&R[10])), "M393A1G43DB0-CPB");
      EXPECT_EQ(R[30], 0x1A);         // DDR4
      EXPECT_EQ(R[32], 2);            // two ranks
      EXPECT_EQ(R[33], 21);           // the node's clock byte, 2133 MT/s
      EXPECT_EQ(Word(R, 34), 0xCE80); // Samsung, from the HOB's DIMM entry
      EXPECT_EQ(Word(R, 40), 2133);
      EXPECT_EQ(Word(R, 42), 2133);
      // Byte 44 is 0 only in the case that sets ecc false.
      EXPECT_EQ(R[44], C.Byte44);
      EXPECT_EQ(Slice(R, 45, 54), Bytes(9, 0));
    }
    EXPECT_TRUE(B.Printed("VYR send DIMM data to BMC successfully"));
    EXPECT_TRUE(B.Clean());
  }
}

TEST(DimmRecords, AbsentDimmsConsumeTheirTypeSeventeenRecord) {
  // Part numbers tell which type-17 record each sent DIMM was paired with.
  Booted B(json{{"smbios",
                 {{"processors", json::array({Processor()})},
                  {"dimms", DefaultDimms({json{{"at", "0.0.2"}, {"part_number", "SLOT-2"}},
                                          json{{"at", "0.2.1"}, {"part_number", "SLOT-7"}}})}}}});
  std::vector<std::string> Parts;
  // Slots 2 and 7 come from 0.0.2 (0 + 2) and 0.2.1 (6 + 1). Their matching part numbers show that
  // each empty slot before them used up one type-17 record.
  for (const auto& [Slot, D] : B.Inventory().Dimms) {
    Parts.push_back(std::to_string(Slot) + " " + D.PartNumber);
  }
  EXPECT_EQ(Parts, (std::vector<std::string>{"2 SLOT-2", "7 SLOT-7"}));
}

TEST(DimmRecords, MissingInputs) {
  struct Case {
    const char* Name;
    json Smbios;
    size_t WantRecords;
    bool WantSuccessLine;
  } Cases[] = {
      {"no memory-map HOB: EFI_NOT_FOUND, no record",
       {{"processors", json::array({Processor()})},
        {"memory_map_hob", false},
        {"dimms", DefaultDimms({"0.0.0"})}},
       0,
       false},
      {"no memory-topology protocol",
       {{"processors", json::array({Processor()})},
        {"memory_topology", false},
        {"dimms", DefaultDimms({"0.0.0"})}},
       0,
       false},
      // Four type-17 records for twelve slots: slots 4 and 5 have no record of their own and
      // are not reported; a walk that started over would pair slot 5 with the first record.
      {"fewer type-17 records than slots",
       {{"processors", json::array({Processor()})},
        {"dimms", DefaultDimms({"0.0.0", "0.1.0", "0.1.1", "0.1.2"})},
        {"type17_records", 4}},
       2,
       true},
      {"no type-17 record at all",
       {{"processors", json::array({Processor()})},
        {"dimms", DefaultDimms({"0.0.0"})},
        {"type17_records", 0}},
       0,
       true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Booted B(json{{"smbios", C.Smbios}});
    // In the short-record case, the DIMMs sit at slots 0, 3, 4 and 5. Only slots 0 and 3 fall
    // within the four records, so two are sent. Missing inputs print no success line, while a
    // missing type-17 record still does.
    EXPECT_EQ(B.Sent("dimm_record").size(), C.WantRecords);
    EXPECT_EQ(B.Printed("VYR send DIMM data to BMC successfully"), C.WantSuccessLine);
    EXPECT_TRUE(B.Clean());
  }
}

} // namespace
