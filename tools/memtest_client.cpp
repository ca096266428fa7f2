/*
 * Runs a memory-test SMM handler against a simulated machine and turns its log into text. The
 * constructor finds the mailbox whose address the test protocol's interface holds, runs the
 * address-map scan into a HOST with the machine's hardware hooks, and snapshots the memory map.
 * Run fills the mailbox with the memory map, the HOST, an empty log list and the command, writes
 * the software-SMI value to the APM port, and then walks the log list that the handler left in the
 * client's buffer. Decode exposes the scan's address translation, which InstallDram hands to a
 * DRAM model. DescribeRecord and Summary render the records.
 */
#include "tools/memtest_client.h"

#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "common/hw_access.h"
#include "common/module_globals.h"
#include "common/status_name.h"
#include "uefi/guids.h"

// The address-map scan runs in this program as it runs in a UEFI application, linked with the
// module runtime; the runtime asks every program for an entry and glue options, which a tool
// never uses.
EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return EFI_UNSUPPORTED;
}
const MODULE_GLUE_OPTIONS gModuleGlueOptions = {TRUE, FALSE};

namespace memtest {

namespace {

// 24 bytes hold "0x", up to 16 hex digits and the NUL.
std::string Hex(uint64_t Value) {
  char T[24];
  std::snprintf(T, sizeof(T), "0x%llX", static_cast<unsigned long long>(Value));
  return T;
}

// When StatusName knows no name, the raw value is shown in hex.
std::string Status(EFI_STATUS S) {
  const CHAR8* Name = StatusName(S);
  return Name != nullptr ? Name : Hex(S);
}

// The largest unit that divides exactly is used: 3 << 30 gives "3 GiB", 1536 << 20 gives "1536
// MiB", and 0 gives "0 bytes".
std::string Bytes(uint64_t N) {
  if (N >= (1ULL << 30) && N % (1ULL << 30) == 0) {
    return std::to_string(N >> 30) + " GiB";
  }
  if (N >= (1ULL << 20) && N % (1ULL << 20) == 0) {
    return std::to_string(N >> 20) + " MiB";
  }
  return std::to_string(N) + " bytes";
}

// Set bit positions are listed in ascending order, so 0x5 gives "0 2".
std::string Bits(uint64_t Mask) {
  std::string Out;
  for (unsigned B = 0; B < 64; B++) {
    if ((Mask >> B) & 1) {
      Out += (Out.empty() ? "" : " ") + std::to_string(B);
    }
  }
  return Out.empty() ? "none" : Out;
}

template <typename R> std::string RankName(const R& Rec) {
  return "S" + std::to_string(Rec.Socket) + ".H" + std::to_string(Rec.HomeAgent) + ".C" +
         std::to_string(Rec.Channel) + ".R" + std::to_string(Rec.Rank);
}

// Counts the set bits across every row of PairMatrix.
unsigned OpenPairs(const ADDRESS_LINE_RECORD& L) {
  unsigned N = 0;
  for (uint64_t Row : L.PairMatrix) {
    N += static_cast<unsigned>(__builtin_popcountll(Row));
  }
  return N;
}

} // namespace

Client::Client(sim::DxeCore& Core, sim::Machine& M, sim::SmmCore& S, size_t LogBytes)
    : Host(std::make_unique<HOST>()), Log(LogBytes), TheMachine(M), Smm(S) {
  VOID* Interface = Core.FindProtocol(gEfiMemTestSmmProtocolGuid);
  if (Interface == nullptr) {
    throw std::runtime_error("the memory-test SMM protocol is not installed");
  }
  uint64_t Address = 0;
  // The interface's first 8 bytes hold the mailbox address; copying them avoids assuming the
  // interface is aligned.
  std::memcpy(&Address, Interface, sizeof(Address));
  Mailbox = reinterpret_cast<MEM_TEST_MAILBOX*>(Address);

  // The hooks are in place only for the scan, so its hardware reads reach this machine.
  HostSetHwHooks(M.Hooks());
  const EFI_STATUS Scan = ScanAddressMap(Host.get());
  HostSetHwHooks(nullptr);
  if (Scan != EFI_SUCCESS) {
    throw std::runtime_error("the address-map scan failed: " + Status(Scan));
  }

  UINTN Size = 0, Key = 0;
  UINT32 Version = 0;
  EFI_BOOT_SERVICES* Bs = Core.BootServices();
  // The first call passes no buffer to learn the size. The second fills the buffer, and the final
  // resize keeps only the bytes it reported.
  Bs->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
  MemoryMap.resize(Size);
  if (Size != 0 &&
      Bs->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(MemoryMap.data()), &Key,
                       &DescriptorSize, &Version) != EFI_SUCCESS) {
    throw std::runtime_error("GetMemoryMap failed");
  }
  MemoryMap.resize(Size);
}

