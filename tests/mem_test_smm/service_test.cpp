// The memory-test service on simulated boards: entry, lock, log handling, the rank tests' reach
// and what injected DIMM faults look like in the records.
#include <cstring>
#include <map>
#include <set>

#include "tests/mem_test_smm/memtest_fixture.h"
#include "uefi/guids.h"

namespace {

using fixture::Service;
using fixture::WithService;

constexpr uint64_t kGiB = 1ULL << 30;
constexpr uint64_t kMiB = 1ULL << 20;

std::string RankOf(const memtest::LogRecord& R) {
  char T[32];
  if (R.Type == 0) {
    std::snprintf(T, sizeof(T), "%u.%u.%u.%u", R.Rank.Socket, R.Rank.HomeAgent, R.Rank.Channel,
                  R.Rank.Rank);
  } else {
    std::snprintf(T, sizeof(T), "%u.%u.%u.%u", R.Lines.Socket, R.Lines.HomeAgent, R.Lines.Channel,
                  R.Lines.Rank);
  }
  return T;
}

TEST(MemTestSmm, EntryRegistersTheHandlerAndPublishesTheMailbox) {
  WithService(fixture::MemTestBoard(fixture::DefaultMemory()), [](Service& S) {
    ASSERT_EQ(S.Smm.Handlers().size(), 1U);
    EXPECT_EQ(S.Smm.Handlers()[0]->Value, 0x88U);
    EXPECT_EQ(S.Smm.Handlers()[0]->Owner, "MemTestSmm");
    EXPECT_EQ(S.Client.Mailbox->Revision, 2U);
    EXPECT_FALSE(S.Smm.Memory().Overlaps(reinterpret_cast<uintptr_t>(S.Client.Mailbox), 79));
    // The SMRAM ranges, read at start, are the driver's one SMM pool block.
    EXPECT_EQ(S.Smm.Memory().PoolReport(),
              std::vector<std::string>{"MemTestSmm: 1 blocks, 32 bytes"});
  });
}

TEST(MemTestSmm, FailedEntryLeavesNoHandlerAndNoPoolBehind) {
  // The first boot-services allocation is the mailbox, the second the protocol's interface,
  // made after the handler was registered.
  for (int FailingAllocation : {1, 2}) {
    SCOPED_TRACE(FailingAllocation);
    sim::Session S(sim::Board::FromJson(fixture::MemTestBoard(fixture::DefaultMemory())),
                   VYR_MODULE_DIR);
    S.BeforeDispatch = [&](sim::DxeCore& Core, sim::Machine&) {
      Core.FailPoolAfter(FailingAllocation);
    };
    bool Checked = false;
    S.AfterBoot = [&](sim::DxeCore& Core, sim::Machine&, sim::SmmCore* Smm) {
      ASSERT_NE(Smm, nullptr);
      EXPECT_TRUE(Smm->Handlers().empty());
      EXPECT_TRUE(Smm->Memory().PoolReport().empty());
      EXPECT_TRUE(Core.OutstandingPool().empty());
      EXPECT_EQ(Core.FindProtocol(gEfiMemTestSmmProtocolGuid), nullptr);
      Checked = true;
    };
    const auto Reports = S.Run(1);
    ASSERT_TRUE(Checked);
    EXPECT_EQ(Reports[0].Started, std::vector<std::string>{"MemTestSmm: EFI_OUT_OF_RESOURCES"});
  }
}

TEST(MemTestSmm, WithoutSmmTheEntryFindsNoSmmBase) {
  sim::Session S(sim::Board::FromJson(fixture::MemTestBoard(fixture::DefaultMemory(),
                                                            {{"smram", nlohmann::json::array()}})),
                 VYR_MODULE_DIR);
  const auto Reports = S.Run(1);
  EXPECT_EQ(Reports[0].Started, std::vector<std::string>{"MemTestSmm: EFI_NOT_FOUND"});
}

TEST(MemTestSmm, StartedOutsideSmmTheEntryPublishesNothing) {
  // The same image started again from the shell, as an ordinary image: SMM Base 2 is there but
  // says it is not in SMM.
  sim::Session S(sim::Board::FromJson(fixture::MemTestBoard(fixture::DefaultMemory(),
                                                            {{"applications", {"MemTestSmm"}}})),
                 VYR_MODULE_DIR);
  const auto Reports = S.Run(1);
  EXPECT_EQ(Reports[0].Applications, std::vector<std::string>{"MemTestSmm: EFI_UNSUPPORTED"});
  EXPECT_TRUE(Reports[0].Leaks.empty());
}

TEST(MemTestSmm, LockedServiceIgnoresEveryLaterSmiEvenWhenTheClientClearsTheLock) {
  WithService(fixture::MemTestBoard(fixture::DefaultMemory()), [](Service& S) {
    S.Client.Prepare(255);
    S.Client.RaiseSmi();
    EXPECT_EQ(S.Client.Mailbox->Locked, 1);

    S.Client.Prepare(1);
    S.Client.Mailbox->Result = 0x1234;
    S.Client.RaiseSmi();
    S.Client.Mailbox->Locked = 0; // the client's copy of the lock is writable
    S.Client.RaiseSmi();
    EXPECT_EQ(uint64_t{S.Client.Mailbox->Result}, 0x1234U);
    EXPECT_EQ(uint32_t{S.Client.Mailbox->LogBufferUsed}, 0U);
    EXPECT_EQ(S.Client.Mailbox->Locked, 1);
    EXPECT_EQ(S.Dram.Accesses, 0U);
  });
}

TEST(MemTestSmm, UnknownCommandsAndAMailboxMarkedLockedByTheClientAreIgnored) {
  struct Case {
    uint8_t Command;
    uint8_t Locked; // the mailbox's lock byte as the client leaves it
  };
  for (const Case C : {Case{0, 0}, Case{3, 0}, Case{254, 0}, Case{1, 1}, Case{255, 1}}) {
    SCOPED_TRACE(::testing::Message()
                 << "command " << int(C.Command) << ", locked " << int(C.Locked));
    WithService(fixture::MemTestBoard(fixture::DefaultMemory()), [&](Service& S) {
      S.Client.Prepare(C.Command);
      S.Client.Mailbox->Result = 0x1234;
      S.Client.Mailbox->Locked = C.Locked;
      S.Client.RaiseSmi();
      EXPECT_EQ(uint64_t{S.Client.Mailbox->Result}, 0x1234U);
      EXPECT_EQ(uint32_t{S.Client.Mailbox->LogBufferUsed}, 0U);
      EXPECT_EQ(S.Dram.Accesses, 0U);
      // Only the service's own lock lasts: the next command runs.
      S.Client.Mailbox->Locked = 0;
      EXPECT_EQ(S.Client.Run(1).Result, EFI_SUCCESS);
    });
  }
}

TEST(MemTestSmm, WithoutLogBufferWordsAreStillTestedRestoredAndUncached) {
  WithService(fixture::MemTestBoard(fixture::DefaultMemory()), [](Service& S) {
    S.Client.Log.clear();
    for (uint8_t Command : {1, 2}) {
      const memtest::Outcome O = S.Client.Run(Command);
      EXPECT_EQ(O.Result, EFI_SUCCESS) << int(Command);
      EXPECT_TRUE(O.Records.empty());
      EXPECT_EQ(uint32_t{S.Client.Mailbox->LogBufferUsed}, 0U);
    }
    EXPECT_GT(S.Dram.WordsWritten().size(), 32U);
    EXPECT_TRUE(S.Dram.UnrestoredWords().empty());
    EXPECT_EQ(S.Dram.CachedAccesses, 0U);
    EXPECT_EQ(S.Machine.Cr0 & ((1ULL << 30) | (1ULL << 29)), 0U);
    EXPECT_GT(S.Machine.CacheFlushes, 32);
  });
}

TEST(MemTestSmm, LogWithRoomForOneRecordTakesTheFirstPassOfTheFirstRank) {
  WithService(fixture::MemTestBoard(fixture::DefaultMemory()), [](Service& S) {
    S.Client.Log.assign(35 + 16, 0);
    const memtest::Outcome O = S.Client.Run(1);
    EXPECT_EQ(O.Result, EFI_SUCCESS);
    ASSERT_EQ(O.Records.size(), 1U);
    EXPECT_EQ(O.Records[0].Type, 0);
    EXPECT_EQ(O.Records[0].Rank.Phase, 1);
    EXPECT_EQ(RankOf(O.Records[0]), "0.0.0.0");
    EXPECT_EQ(uint64_t{O.Records[0].Rank.RankBytes}, 4 * kGiB);
    EXPECT_EQ(uint32_t{S.Client.Mailbox->LogBufferUsed}, 51U);
    EXPECT_TRUE(O.LogProblem.empty()) << O.LogProblem;
  });
}

TEST(MemTestSmm, FullRunGivesTwoRecordsPerRankForEachCommand) {
  WithService(fixture::MemTestBoard(fixture::DefaultMemory()), [](Service& S) {
    const memtest::Outcome One = S.Client.Run(1);
    ASSERT_EQ(One.Records.size(), 64U);
    EXPECT_TRUE(One.LogProblem.empty()) << One.LogProblem;
    for (const auto& R : One.Records) {
      EXPECT_EQ(uint64_t{R.Rank.ErrorBits}, 0U) << R.Text;
      EXPECT_EQ(R.Rank.Misaligned, 0) << R.Text;
    }
    const memtest::Outcome Two = S.Client.Run(2);
    ASSERT_EQ(Two.Records.size(), 64U);
    for (const auto& R : Two.Records) {
      // Every other address is testable: each pass closes every pair not involving its bit,
      // so three base bits resolve the matrix and the short record is written.
      EXPECT_EQ(uint64_t{R.Lines.Length}, 36U) << R.Text;
      EXPECT_EQ(R.Lines.Resolved, 1) << R.Text;
      EXPECT_EQ(R.Lines.BitsTested, 3) << R.Text;
      EXPECT_EQ(uint64_t{R.Lines.StuckBits}, 0U) << R.Text;
    }
  });
}

TEST(MemTestSmm, RankOutsideConventionalMemoryGetsNoRankDataRecord) {
  // Only the first MiB above the legacy area is conventional memory: it is no rank's top.
  auto Board = fixture::MemTestBoard(
      fixture::DefaultMemory(),
      {{"memory_map", {{"descriptors", {fixture::Conventional(kMiB, kMiB)}}}}});
  WithService(Board, [](Service& S) {
    const memtest::Outcome O = S.Client.Run(1);
    EXPECT_EQ(O.Result, EFI_SUCCESS);
    EXPECT_TRUE(O.Records.empty());
  });
}

TEST(MemTestSmm, GiBRankTestsBits29DownTo10) {
  nlohmann::json Memory = fixture::DefaultMemory();
  Memory["ranks"] = {{{"ranks", {0, 1, 2, 3}}, {"rank_size", "1GiB"}}};
  Memory["regions"][2]["size"] = "30GiB";
  WithService(fixture::MemTestBoard(Memory), [](Service& S) {
    const memtest::Outcome O = S.Client.Run(2);
    ASSERT_EQ(O.Records.size(), 64U);
    for (const auto& R : O.Records) {
      EXPECT_EQ(uint64_t{R.Lines.RankBytes}, kGiB);
      EXPECT_LE(R.Lines.BitsTested, 20);
      // The bases tested are the highest bits below bit 30.
      EXPECT_EQ(uint64_t{R.Lines.Candidates} & ~((1ULL << 30) - 1), 0U) << R.Text;
    }
  });
}

TEST(MemTestSmm, UnresolvedRecordEndsWithThePairMatrixRowZeroFirst) {
  // One 2 GiB rank at system address = rank address; conventional memory only from 1 MiB to
  // 64 MiB, so lines 26 to 30 never reach a testable address: the pairs among them stay open.
  auto Board = fixture::MemTestBoard(
      fixture::OneRankMemory(),
      {{"memory_map", {{"descriptors", {fixture::Conventional(kMiB, 63 * kMiB)}}}}});
  WithService(Board, [](Service& S) {
    const memtest::Outcome O = S.Client.Run(2);
    ASSERT_EQ(O.Records.size(), 2U);
    const auto& Ones = O.Records[0];
    EXPECT_EQ(Ones.Lines.Direction, 1);
    EXPECT_EQ(Ones.Lines.Resolved, 0);
    EXPECT_EQ(uint64_t{Ones.Lines.Length}, 548U);
    // Bases 1 << 25 down to 1 << 20 (lower ones lie below 1 MiB).
    EXPECT_EQ(Ones.Lines.BitsTested, 6);
    // The raw bytes: the matrix from offset 0x24, row j at 0x24 + 8 j; "one above m" puts the
    // unreachable lines 26..30 at bits 27..31.
    const auto* Entry = reinterpret_cast<const uint8_t*>(S.Client.Mailbox->LogHead.ForwardLink);
    std::map<unsigned, uint64_t> Rows;
    for (unsigned Row = 0; Row < 64; Row++) {
      uint64_t V;
      std::memcpy(&V, Entry + 16 + 0x24 + 8 * Row, 8);
      if (V != 0) {
        Rows[Row] = V;
      }
    }
    const std::map<unsigned, uint64_t> Expected = {
        {27, 0xF0000000ULL}, {28, 0xE0000000ULL}, {29, 0xC0000000ULL}, {30, 0x80000000ULL}};
    EXPECT_EQ(Rows, Expected);
  });
}

struct FaultCase {
  const char* Name;
  nlohmann::json Faults;
  uint64_t DataBits;   // ErrorBits of the faulty rank's records
  uint64_t OnesLines;  // StuckBits of its walking-ones record
  uint64_t ZerosLines; // StuckBits of its walking-zeros record
};

TEST(MemTestSmm, InjectedFaultsShowInTheRecordsOfTheirRankOnly) {
  const std::vector<FaultCase> Cases = {
      {"stuck-at-0 data bit",
       {{"rank", {0, 0, 1, 2}}, {"stuck_bit", {{"bit", 5}}}},
       1ULL << 5,
       0,
       0},
      {"stuck-at-1 data bit",
       {{"rank", {1, 0, 3, 0}}, {"stuck_bit", {{"bit", 63}, {"value", 1}}}},
       1ULL << 63,
       0,
       0},
      // Reported once per line: the base's content is read back after each other word.
      {"lines 15 and 20 wired-AND",
       {{"rank", {0, 0, 1, 2}}, {"shorted_lines", {{"lines", {15, 20}}}}},
       0,
       (1ULL << 15) | (1ULL << 20),
       0},
      {"lines 15 and 20 wired-OR",
       {{"rank", {0, 0, 1, 2}}, {"shorted_lines", {{"lines", {15, 20}}, {"kind", "or"}}}},
       0,
       0,
       (1ULL << 15) | (1ULL << 20)},
  };
  for (const FaultCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::vector<unsigned> At = C.Faults["rank"].get<std::vector<unsigned>>();
    const std::string Faulty = std::to_string(At[0]) + "." + std::to_string(At[1]) + "." +
                               std::to_string(At[2]) + "." + std::to_string(At[3]);
    auto Board = fixture::MemTestBoard(fixture::DefaultMemory(), {{"memory_faults", C.Faults}});
    WithService(Board, [&](Service& S) {
      for (const auto& R : S.Client.Run(1).Records) {
        EXPECT_EQ(uint64_t{R.Rank.ErrorBits}, RankOf(R) == Faulty ? C.DataBits : 0) << R.Text;
      }
      for (const auto& R : S.Client.Run(2).Records) {
        const uint64_t Want = RankOf(R) != Faulty      ? 0
                              : R.Lines.Direction != 0 ? C.OnesLines
                                                       : C.ZerosLines;
        EXPECT_EQ(uint64_t{R.Lines.StuckBits}, Want) << R.Text;
      }
      EXPECT_TRUE(S.Dram.UnrestoredWords().empty() || C.DataBits != 0);
    });
  }
}

TEST(MemTestSmm, NeverTestsSmramThoughTheMemoryMapCallsItConventional) {
  // SMRAM just below the one rank's top, where command 1 would test first; the memory map
  // lists all of it as conventional memory.
  const uint64_t Base = 0x7FE00000, Size = 0x180000;
  auto Board = fixture::MemTestBoard(
      fixture::OneRankMemory(),
      {{"smram", {{{"base", Base}, {"size", Size}}}},
       {"memory_map", {{"descriptors", {fixture::Conventional(kMiB, 2 * kGiB - kMiB)}}}}});
  WithService(Board, [&](Service& S) {
    const std::vector<uint8_t> Before = S.Smm.Memory().Snapshot();
    const memtest::Outcome One = S.Client.Run(1);
    const memtest::Outcome Two = S.Client.Run(2);
    EXPECT_EQ(One.Result, EFI_SUCCESS);
    EXPECT_EQ(Two.Result, EFI_SUCCESS);
    EXPECT_EQ(One.Records.size(), 2U);
    EXPECT_TRUE(S.Smm.Memory().Snapshot() == Before);
    for (uint64_t Word : S.Dram.WordsWritten()) {
      EXPECT_FALSE(Word + 8 > Base && Word < Base + Size) << std::hex << Word;
    }
    // The first candidate outside SMRAM: rank top minus 3 MiB.
    const auto Written = S.Dram.WordsWritten();
    EXPECT_TRUE(std::find(Written.begin(), Written.end(), 2 * kGiB - 3 * kMiB) != Written.end());
  });
}

// A client memory map of Count descriptors: the first conventional memory over the 4 KiB page
// at Conventional (none when it is 0), the rest reserved pages above every rank.
std::vector<uint8_t> ClientMap(size_t DescriptorSize, size_t Count, uint64_t Conventional) {
  std::vector<uint8_t> Map(DescriptorSize * Count, 0);
  for (size_t I = 0; I < Count; I++) {
    EFI_MEMORY_DESCRIPTOR D{};
    D.Type = EfiReservedMemoryType;
    D.PhysicalStart = (1ULL << 40) + I * 4096;
    D.NumberOfPages = 1;
    if (I == 0 && Conventional != 0) {
      D.Type = EfiConventionalMemory;
      D.PhysicalStart = Conventional & ~0xFFFULL;
    }
    std::memcpy(&Map[I * DescriptorSize], &D, sizeof(D));
  }
  return Map;
}

TEST(MemTestSmm, RankDataSearchStopsAtTheCandidateBoundAndAtTheSmisWorkBudget) {
  // One 8 GiB rank: its candidates run from 8191 MiB down in 1 MiB steps, and the 4096th (the
  // last one tried) is at 4096 MiB. Each candidate costs one translation plus the descriptors it
  // examines, against the SMI's budget of 16 M units.
  const nlohmann::json Memory = {{"sockets", 1},
                                 {"regions", {{{"size", "8GiB"}, {"channels", {0}}}}},
                                 {"ranks", {{{"ranks", {0}}, {"rank_size", "8GiB"}}}}};
  struct Case {
    const char* Name;
    uint64_t RankOffset; // of the one conventional page; 0 for none
    size_t Descriptors;
    EFI_STATUS Result;
    size_t Records;
  };
  const Case Cases[] = {
      {"last candidate inside the bound", 4096 * kMiB, 1, EFI_SUCCESS, 2},
      {"first candidate past the bound", 4095 * kMiB, 1, EFI_SUCCESS, 0},
      {"4096 candidates over 2,000 descriptors fit the budget", 0, 2000, EFI_SUCCESS, 0},
      {"4096 candidates over 8,000 descriptors do not", 0, 8000, EFI_TIMEOUT, 0},
  };
  WithService(fixture::MemTestBoard(Memory), [&](Service& S) {
    const sim::RankDecode Decode = S.Client.Decode();
    for (const Case& C : Cases) {
      SCOPED_TRACE(C.Name);
      const uint64_t Page = C.RankOffset == 0 ? 0 : Decode.ToSystem({}, C.RankOffset);
      S.Client.MemoryMap = ClientMap(S.Client.DescriptorSize, C.Descriptors, Page);
      const memtest::Outcome O = S.Client.Run(1);
      EXPECT_EQ(O.Result, C.Result);
      ASSERT_EQ(O.Records.size(), C.Records);
      if (C.Records != 0) {
        const auto Written = S.Dram.WordsWritten();
        EXPECT_TRUE(std::find(Written.begin(), Written.end(), Page) != Written.end());
      }
      EXPECT_TRUE(O.LogProblem.empty()) << O.LogProblem;
    }
  });
}

} // namespace
