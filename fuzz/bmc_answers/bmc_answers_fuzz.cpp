// libFuzzer target: the modules' handling of the BMC's answers. Each input boots one module that
// talks to the BMC (or all of them) on the default board, through the same session as vyrsim,
// with every answer the BMC gives rewritten as the input says: the modelled answer kept, cut,
// lengthened, changed in one byte, replaced by raw bytes, an error completion or no answer at
// all. The modules' entries and their events (PCI enumeration complete, ReadyToBoot) run as in a
// boot.
//
// Checked for every input: no read or write outside a buffer and no undefined behaviour (the
// modules' host builds carry the sanitizers), no pool memory left (a reset takes what the module it
// stopped held), no FreePool of a pointer that is not pool memory, no notification of an unloaded
// module, and a bounded boot (libFuzzer's -timeout). The modules are loaded and unloaded at every
// boot, so libFuzzer has no coverage of their code; the target feeds it the path each boot took
// instead (the command sequence and the lines the modules printed) through extra counters.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>

#include "sim/session.h"

// libFuzzer reads this section as extra coverage counters.
__attribute__((section("__libfuzzer_extra_counters"))) static uint8_t gPathCounters[1 << 14];

namespace {

// What one input boots: up to three modules and, if named, the application started from the
// shell afterwards. An empty module list would boot every module, so each choice names one.
struct Choice {
  const char* Modules[3];
  const char* Application;
};
const Choice kChoices[] = {
    {{"IpmiPpiProbePei", "BmcPeiStatusDxe", nullptr}, nullptr},
    {{"BmcInventoryDxe", nullptr, nullptr}, nullptr},
    {{"BiosConfigSyncDxe", nullptr, nullptr}, nullptr},
    {{"ToolDiskGuardDxe", nullptr, nullptr}, nullptr},
    {{"IpmiPpiProbePei", "BmcInventoryDxe", "BiosConfigSyncDxe"}, nullptr},
    {{"SmbiosBmcDxe", nullptr, nullptr}, nullptr},
    {{"BmcInventoryDxe", nullptr, nullptr}, "MemRuleCheck"},
};

void Count(const std::string& Text, uint64_t Salt) {
  uint64_t H = 1469598103934665603ULL ^ Salt;
  for (char C : Text) {
    if (C >= '0' && C <= '9') {
      continue; // counts and statuses in a line do not make another path
    }
    H = (H ^ static_cast<uint8_t>(C)) * 1099511628211ULL;
  }
  uint8_t& Counter = gPathCounters[H % sizeof(gPathCounters)];
  Counter = static_cast<uint8_t>(Counter + 1);
}

// The input after its first byte, read as the answers' rewrites.
struct Stream {
  const uint8_t* Data;
  size_t Size;
  bool Empty() const { return Size == 0; }
  uint8_t Next() {
    if (Size == 0) {
      return 0;
    }
    Size--;
    return *Data++;
  }
};

void RewriteAnswer(Stream& In, sim::BmcReply& Reply, unsigned& Exchange, const std::string& Name) {
  Count(Name, Exchange++ < 32 ? Exchange : 32);
  if (In.Empty()) {
    return; // the rest of the boot talks to the modelled BMC
  }
  const uint8_t Op = In.Next();
  Count(Name, 0x100 + (Op & 7));
  switch (Op & 7) {
  case 0:
    break;
  case 1:
    Reply = sim::BmcReply{false, 0, {}};
    break;
  case 2:
    Reply.CompletionCode = In.Next();
    if (Reply.CompletionCode != 0) {
      Reply.Data.clear();
    }
    break;
  case 3:
    Reply.Data.resize(In.Next() % (Reply.Data.size() + 1));
    break;
  case 4:
    if (!Reply.Data.empty()) {
      const uint8_t At = In.Next();
      Reply.Data[At % Reply.Data.size()] ^= In.Next();
    }
    break;
  case 5:
    for (uint8_t N = In.Next() % 64; N != 0; N--) {
      Reply.Data.push_back(In.Next());
    }
    break;
  default: {
    Reply = sim::BmcReply{true, 0, {}};
    for (uint8_t N = In.Next(); N != 0; N--) {
      Reply.Data.push_back(In.Next());
    }
    break;
  }
  }
}

[[noreturn]] void Fail(const std::string& What, const sim::Session& S) {
  std::fprintf(stderr, "bmc answers fuzz: %s\n--- boot log ---\n%s\n", What.c_str(),
               S.TheLog.Text().c_str());
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const sim::Board Default = sim::Board::Load(VYR_SOURCE_DIR "/boards/default.json");
  if (Size == 0) {
    return 0;
  }
  sim::Board B = Default;
  B.Boots = 1; // a reset still starts the next boot, up to the board's bound
  B.Modules.clear();
  B.Applications.clear();
  const Choice& Picked = kChoices[Data[0] % std::size(kChoices)];
  for (const char* Name : Picked.Modules) {
    if (Name != nullptr) {
      B.Modules.push_back(Name);
    }
  }
  if (Picked.Application != nullptr) {
    B.Applications.push_back(Picked.Application);
  }
  Stream In{Data + 1, Size - 1};
  unsigned Exchange = 0;
  sim::Session S(B, VYR_MODULE_DIR);
  S.TheBmc.Rewrite = [&](const std::string& Name, sim::BmcReply& Reply) {
    RewriteAnswer(In, Reply, Exchange, Name);
  };
  const sim::BootReport Report = S.Boot();

  for (const std::string& Line : S.TheLog.Lines()) {
    for (const std::string& Module : B.Modules) {
      if (Line.find("] " + Module + ": ") != std::string::npos) {
        Count(Line.substr(Line.find("] " + Module + ": ")), 0x200);
      }
    }
    if (Line.find("not pool memory") != std::string::npos ||
        Line.find("its notification function is gone") != std::string::npos) {
      Fail(Line, S);
    }
  }
  if (!Report.Missing.empty()) {
    Fail("module not built: " + Report.Missing.front(), S);
  }
  if (!Report.Leaks.empty()) {
    Fail("pool memory left: " + Report.Leaks.front(), S);
  }
  return 0;
}