void Client::Prepare(uint8_t Command) {
  MEM_TEST_MAILBOX& M = *Mailbox;
  M.MemoryMap = reinterpret_cast<uintptr_t>(MemoryMap.data());
  M.DescriptorSize = DescriptorSize;
  // The check guards the division when the descriptor size is 0.
  M.DescriptorCount = DescriptorSize == 0 ? 0 : MemoryMap.size() / DescriptorSize;
  M.Host = reinterpret_cast<uintptr_t>(Host.get());
  const uint64_t Head = reinterpret_cast<uintptr_t>(&M.LogHead);
  // An empty circular list has both links pointing at the head itself.
  M.LogHead = {Head, Head};
  // An empty Log is published as address 0, and Collect then accepts no entries.
  M.LogBuffer = Log.empty() ? 0 : reinterpret_cast<uintptr_t>(Log.data());
  M.LogBufferSize = static_cast<UINT32>(Log.size());
  M.LogBufferUsed = 0;
  M.Command = Command;
}

void Client::RaiseSmi() {
  // Run reads the mailbox right after this write.
  TheMachine.IoWrite(sim::SmmCore::kApmControlPort, 1, MEM_TEST_SW_SMI_VALUE);
}

Outcome Client::Run(uint8_t Command) {
  Prepare(Command);
  RaiseSmi();
  return Collect();
}

// Follows forward links from LogHead until they return to it, stopping early with LogProblem set.
Outcome Client::Collect() const {
  Outcome O;
  O.Result = Mailbox->Result;
  O.HostNanoseconds = static_cast<uint64_t>(Smm.LastSmiTime.count());
  const uint64_t Head = reinterpret_cast<uintptr_t>(&Mailbox->LogHead);
  const uint64_t Start = Mailbox->LogBuffer;
  // Packed fields are copied out before use: they are not aligned.
  const uint64_t UsedField = Mailbox->LogBufferUsed, SizeField = Mailbox->LogBufferSize;
  // Clamping Used to the buffer size keeps a reported overflow from extending reads past the
  // buffer.
  const uint64_t Used = std::min(UsedField, SizeField);
  uint64_t Entry = Mailbox->LogHead.ForwardLink;
  std::set<uint64_t> Seen;
  while (Entry != Head) {
    // Each entry needs room for its 16-byte links, a 1-byte type and a 4-byte length. With Start
    // 0x1000 and Used 0x40, an entry at 0x1030 needs 0x1045, which exceeds 0x1040, so it is
    // rejected. Seen catches a list that loops.
    if (Start == 0 || Entry < Start || Entry + 16 + 5 > Start + Used ||
        !Seen.insert(Entry).second) {
      O.LogProblem = "the list leaves the log at " + Hex(Entry);
      break;
    }
    const auto* Bytes = reinterpret_cast<const uint8_t*>(Entry);
    LogRecord R;
    R.Type = Bytes[16];
    uint32_t Length = 0;
    // The length sits unaligned at offset 17 and counts bytes from offset 16.
    std::memcpy(&Length, Bytes + 17, sizeof(Length));
    if (Entry + 16 + Length > Start + Used) {
      O.LogProblem = "a record runs past the used log at " + Hex(Entry);
      break;
    }
    // Only recognised type and length pairs are copied; any other record is kept with its type and
    // no copied payload.
    if (R.Type == 0 && Length == sizeof(RANK_TEST_RECORD)) {
      std::memcpy(&R.Rank, Bytes + 16, Length);
    } else if (R.Type == 1 &&
               (Length == ADDRESS_LINE_RECORD_SHORT || Length == sizeof(ADDRESS_LINE_RECORD))) {
      std::memcpy(&R.Lines, Bytes + 16, Length);
    }
    R.Text = DescribeRecord(R);
    O.Records.push_back(std::move(R));
    // The forward link is the entry's first 8 bytes.
    std::memcpy(&Entry, Bytes, sizeof(Entry));
  }
  return O;
}

