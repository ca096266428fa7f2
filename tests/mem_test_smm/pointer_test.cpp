// Every pointer and range the mailbox names, pointed into SMRAM, across its edges, past the top
// of the address space, or with counts too large: the command does nothing but report why. After
// each SMI no SMRAM byte has changed and nothing outside the client's buffers was written.
#include <cstring>

#include "tests/mem_test_smm/memtest_fixture.h"

namespace {

using fixture::Service;
using fixture::WithService;

// Set receives the mailbox after Prepare, plus SMRAM's bounds as [SmramBase, SmramEnd), so each
// case can aim a field at an edge. Expected is the only status the SMI may leave in Result.
struct PointerCase {
  std::string Name;
  std::function<void(MEM_TEST_MAILBOX&, uint64_t SmramBase, uint64_t SmramEnd)> Set;
  EFI_STATUS Expected;
};

// Each case damages one or two fields of an otherwise prepared mailbox. Ranges that touch SMRAM or
// wrap past 2^64 expect EFI_ACCESS_DENIED. Null pointers, oversized counts or sizes, and log
// pointers inconsistent with the mailbox or the log expect EFI_INVALID_PARAMETER.
std::vector<PointerCase> Cases() {
  using M = MEM_TEST_MAILBOX;
  constexpr uint64_t Top = ~0ULL;
  std::vector<PointerCase> C;
  auto Add = [&C](std::string Name, auto Set, EFI_STATUS Expected) {
    C.push_back({std::move(Name), Set, Expected});
  };
  // Host: its whole 67,560 bytes.
  Add(
      "Host at SMRAM's start", [](M& X, uint64_t B, uint64_t) { X.Host = B; }, EFI_ACCESS_DENIED);
  Add(
      "Host inside SMRAM", [](M& X, uint64_t B, uint64_t) { X.Host = B + 0x3000; },
      EFI_ACCESS_DENIED);
  Add(
      "Host straddling SMRAM's start", [](M& X, uint64_t B, uint64_t) { X.Host = B - 0x100; },
      EFI_ACCESS_DENIED);
  // Starts in SMRAM's last 8 bytes, so only the first 8 Host bytes lie inside and the rest run
  // past its end.
  Add(
      "Host straddling SMRAM's end", [](M& X, uint64_t, uint64_t E) { X.Host = E - 8; },
      EFI_ACCESS_DENIED);
  // Top - 0x100 plus 67,560 bytes exceeds 2^64, so the range's end wraps around to a low address.
  Add(
      "Host wrapping past 2^64", [](M& X, uint64_t, uint64_t) { X.Host = Top - 0x100; },
      EFI_ACCESS_DENIED);
  Add(
      "no Host", [](M& X, uint64_t, uint64_t) { X.Host = 0; }, EFI_INVALID_PARAMETER);
  // Memory map: DescriptorCount x DescriptorSize bytes.
  Add(
      "memory map inside SMRAM", [](M& X, uint64_t B, uint64_t) { X.MemoryMap = B + 0x40; },
      EFI_ACCESS_DENIED);
  // The first descriptor ends exactly at SMRAM's base, so any further descriptors lie inside it.
  Add(
      "memory map straddling SMRAM's start",
      [](M& X, uint64_t B, uint64_t) { X.MemoryMap = B - X.DescriptorSize; }, EFI_ACCESS_DENIED);
  Add(
      "memory map straddling SMRAM's end", [](M& X, uint64_t, uint64_t E) { X.MemoryMap = E - 8; },
      EFI_ACCESS_DENIED);
  Add(
      "memory map wrapping past 2^64", [](M& X, uint64_t, uint64_t) { X.MemoryMap = Top - 0x40; },
      EFI_ACCESS_DENIED);
  Add(
      "descriptor count reaching into SMRAM",
      [](M& X, uint64_t B, uint64_t) {
        X.MemoryMap = B - 0x10000;
        // Integer division rounds down, so one descriptor more than fits in 0x10000 bytes always
        // ends past B, whatever DescriptorSize is.
        X.DescriptorCount = 0x10000 / X.DescriptorSize + 1;
      },
      EFI_ACCESS_DENIED);
  // Multiplied by any descriptor size of 16 bytes or more, 2^60 reaches 2^64, so the product no
  // longer fits in 64 bits.
  Add(
      "descriptor count whose product overflows",
      [](M& X, uint64_t, uint64_t) { X.DescriptorCount = 1ULL << 60; }, EFI_INVALID_PARAMETER);
  Add(
      "descriptor count above the bound",
      [](M& X, uint64_t, uint64_t) { X.DescriptorCount = 16385; }, EFI_INVALID_PARAMETER);
  Add(
      "descriptor size huge", [](M& X, uint64_t, uint64_t) { X.DescriptorSize = 1ULL << 40; },
      EFI_INVALID_PARAMETER);
  Add(
      "descriptor size below a descriptor", [](M& X, uint64_t, uint64_t) { X.DescriptorSize = 8; },
      EFI_INVALID_PARAMETER);
  Add(
      "no memory map with descriptors", [](M& X, uint64_t, uint64_t) { X.MemoryMap = 0; },
      EFI_INVALID_PARAMETER);
  // Log buffer: LogBufferSize bytes.
  Add(
      "log buffer inside SMRAM", [](M& X, uint64_t B, uint64_t) { X.LogBuffer = B + 0x100; },
      EFI_ACCESS_DENIED);
  Add(
      "log buffer straddling SMRAM's start",
      [](M& X, uint64_t B, uint64_t) { X.LogBuffer = B - 16; }, EFI_ACCESS_DENIED);
  Add(
      "log buffer straddling SMRAM's end", [](M& X, uint64_t, uint64_t E) { X.LogBuffer = E - 16; },
      EFI_ACCESS_DENIED);
  Add(
      "log buffer wrapping past 2^64", [](M& X, uint64_t, uint64_t) { X.LogBuffer = Top - 0x20; },
      EFI_ACCESS_DENIED);
  Add(
      "log size reaching over SMRAM",
      [](M& X, uint64_t B, uint64_t) {
        X.LogBuffer = B - 0x1000;
        // Starting 0x1000 below B, a size near 4 GiB covers the whole 0x40000-byte SMRAM and
        // beyond, and the expected status is still access denied, not a size error.
        X.LogBufferSize = 0xFFFFFFFFU;
      },
      EFI_ACCESS_DENIED);
  // Starting 8 bytes below the mailbox, the log buffer overlaps the mailbox itself. That memory is
  // outside SMRAM, so the status is EFI_INVALID_PARAMETER rather than EFI_ACCESS_DENIED.
  Add(
      "log buffer over the mailbox",
      [](M& X, uint64_t, uint64_t) { X.LogBuffer = reinterpret_cast<uintptr_t>(&X) - 8; },
      EFI_INVALID_PARAMETER);
  // The list tail the driver writes through.
  Add(
      "log tail inside SMRAM", [](M& X, uint64_t B, uint64_t) { X.LogHead.BackLink = B + 0x80; },
      EFI_ACCESS_DENIED);
  Add(
      "log tail straddling SMRAM's start",
      [](M& X, uint64_t B, uint64_t) { X.LogHead.BackLink = B - 8; }, EFI_ACCESS_DENIED);
  Add(
      "log tail straddling SMRAM's end",
      [](M& X, uint64_t, uint64_t E) { X.LogHead.BackLink = E - 8; }, EFI_ACCESS_DENIED);
  Add(
      "log tail wrapping past 2^64", [](M& X, uint64_t, uint64_t) { X.LogHead.BackLink = Top - 4; },
      EFI_ACCESS_DENIED);
  // Host is client memory outside SMRAM, but it is not inside the log buffer that the tail must
  // point into.
  Add(
      "log tail outside the log", [](M& X, uint64_t, uint64_t) { X.LogHead.BackLink = X.Host; },
      EFI_INVALID_PARAMETER);
  Add(
      "log tail past the used log",
      [](M& X, uint64_t, uint64_t) {
        X.LogHead.BackLink = X.LogBuffer + 64;
        // With 64 bytes used, LogBuffer + 64 is the first unused byte, just past the used part of
        // the log.
        X.LogBufferUsed = 64;
      },
      EFI_INVALID_PARAMETER);
  return C;
}

TEST(MemTestSmmPointers, EveryBadPointerIsRefusedAndNothingOutsideTheClientsBuffersChanges) {
  // A small SMRAM keeps the snapshots cheap.
  const auto Board = fixture::MemTestBoard(
      fixture::DefaultMemory(), {{"smram", {{{"base", 0x7F000000}, {"size", 0x40000}}}}});
  WithService(Board, [](Service& S) {
    const auto& Ranges = S.Smm.Memory().Ranges();
    ASSERT_FALSE(Ranges.empty());
    // Every edge case is aimed at the first SMRAM range only.
    const uint64_t Base = Ranges[0].Base, End = Ranges[0].Base + Ranges[0].Size;
    // Bytes just outside SMRAM are mapped too, so a straddling write would land and be seen.
    auto Guard = [&](uint64_t At) { return reinterpret_cast<uint8_t*>(At); };
    // 4096 bytes on each side of SMRAM are filled with 0xC3 once and checked after every SMI.
    std::memset(Guard(Base - 4096), 0xC3, 4096);
    std::memset(Guard(End), 0xC3, 4096);

    // Host and the memory map are copied once, before any case, so every SMI is compared with the
    // starting client state.
    std::vector<uint8_t> HostBytes(sizeof(HOST));
    std::memcpy(HostBytes.data(), S.Client.Host.get(), sizeof(HOST));
    const std::vector<uint8_t> Map = S.Client.MemoryMap;

    for (uint8_t Command : {1, 2}) {
      for (const PointerCase& C : Cases()) {
        SCOPED_TRACE(C.Name + ", command " + std::to_string(Command));
        // Refilling the log with 0x5A before each SMI makes any write to it visible.
        std::fill(S.Client.Log.begin(), S.Client.Log.end(), 0x5A);
        S.Client.Prepare(Command);
        C.Set(*S.Client.Mailbox, Base, End);
        MEM_TEST_MAILBOX Expected;
        // Copied after the case's change, so Result is the only field the SMI may alter.
        std::memcpy(&Expected, S.Client.Mailbox, sizeof(Expected));
        Expected.Result = C.Expected;
        // Taken just before the SMI, so any change seen afterwards comes from that one command.
        const std::vector<uint8_t> Smram = S.Smm.Memory().Snapshot();
        const uint64_t Accesses = S.Dram.Accesses;

        S.Client.RaiseSmi();

        EXPECT_EQ(uint64_t{S.Client.Mailbox->Result}, C.Expected);
        EXPECT_EQ(std::memcmp(S.Client.Mailbox, &Expected, sizeof(Expected)), 0)
            << "the mailbox changed beyond Result";
        EXPECT_TRUE(S.Smm.Memory().Snapshot() == Smram) << "SMRAM changed";
        for (uint64_t At = Base - 4096; At < Base; At++) {
          ASSERT_EQ(*Guard(At), 0xC3) << "written below SMRAM";
        }
        for (uint64_t At = End; At < End + 4096; At++) {
          ASSERT_EQ(*Guard(At), 0xC3) << "written above SMRAM";
        }
        EXPECT_TRUE(std::all_of(S.Client.Log.begin(), S.Client.Log.end(),
                                [](uint8_t B) { return B == 0x5A; }));
        EXPECT_EQ(std::memcmp(S.Client.Host.get(), HostBytes.data(), sizeof(HOST)), 0);
        EXPECT_TRUE(S.Client.MemoryMap == Map);
        // An unchanged DRAM access count shows that the refused command tested no memory.
        EXPECT_EQ(S.Dram.Accesses, Accesses) << "memory was tested";
      }
    }

    // The same buffers, unchanged, are served: the checks refuse only what they must, and a
    // served command writes no SMRAM byte either.
    for (uint8_t Command : {1, 2}) {
      const std::vector<uint8_t> Smram = S.Smm.Memory().Snapshot();
      const memtest::Outcome O = S.Client.Run(Command);
      EXPECT_EQ(O.Result, EFI_SUCCESS);
      EXPECT_EQ(O.Records.size(), 64U);
      EXPECT_TRUE(S.Smm.Memory().Snapshot() == Smram);
    }
  });
}

} // namespace
