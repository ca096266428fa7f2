#include "sim/bmc/bmc.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace sim {

namespace {
constexpr uint8_t kNetFnChassis = 0x00;
constexpr uint8_t kNetFnOem = 0x36;
constexpr uint8_t kGetSystemBootOptions = 0x09;
constexpr uint8_t kOemReport = 0x04;

std::string Hex(const std::vector<uint8_t>& Bytes, const char* Prefix) {
  std::string Out;
  char T[8];
  for (size_t I = 0; I < Bytes.size(); I++) {
    std::snprintf(T, sizeof(T), "%s%s%02x", I ? " " : "", Prefix, Bytes[I]);
    Out += T;
  }
  return Out;
}

std::vector<uint8_t> ParseHex(const std::string& Text) {
  std::vector<uint8_t> Out;
  std::istringstream In(Text);
  std::string Word;
  while (In >> Word) {
    Out.push_back(static_cast<uint8_t>(std::stoul(Word, nullptr, 16)));
  }
  return Out;
}

std::string ModeName(uint8_t Mode) {
  return Mode == 0 ? "legacy (0)" : Mode == 1 ? "UEFI (1)" : "other (" + std::to_string(Mode) + ")";
}
} // namespace

BmcFault ParseBmcFault(const std::string& Name) {
  static const std::map<std::string, BmcFault> Names = {
      {"none", BmcFault::None},          {"error", BmcFault::ErrorStatus},
      {"one_byte", BmcFault::OneByte},   {"wrong_enterprise", BmcFault::WrongEnterprise},
      {"no_answer", BmcFault::NoAnswer}, {"stuck_in_progress", BmcFault::StuckInProgress}};
  auto It = Names.find(Name);
  if (It == Names.end()) {
    throw std::runtime_error("unknown BMC fault \"" + Name + "\"");
  }
  return It->second;
}

std::string BmcCommandName(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& Data) {
  if (NetFn == kNetFnChassis && Cmd == kGetSystemBootOptions && !Data.empty()) {
    if ((Data[0] & 0x7F) == 0)
      return "boot_options_poll";
    if ((Data[0] & 0x7F) == 5)
      return "boot_options_read";
  }
  if (NetFn == kNetFnOem && Cmd == kOemReport && Data.size() >= 4) {
    if (Data[3] == 0x0E)
      return "boot_mode_report";
    if (Data[3] == 0x0D)
      return "security_status";
  }
  char T[32];
  std::snprintf(T, sizeof(T), "0x%02x.0x%02x", NetFn, Cmd);
  return T;
}

Bmc::Bmc(Clock& C, Log& L) : TheClock(C), TheLog(L) {}

void Bmc::Configure(const nlohmann::json& D) {
  if (D.contains("enterprise")) {
    auto Bytes = ParseHex(D["enterprise"].get<std::string>());
    if (Bytes.size() != 3) {
      throw std::runtime_error("bmc.enterprise takes three bytes");
    }
    std::copy(Bytes.begin(), Bytes.end(), Enterprise.begin());
  }
  CopyFeature = D.value("copy_feature", CopyFeature);
  if (D.contains("boot_flags")) {
    const auto& F = D["boot_flags"];
    BootFlags.fill(0);
    if (F.is_string()) {
      auto Bytes = ParseHex(F.get<std::string>());
      for (size_t I = 0; I < Bytes.size() && I < BootFlags.size(); I++) {
        BootFlags[I] = Bytes[I];
      }
    } else {
      BootFlags[0] = static_cast<uint8_t>((F.value("valid", false) ? 0x80 : 0) |
                                          (F.value("persistent", false) ? 0x40 : 0) |
                                          (F.value("uefi", false) ? 0x20 : 0));
    }
  }
  SetInProgressPolls = D.value("set_in_progress_polls", SetInProgressPolls);
  InProgressLeft_ = SetInProgressPolls;
  if (D.contains("faults")) {
    for (const auto& [Command, Fault] : D["faults"].items()) {
      Faults[Command] = ParseBmcFault(Fault.get<std::string>());
    }
  }
  if (D.contains("replies")) {
    for (const auto& [Command, Bytes] : D["replies"].items()) {
      Replies[Command] = ParseHex(Bytes.get<std::string>());
    }
  }
}

BmcReply Bmc::Handle(const std::string&, uint8_t NetFn, uint8_t, uint8_t Cmd,
                     const std::vector<uint8_t>& Request) {
  const std::string Name = BmcCommandName(NetFn, Cmd, Request);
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

  BmcReply Reply;
  if (Name == "boot_options_poll") {
    uint8_t State = 0;
    if (Fault == BmcFault::StuckInProgress) {
      State = 1;
    } else if (InProgressLeft_ > 0) {
      InProgressLeft_--;
      State = 1;
    }
    Reply.Data = {0x01, 0x00, State};
  } else if (Name == "boot_options_read") {
    BootFlagsReadThisBoot = true;
    Reply.Data = {0x01, 0x05};
    Reply.Data.insert(Reply.Data.end(), BootFlags.begin(), BootFlags.end());
  } else if (Name == "boot_mode_report" && Request.size() >= 5) {
    ReportedBootMode = Request[4];
    Reply.Data = {Enterprise[0], Enterprise[1], Enterprise[2], CopyFeature};
  } else if (Name == "security_status" && Request.size() >= 5) {
    SecurityStatus = Request[4];
    Reply.Data = {Enterprise[0], Enterprise[1], Enterprise[2]};
  } else {
    return BmcReply{true, 0xC1, {}}; // invalid command
  }
  if (auto It = Replies.find(Name); It != Replies.end()) {
    Reply.Data = It->second;
  }
  if (Fault == BmcFault::WrongEnterprise && NetFn == kNetFnOem && Reply.Data.size() >= 3) {
    Reply.Data[0] = 0x3C;
    Reply.Data[1] = 0x5A;
    Reply.Data[2] = 0x01;
  }
  return Reply;
}