sim::RankDecode Client::Decode() const {
  const HOST* H = Host.get();
  sim::RankDecode D;
  // The lambdas capture the HOST pointer, so they stay usable only while this Client lives.
  D.ToRank = [H](uint64_t Address) -> std::optional<std::pair<sim::RankLocation, uint64_t>> {
    UINT8 S, A, C, R;
    UINT64 Offset;
    if (SystemToRank(H, Address, &S, &A, &C, &R, &Offset) != EFI_SUCCESS) {
      return std::nullopt;
    }
    // Only an address that the reverse map sends back to itself is DRAM of that rank.
    if (RankToSystem(H, S, A, C, R, Offset) != Address) {
      return std::nullopt;
    }
    return std::make_pair(sim::RankLocation{S, A, C, R}, Offset);
  };
  D.ToSystem = [H](const sim::RankLocation& L, uint64_t Offset) {
    return RankToSystem(H, L.Socket, L.HomeAgent, L.Channel, L.Rank, Offset);
  };
  return D;
}

sim::DramModel& Client::InstallDram(const sim::DramFaults& Faults) {
  // The ECAM window and every SMM range are kept out of the DRAM model. A second call replaces the
  // earlier model.
  std::vector<std::pair<uint64_t, uint64_t>> Exclude = {
      {sim::Machine::kEcamBase, sim::Machine::kEcamSize}};
  for (const auto& R : Smm.Memory().Ranges()) {
    Exclude.push_back({R.Base, R.Size});
  }
  Dram_ = std::make_unique<sim::DramModel>(TheMachine, Decode(), Faults, Exclude);
  return *Dram_;
}

std::string DescribeRecord(const LogRecord& R) {
  if (R.Type == 0) {
    const RANK_TEST_RECORD& T = R.Rank;
    // A nonzero Phase is reported as pass 1, and zero as pass 2.
    std::string Text = "rank " + RankName(T) + " (" + Bytes(T.RankBytes) + ") pass " +
                       (T.Phase != 0 ? "1" : "2") + ": ";
    if (T.Misaligned != 0) {
      return Text + "address " + Hex(T.Address) + " not 8-byte aligned, not tested";
    }
    return Text + (T.ErrorBits == 0 ? "word tested, no error"
                                    : "data bits " + Bits(T.ErrorBits) + " wrong");
  }
  if (R.Type == 1) {
    const ADDRESS_LINE_RECORD& L = R.Lines;
    std::string Text = "rank " + RankName(L) + " (" + Bytes(L.RankBytes) + ") walking " +
                       (L.Direction != 0 ? "ones" : "zeros") + ": " + std::to_string(L.BitsTested) +
                       " bits tested, stuck lines " + Bits(L.StuckBits) + ", candidates " +
                       Hex(L.Candidates);
    return Text +
           (L.Resolved != 0 ? ", resolved" : ", " + std::to_string(OpenPairs(L)) + " pairs open");
  }
  return "record of unknown type " + std::to_string(R.Type);
}

std::vector<std::string> Summary(uint8_t Command, const Outcome& O) {
  std::vector<std::string> Out;
  // Ranks are counted by name, so repeated records for one rank count once. Stuck masks are OR-ed
  // per rank.
  std::set<std::string> Ranks;
  std::map<std::string, uint64_t> Stuck;
  unsigned Open = 0;
  for (const auto& R : O.Records) {
    if (R.Type == 0) {
      Ranks.insert(RankName(R.Rank));
      if (R.Rank.ErrorBits != 0) {
        Stuck[RankName(R.Rank)] |= R.Rank.ErrorBits;
      }
    } else if (R.Type == 1) {
      Ranks.insert(RankName(R.Lines));
      if (R.Lines.StuckBits != 0) {
        Stuck[RankName(R.Lines)] |= R.Lines.StuckBits;
      }
      // Only unresolved records add open pairs.
      Open += R.Lines.Resolved != 0 ? 0 : OpenPairs(R.Lines);
    }
  }
  Out.push_back(std::string("command ") + std::to_string(Command) +
                (Command == 1 ? " (rank data test)" : " (address-line test)") + ": Result " +
                Status(O.Result) + ", " + std::to_string(Ranks.size()) + " ranks tested, " +
                std::to_string(O.Records.size()) + " records");
  std::string StuckText;
  for (const auto& [Rank, Mask] : Stuck) {
    StuckText += (StuckText.empty() ? "" : "; ") + Rank + " " + Bits(Mask);
  }
  Out.push_back(std::string(Command == 1 ? "  stuck data bits: " : "  stuck address lines: ") +
                (StuckText.empty() ? "none" : StuckText));
  if (Command == 2) {
    Out.push_back("  open pairs: " + std::to_string(Open));
  }
  if (!O.LogProblem.empty()) {
    Out.push_back("  log: " + O.LogProblem);
  }
  return Out;
}

} // namespace memtest
