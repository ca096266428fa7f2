/*
 * Ties the simulated BMC's services together. Each request goes to the first service whose Name
 * gives a non-empty name, and that name keys the board's faults and canned replies. Handle sends a
 * request to Remote when one is set; otherwise it records the channel and builds the modelled
 * reply, which Rewrite may then change. Configure checks the "bmc" section's keys and lets every
 * service read the section before faults and replies are loaded, and Describe writes them back in
 * the same shape. Exchanges kept by Record become an ipmitool-style transcript with meanings
 * decoded by the services.
 */
#include "sim/bmc/bmc.h"

#include <cstdio>
#include <sstream>
#include <regex>
#include <stdexcept>

#include "sim/board/board_format.h"

namespace sim {

// Each byte is two lowercase hex digits after Prefix, separated by single spaces: {0x3c, 0x5a}
// with prefix "0x" gives "0x3c 0x5a". T holds one item at a time.
std::string HexBytes(const std::vector<uint8_t>& Bytes, const char* Prefix) {
  std::string Out;
  char T[8];
  for (size_t I = 0; I < Bytes.size(); I++) {
    std::snprintf(T, sizeof(T), "%s%s%02x", I ? " " : "", Prefix, Bytes[I]);
    Out += T;
  }
  return Out;
}

std::vector<uint8_t> ParseHexBytes(const std::string& Text, const std::string& Where) {
  return ParseHexText(Text, Where);
}

// The keys of the board's "bmc" section, one a line; the services read them.
static const std::vector<std::string> kBmcKeys = {
    "boot_flags",     "set_in_progress_polls",
    "enterprise",     "copy_feature",
    "bios_config",    "ivora",
    "faults",         "replies",
    "power_supplies", "lan",
};

// The names faults and replies may be given for, one a line, besides "0xNN.0xCC".
static const std::vector<std::string> kCommandNames = {
    "boot_options_poll",
    "boot_options_read",
    "boot_mode_report",
    "security_status",
    "pcie_identity",
    "mac_addresses",
    "q7_presence",
    "custom_id",
    "bios_config_get",
    "bios_config_report",
    "ivora_option",
    "ivora_clear_boot_once",
    "ivora_disable",
    "ivora_ready",
    "processor_record",
    "dimm_record",
    "psu_presence",
    "psu_manufacturer",
    "psu_model",
    "psu_max_power",
    "psu_serial",
    "boot_options_set",
    "boot_options_get",
    "chassis_status",
    "chassis_control",
    "get_device_id",
    "set_acpi_power_state",
    "get_acpi_power_state",
};

static void CheckCommandName(const std::string& Name, const std::string& Where) {
  // A name in raw form with lowercase hex, such as "0x06.0x01", is accepted without a list check.
  // It matches the fallback name that CommandName gives commands no service claims.
  static const std::regex Raw("0x[0-9a-f]{2}\\.0x[0-9a-f]{2}");
  if (!std::regex_match(Name, Raw)) {
    CheckName(Name, kCommandNames, Where, "command");
  }
}

namespace {
const std::map<std::string, BmcFault>& FaultNames() {
  static const std::map<std::string, BmcFault> Names = {
      {"none", BmcFault::None},          {"error", BmcFault::ErrorStatus},
      {"one_byte", BmcFault::OneByte},   {"wrong_enterprise", BmcFault::WrongEnterprise},
      {"no_answer", BmcFault::NoAnswer}, {"stuck_in_progress", BmcFault::StuckInProgress},
      {"short", BmcFault::ShortAnswer},  {"long", BmcFault::LongAnswer}};
  return Names;
}
} // namespace

// The list of known names is built only when the name is not found, and is then handed to
// CheckName.
BmcFault ParseBmcFault(const std::string& Name, const std::string& Where) {
  auto It = FaultNames().find(Name);
  if (It == FaultNames().end()) {
    std::vector<std::string> Known;
    for (const auto& Entry : FaultNames()) {
      Known.push_back(Entry.first);
    }
    CheckName(Name, Known, Where, "fault");
  }
  return It->second;
}

// A value with no entry in the map is named "none".
std::string BmcFaultName(BmcFault Fault) {
  for (const auto& [Name, Value] : FaultNames()) {
    if (Value == Fault) {
      return Name;
    }
  }
  return "none";
}

// The order of Services_ decides which service claims a command when more than one could name it.
Bmc::Bmc(Clock& C, Log& L) : TheClock(C), TheLog(L), Services_(MakeBmcServices(*this)) {}

void Bmc::Configure(const nlohmann::json& D) {
  CheckKeys(D, kBmcKeys, "bmc");
  // Every service gets the whole section and picks out its own key, so the keys are checked only
  // once, here, against kBmcKeys.
  for (auto& S : Services_) {
    S->Configure(D);
  }
  if (D.contains("faults")) {
    CheckObject(D["faults"], "bmc.faults");
    for (const auto& [Command, Fault] : D["faults"].items()) {
      CheckCommandName(Command, "bmc.faults");
      Faults[Command] = ParseBmcFault(Fault.get<std::string>(), "bmc.faults." + Command);
    }
  }
  if (D.contains("replies")) {
    CheckObject(D["replies"], "bmc.replies");
    for (const auto& [Command, Bytes] : D["replies"].items()) {
      CheckCommandName(Command, "bmc.replies");
      Replies[Command] = ParseHexBytes(Bytes.get<std::string>(), "bmc.replies." + Command);
    }
  }
}

nlohmann::json Bmc::Describe() const {
  nlohmann::json D = nlohmann::json::object();
  for (const auto& S : Services_) {
    S->Describe(D);
  }
  for (const auto& [Command, Fault] : Faults) {
    D["faults"][Command] = BmcFaultName(Fault);
  }
  for (const auto& [Command, Bytes] : Replies) {
    D["replies"][Command] = HexBytes(Bytes);
  }
  return D;
}

std::string Bmc::CommandName(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& R) const {
  for (const auto& S : Services_) {
    std::string Name = S->Name(NetFn, Cmd, R);
    if (!Name.empty())
      return Name;
  }
  char T[32];
  std::snprintf(T, sizeof(T), "0x%02x.0x%02x", NetFn, Cmd);
  return T;
}

BmcReply Bmc::Handle(uint8_t NetFn, uint8_t Lun, uint8_t Cmd, const std::vector<uint8_t>& Request,
                     BmcChannel From) {
  // With Remote set, the request goes there unchanged. No faults, canned replies, Rewrite or
  // channel update apply.
  if (Remote) {
    return Remote(NetFn, Lun, Cmd, Request);
  }
  Channel_ = From;
  BmcReply Reply = Modelled(NetFn, Lun, Cmd, Request);
  if (Rewrite) {
    Rewrite(CommandName(NetFn, Cmd, Request), Reply);
  }
  return Reply;
}

// Order matters. Faults that replace the whole reply come first and hit even unclaimed commands.
// Then unclaimed commands get 0xC1, and a stuck service may answer busy. Next the service answers,
// and a canned reply replaces that answer. The wrong-enterprise fault then rewrites the header,
// and short and long faults change only successful replies.
BmcReply Bmc::Modelled(uint8_t NetFn, uint8_t, uint8_t Cmd, const std::vector<uint8_t>& Request) {
  BmcService* Service = Find(NetFn, Cmd, Request);
  const std::string Name = CommandName(NetFn, Cmd, Request);
  auto FaultIt = Faults.find(Name);
  const BmcFault Fault = FaultIt == Faults.end() ? BmcFault::None : FaultIt->second;
  switch (Fault) {
  case BmcFault::NoAnswer:
    return BmcReply{false, 0, {}};
  case BmcFault::ErrorStatus:
    return BmcReply{true, 0xFF, {}};
  case BmcFault::OneByte:
    return BmcReply{true, 0, {0xC1}};
  default:
    break;
  }
  if (Service == nullptr) {
    return BmcReply{true, 0xC1, {}}; // invalid command
  }
  if (Fault == BmcFault::StuckInProgress) {
    if (auto Busy = Service->InProgress(Name)) {
      return *Busy;
    }
  }
  // The service answers even when a canned reply follows, so its state changes, such as a stored
  // report, still happen.
  BmcReply Reply = Service->Answer(Name, Request);
  if (auto It = Replies.find(Name); It != Replies.end()) {
    Reply = BmcReply{true, 0, It->second};
  }
  if (Fault == BmcFault::WrongEnterprise && NetFn == 0x36 && Reply.Data.size() >= 3) {
    Reply.Data[0] = 0x3C;
    Reply.Data[1] = 0x5A;
    Reply.Data[2] = 0x01;
  }
  if (Reply.CompletionCode == 0) {
    // For example, a 45-byte configuration answer becomes 44 bytes under "short" and 49 under
    // "long".
    if (Fault == BmcFault::ShortAnswer && !Reply.Data.empty()) {
      Reply.Data.pop_back();
    } else if (Fault == BmcFault::LongAnswer) {
      Reply.Data.insert(Reply.Data.end(), 4, 0);
    }
  }
  return Reply;
}

// Walks the services in the same order as CommandName, so the service found is the one whose name
// was used.
BmcService* Bmc::Find(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& R) const {
  for (const auto& S : Services_) {
    if (!S->Name(NetFn, Cmd, R).empty())
      return S.get();
  }
  return nullptr;
}

void Bmc::Record(BmcExchange Exchange) {
  // Stamps the exchange with the current boot number, overwriting any value the caller set.
  Exchange.Boot = BootNumber;
  Transcript_.push_back(std::move(Exchange));
}

void Bmc::SystemReset() {
  for (auto& S : Services_) {
    S->SystemReset();
  }
}

std::string Bmc::Decode(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& R) const {
  BmcService* S = Find(NetFn, Cmd, R);
  return S == nullptr ? "command " + CommandName(NetFn, Cmd, R)
                      : S->Decode(CommandName(NetFn, Cmd, R), R);
}

std::string Bmc::DecodeAnswer(const BmcExchange& E) const {
  // A meaning set on the exchange by its recorder takes precedence over the service's decoding.
  if (!E.AnswerMeaning.empty())
    return E.AnswerMeaning;
  BmcService* S = Find(E.NetFn, E.Cmd, E.Request);
  std::string Text =
      S == nullptr ? "" : S->DecodeAnswer(CommandName(E.NetFn, E.Cmd, E.Request), E.Response);
  if (Text.empty() && E.Response.size() == 1)
    Text = "one-byte reply";
  return Text;
}

// A decoded meaning as transcript comments, one "# " line per line of text.
static std::string Comment(const std::string& Text) {
  // Each line of text goes behind six spaces and "# ", so "a\nb" becomes two comment lines.
  std::string Out = "      # ";
  for (char C : Text) {
    Out += C;
    if (C == '\n') {
      Out += "      # ";
    }
  }
  return Out;
}

std::string Bmc::ExchangeText(const BmcExchange& E) const {
  std::ostringstream Out;
  char Head[32];
  std::snprintf(Head, sizeof(Head), "0x%02x 0x%02x", E.NetFn, E.Cmd);
  Out << "[boot " << E.Boot << ", " << E.Time << "] " << E.Module << "\n";
  // With no request data no space follows the head, so Get Device ID reads "ipmitool raw 0x06
  // 0x01".
  Out << "  ipmitool raw " << Head << (E.Request.empty() ? "" : " ") << HexBytes(E.Request, "0x")
      << "\n"
      << Comment(E.Meaning) << "\n";
  Out << "  -> " << E.Outcome;
  if (!E.Response.empty()) {
    Out << ": " << HexBytes(E.Response);
  }
  const std::string Answer = DecodeAnswer(E);
  if (!Answer.empty()) {
    Out << "\n" << Comment(Answer);
  }
  Out << "\n";
  return Out.str();
}

std::string Bmc::TranscriptText() const {
  std::string Out;
  for (const auto& E : Transcript_) {
    Out += ExchangeText(E);
  }
  return Out;
}

std::vector<std::string> Bmc::Facts() const {
  std::vector<std::string> Facts;
  for (const auto& S : Services_) {
    for (auto& F : S->Facts())
      Facts.push_back(std::move(F));
  }
  return Facts;
}

} // namespace sim