void Bmc::Record(BmcExchange Exchange) {
  Exchange.Boot = BootNumber;
  Transcript_.push_back(std::move(Exchange));
}

void Bmc::SystemReset() {
  // A next-boot-only request has been offered to the boot that just ended.
  if (BootFlagsReadThisBoot && (BootFlags[0] & 0xC0) == 0x80) {
    BootFlags[0] &= 0x7F;
  }
  BootFlagsReadThisBoot = false;
  InProgressLeft_ = SetInProgressPolls;
}

std::string Bmc::Decode(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& R) const {
  const std::string Name = BmcCommandName(NetFn, Cmd, R);
  if (Name == "boot_options_poll")
    return "Get System Boot Options: set-in-progress (param 0)";
  if (Name == "boot_options_read")
    return "Get System Boot Options: boot flags (param 5)";
  if (Name == "boot_mode_report" && R.size() >= 5) {
    return "OEM boot mode report: BIOS boot mode " + ModeName(R[4]);
  }
  if (Name == "security_status" && R.size() >= 5) {
    const uint8_t S = R[4];
    char T[160];
    std::snprintf(T, sizeof(T), "OEM security device status 0x%02X: S10.0=%d S6.0=%d S11.0=%d, %s",
                  S, (S >> 5) & 1, (S >> 4) & 1, (S >> 3) & 1,
                  (S & 4) == 0 ? "no device state"
                  : (S & 2) != 0
                      ? "device state byte 0"
                      : ((S & 1) != 0 ? "device state bit 0 set" : "device state bit 0 clear"));
    return T;
  }
  return "command " + Name;
}

static std::string DecodeAnswer(const std::string& Name, const std::vector<uint8_t>& A) {
  if (Name == "boot_options_poll" && A.size() >= 3) {
    return (A[2] & 3) == 0 ? "set complete" : "set in progress";
  }
  if (Name == "boot_options_read" && A.size() >= 3) {
    const uint8_t F = A[2];
    if ((F & 0x80) == 0)
      return "boot flags not valid";
    return std::string("valid, ") + ((F & 0x40) ? "persistent" : "next boot only") + ", " +
           ((F & 0x20) ? "UEFI" : "legacy");
  }
  if ((Name == "boot_mode_report" || Name == "security_status") && A.size() >= 3) {
    char T[64];
    std::snprintf(T, sizeof(T), "enterprise %02X %02X %02X", A[0], A[1], A[2]);
    std::string S = T;
    if (Name == "boot_mode_report" && A.size() >= 4) {
      S += A[3] == 1 ? ", copy feature on" : ", copy feature off";
    }
    return S;
  }
  if (A.size() == 1)
    return "one-byte reply";
  return "";
}

std::string Bmc::TranscriptText() const {
  std::ostringstream Out;
  for (const auto& E : Transcript_) {
    const std::string Name = BmcCommandName(E.NetFn, E.Cmd, E.Request);
    char Head[32];
    std::snprintf(Head, sizeof(Head), "0x%02x 0x%02x", E.NetFn, E.Cmd);
    Out << "[boot " << E.Boot << ", " << E.Time << "] " << E.Module << "\n";
    Out << "  ipmitool raw " << Head << (E.Request.empty() ? "" : " ") << Hex(E.Request, "0x")
        << "\n      # " << E.Meaning << "\n";
    Out << "  -> " << E.Outcome;
    if (!E.Response.empty()) {
      Out << ": " << Hex(E.Response, "");
    }
    const std::string Answer =
        E.AnswerMeaning.empty() ? DecodeAnswer(Name, E.Response) : E.AnswerMeaning;
    if (!Answer.empty()) {
      Out << "\n      # " << Answer;
    }
    Out << "\n";
  }
  return Out.str();
}

std::vector<std::string> Bmc::Facts() const {
  std::vector<std::string> Facts;
  if (ReportedBootMode) {
    Facts.push_back("BIOS boot mode: " + ModeName(*ReportedBootMode));
  }
  if (SecurityStatus) {
    char T[48];
    std::snprintf(T, sizeof(T), "security device status: 0x%02X", *SecurityStatus);
    Facts.push_back(T);
  }
  const uint8_t F = BootFlags[0];
  Facts.push_back(std::string("boot flags held: ") +
                  ((F & 0x80) == 0 ? "none valid"
                                   : std::string((F & 0x20) ? "UEFI" : "legacy") +
                                         ((F & 0x40) ? ", persistent" : ", next boot only")));
  return Facts;
}

} // namespace sim
