/*
 * Draws what each boot of a soak gets (BMC settings, platform services, failing variable writes)
 * and applies it to a session. The Drawer reads, once at construction, the BMC behaviour that the
 * loaded board configures. Baseline starts every draw from it; Faulty adds request changes and
 * faults by the mix's chances, and Quiet only clears boot flags that would keep two drivers
 * undoing each other. Apply writes the draw into the session's BMC, board and variable store. All
 * randomness comes from one seeded mt19937_64, so the same seed, board and session states give the
 * same draws.
 */
#include "sim/soak/draw.h"

#include <algorithm>
#include <stdexcept>

#include "sim/board/board_format.h"
#include "sim/bmc/bios_config_service.h"
#include "sim/bmc/boot_services.h"

namespace sim::soak {

namespace {

// Every command the modules send, by the BMC's names for them.
const std::vector<std::string>& Commands() {
  // DrawFault picks from this list with Below over its size, so each command is equally likely.
  static const std::vector<std::string> Names = {
      "boot_options_poll", "boot_options_read",  "boot_mode_report", "security_status",
      "pcie_identity",     "mac_addresses",      "q7_presence",      "custom_id",
      "bios_config_get",   "bios_config_report", "ivora_option",     "ivora_clear_boot_once",
      "ivora_disable",     "ivora_ready",        "0x36.0x02",        "processor_record",
      "dimm_record",       "psu_presence",       "psu_manufacturer", "psu_model",
      "psu_max_power",     "psu_serial"};
  return Names;
}

const std::vector<std::string>& BmcFaults() {
  static const std::vector<std::string> Names = {"error",     "one_byte", "wrong_enterprise",
                                                 "no_answer", "short",    "long"};
  return Names;
}

// The setup variables whose writes can fail.
const std::vector<std::string>& WritableVariables() {
  // DrawFault indexes this list with Below(7), so that count must follow the list's length.
  static const std::vector<std::string> Names = {"Setup",
                                                 "IntelSetup",
                                                 "NetworkStackVar",
                                                 "ServerSetup",
                                                 "UefiBootOptionPolicy",
                                                 "PreviousSetupBiosConfg",
                                                 "VyrRecoveryBootMode"};
  return Names;
}

// Boot flags data byte 1: none valid, or valid with persistent and UEFI bits.
constexpr uint8_t kBootFlags[] = {0x00, 0xE0, 0xC0, 0xA0, 0x80};

// Byte 1 followed by four zero bytes, as space-separated hex; for example, 0xE0 gives "e0 00 00 00
// 00".
std::string FlagsText(uint8_t Byte1) {
  char T[24];
  std::snprintf(T, sizeof(T), "%02x 00 00 00 00", Byte1);
  return T;
}

} // namespace

const std::vector<std::string>& FaultMix::AllKinds() {
  static const std::vector<std::string> Kinds = {"bmc",
                                                 "set_in_progress",
                                                 "bios_config_answer",
                                                 "ivora_ready",
                                                 "variable_write",
                                                 "ipmi_transport",
                                                 "pei_ipmi_transport",
                                                 "debug_service",
                                                 "pcd_service",
                                                 "tool_disk",
                                                 "boot_attempts",
                                                 "pool"};
  return Kinds;
}

// Starts from FaultMix's defaults with every kind. Each key in "soak" overrides one default, and
// CheckKeys rejects keys it does not list.
FaultMix FaultMix::FromBoard(const nlohmann::json& Raw) {
  FaultMix M;
  M.Kinds = AllKinds();
  if (!Raw.contains("soak")) {
    return M;
  }
  const auto& S = Raw["soak"];
  CheckKeys(S,
            {"fault_chance", "request_chance", "most_faults", "faulty_stretch", "settle_boots",
             "boot_time_bound_ms", "attempt_time_bound_ms", "wall_seconds", "kinds"},
            "soak");
  M.FaultChance = S.value("fault_chance", M.FaultChance);
  M.RequestChance = S.value("request_chance", M.RequestChance);
  M.MostFaults = S.value("most_faults", M.MostFaults);
  M.FaultyStretch = S.value("faulty_stretch", M.FaultyStretch);
  M.SettleBoots = S.value("settle_boots", M.SettleBoots);
  M.BootTimeBoundMs = S.value("boot_time_bound_ms", M.BootTimeBoundMs);
  M.AttemptTimeBoundMs = S.value("attempt_time_bound_ms", M.AttemptTimeBoundMs);
  M.WallSeconds = S.value("wall_seconds", M.WallSeconds);
  if (S.contains("kinds")) {
    M.Kinds = S["kinds"].get<std::vector<std::string>>();
    for (const auto& K : M.Kinds) {
      // Each listed kind must be one that AllKinds names. An empty list passes and makes Faulty
      // draw no faults.
      if (std::find(AllKinds().begin(), AllKinds().end(), K) == AllKinds().end()) {
        throw std::runtime_error("soak.kinds: unknown fault kind \"" + K + "\"");
      }
    }
  }
  if (M.FaultChance < 0 || M.FaultChance > 1 || M.RequestChance < 0 || M.RequestChance > 1) {
    throw std::runtime_error("soak: chances lie between 0 and 1");
  }
  // MostFaults and FaultyStretch are used as a modulus when drawing, so they must be at least 1.
  if (M.MostFaults < 1 || M.FaultyStretch < 1 || M.SettleBoots < 1 || M.WallSeconds < 1) {
    throw std::runtime_error(
        "soak: most_faults, faulty_stretch, settle_boots and wall_seconds are at least 1");
  }
  return M;
}

Drawer::Drawer(uint64_t Seed, FaultMix Mix, const Board& Base)
    : Rng_(Seed), Mix_(std::move(Mix)), Base_(Base) {
  // A throwaway clock, log and BMC let the board configure a BMC once, so that its resulting
  // settings can be read back with Describe. BaseBmc_ keeps them for every Baseline.
  Clock C;
  Log L(C);
  Bmc Scratch(C, L);
  Base_.ConfigureBmc(Scratch);
  BaseBmc_ = Scratch.Describe();
}

// The board's own behaviour of the BMC and its own services: what every boot starts from.
BootDraw Drawer::Baseline() const {
  BootDraw D;
  // Each setting falls back to a default when the board's BMC description lacks it: 0 polls, not
  // never-ready, 45 answer bytes and no faults.
  const nlohmann::json Ivora = BaseBmc_.value("ivora", nlohmann::json::object());
  D.Bmc["set_in_progress_polls"] = BaseBmc_.value("set_in_progress_polls", 0);
  D.Bmc["ivora"] = {{"not_ready_polls", Ivora.value("not_ready_polls", 0)},
                    {"never_ready", Ivora.value("never_ready", false)}};
  D.Bmc["bios_config"] = {
      {"answer_bytes", BaseBmc_["bios_config"].value("answer_bytes", size_t{45})}};
  // Drawn faults are written into this object per command, so they add to the board's own faults
  // or override one for the same command.
  D.Bmc["faults"] = BaseBmc_.value("faults", nlohmann::json::object());
  D.IpmiTransport = Base_.HasIpmiTransport;
  D.PeiIpmiTransport = Base_.HasPeiIpmiTransport;
  D.DebugService = Base_.HasDebugService;
  D.PcdService = Base_.HasPcdService;
  D.ToolDisk = true;
  D.BootAttempts = Base_.BootAttempts;
  D.PoolFailsAfter = Base_.PoolFailsAfter;
  return D;
}

void Drawer::DrawFault(const std::string& Kind, BootDraw& D) {
  if (Kind == "bmc") {
    // Picks a command and a fault uniformly. A boot-options poll gets stuck_in_progress instead in
    // one case of three.
    const std::string& Command = Commands()[Below(static_cast<int>(Commands().size()))];
    std::string Fault = BmcFaults()[Below(static_cast<int>(BmcFaults().size()))];
    if (Command == "boot_options_poll" && Below(3) == 0) {
      Fault = "stuck_in_progress";
    }
    // A second bmc fault drawn for the same command in one boot replaces the first here, while
    // Faults lists both.
    D.Bmc["faults"][Command] = Fault;
    D.Faults.push_back("bmc " + Fault);
  } else if (Kind == "set_in_progress") {
    D.Bmc["set_in_progress_polls"] = 1 + Below(12); // more than 10 outlasts the poll budget
    D.Faults.push_back(Kind);
  } else if (Kind == "bios_config_answer") {
    // One byte shorter or longer than the default of 45, with even chances.
    D.Bmc["bios_config"]["answer_bytes"] = Below(2) == 0 ? 44 : 46;
    D.Faults.push_back(Kind);
  } else if (Kind == "ivora_ready") {
    // The tool is never ready in one case of three; otherwise it is not ready for 1 to 30 polls.
    if (Below(3) == 0) {
      D.Bmc["ivora"]["never_ready"] = true;
    } else {
      D.Bmc["ivora"]["not_ready_polls"] = 1 + Below(30); // 25 polls is where the guard gives up
    }
    D.Faults.push_back(Kind);
  } else if (Kind == "variable_write") {
    // The same name can be drawn twice; Apply protects each matching variable only once.
    D.FailingWrites.push_back(WritableVariables()[Below(7)]);
    D.Faults.push_back(Kind);
  } else if (Kind == "ipmi_transport") {
    D.IpmiTransport = false;
    D.Faults.push_back("no ipmi_transport");
  } else if (Kind == "pei_ipmi_transport") {
    D.PeiIpmiTransport = false;
    D.Faults.push_back("no pei_ipmi_transport");
  } else if (Kind == "debug_service") {
    D.DebugService = false;
    D.Faults.push_back("no debug_service");
  } else if (Kind == "pcd_service") {
    D.PcdService = false;
    D.Faults.push_back("no pcd_service");
  } else if (Kind == "tool_disk") {
    D.ToolDisk = false;
    D.Faults.push_back("no tool_disk");
  } else if (Kind == "boot_attempts") {
    // Two or three boot attempts instead of the board's own number.
    D.BootAttempts = 2 + Below(2);
    D.Faults.push_back(Kind);
  } else if (Kind == "pool") {
    // PoolFailsAfter is drawn from 1 to 40.
    D.PoolFailsAfter = 1 + Below(40);
    D.Faults.push_back("pool exhausted");
  }
}

void Drawer::ChangeRequests(const Session& S, BootDraw& D) {
  // Four request kinds, each with a chance of one in four.
  switch (Below(4)) {
  case 0:
    D.Bmc["boot_flags"] = FlagsText(kBootFlags[Below(5)]);
    D.Requests.push_back("boot flags");
    break;
  case 1: {
    // An operator changes one to three options of what the BMC holds; most values lie in or
    // near the options' ranges, some anywhere.
    const auto& Config = S.TheBmc.Service<BiosConfigService>();
    // Changes build on the pending request when there is one, else on the last reported record.
    const auto& Held = Config.Request ? Config.Request : Config.Reported;
    nlohmann::json Changes = nlohmann::json::object();
    for (int I = 0, N = 1 + Below(3); I < N; I++) {
      // Byte 0 to 27, with a value of 0 to 9 in three cases of four and 0 to 255 in the fourth.
      // Drawing the same byte twice keeps the later value; for example, N = 2 might give {"14": 1,
      // "3": 200}.
      Changes[std::to_string(Below(28))] = Below(4) == 0 ? Below(256) : Below(10);
    }
    if (Held) {
      BiosConfigService::Record R = *Held;
      for (const auto& [Byte, Value] : Changes.items()) {
        // With a held record, the whole patched record goes out as hex. Without one, only the
        // changed bytes go, as an object keyed by byte number.
        R[std::stoul(Byte)] = Value.get<uint8_t>();
      }
      D.Bmc["bios_config"]["request"] = HexBytes(std::vector<uint8_t>(R.begin(), R.end()));
    } else {
      D.Bmc["bios_config"]["request"] = Changes;
    }
    D.Requests.push_back("BIOS configuration");
    break;
  }
  case 2:
    // Option 0 to 2 and boot-once, each drawn evenly.
    D.Bmc["ivora"]["option"] = Below(3);
    D.Bmc["ivora"]["boot_once"] = Below(2) == 0;
    D.Requests.push_back("tool option");
    break;
  default:
    D.Bmc["bios_config"]["custom_id"] = Below(256);
    D.Requests.push_back("Custom_ID");
    break;
  }
}

BootDraw Drawer::Faulty(const Session& S) {
  BootDraw D = Baseline();
  // Both draws take numbers from the same generator, so drawing requests before faults fixes which
  // numbers each gets for a seed.
  if (Chance(Mix_.RequestChance)) {
    ChangeRequests(S, D);
  }
  if (!Mix_.Kinds.empty() && Chance(Mix_.FaultChance)) {
    // The BMC misbehaves in the most ways: one fault in three is one of its, when it is in the
    // mix.
    const bool Bmc = std::find(Mix_.Kinds.begin(), Mix_.Kinds.end(), "bmc") != Mix_.Kinds.end();
    // 1 to MostFaults faults; with 3 that is 1, 2 or 3. A kind can be drawn more than once, and
    // each draw runs DrawFault again.
    for (int I = 0, N = 1 + Below(Mix_.MostFaults); I < N; I++) {
      DrawFault(Bmc && Below(3) == 0 ? std::string("bmc")
                                     : Mix_.Kinds[Below(static_cast<int>(Mix_.Kinds.size()))],
                D);
    }
  }
  return D;
}

BootDraw Drawer::Quiet(const Session& S) {
  BootDraw D = Baseline();
  // Persistent boot flags that ask for another boot mode than the configuration the BMC holds
  // make the two drivers undo each other for as long as both stand: the operator clears them.
  const uint8_t Flags = S.TheBmc.Service<ChassisBootOptions>().BootFlags[0];
  const auto& Config = S.TheBmc.Service<BiosConfigService>();
  const auto& Held = Config.Request ? Config.Request : Config.Reported;
  // 0xC0 means valid and persistent both set; bit 0x20, the UEFI bit, is compared with byte 14 of
  // the held record as 1 or 0. Flags 0xE0 with byte 14 at 0 are cleared, while 0xA0 never is,
  // since 0xA0 & 0xC0 is 0x80.
  if ((Flags & 0xC0) == 0xC0 && Held && (*Held)[14] != ((Flags & 0x20) != 0 ? 1 : 0)) {
    D.Bmc["boot_flags"] = FlagsText(0);
    D.Requests.push_back("boot flags cleared");
  }
  return D;
}

void Drawer::Apply(const BootDraw& D, Session& S) {
  // The previous boot's faults are dropped before configuring, so a drawn fault lasts only the
  // boot it was drawn for.
  S.TheBmc.Faults.clear();
  S.TheBmc.Configure(D.Bmc);
  Board& B = S.TheBoard;
  B.HasIpmiTransport = D.IpmiTransport;
  B.HasPeiIpmiTransport = D.PeiIpmiTransport;
  B.HasDebugService = D.DebugService;
  B.HasPcdService = D.PcdService;
  // Without the tool disk, "tool_disk" is set to false. With it, the value is restored from the
  // loaded board, or false when the board has none.
  B.Raw["tool_disk"] =
      D.ToolDisk ? Base_.Raw.value("tool_disk", nlohmann::json(false)) : nlohmann::json(false);
  B.BootAttempts = D.BootAttempts;
  B.PoolFailsAfter = D.PoolFailsAfter;
  // Variables protected for the previous draw are released first, so an injected write failure
  // lasts one boot.
  for (const auto& Key : Protected_) {
    S.Variables.Unprotect(Key.Name, Key.Guid);
  }
  Protected_.clear();
  for (const auto& Name : D.FailingWrites) {
    // Every stored variable with that name is protected, whatever its GUID. Ones already protected
    // are left alone and not recorded, so later releases touch only what a draw protected.
    for (const auto& [Key, V] : S.Variables.All()) {
      if (Key.Name == Utf8ToUtf16(Name) && !S.Variables.IsProtected(Key)) {
        S.Variables.Protect(Key.Name, Key.Guid);
        Protected_.insert(Key);
      }
    }
  }
}

} // namespace sim::soak
