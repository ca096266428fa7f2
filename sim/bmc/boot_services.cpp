#include "sim/bmc/boot_services.h"

#include "sim/board/board_format.h"

#include <cstdio>
#include <stdexcept>

namespace sim {

namespace {
std::string ModeName(uint8_t Mode) {
  return Mode == 0 ? "legacy (0)" : Mode == 1 ? "UEFI (1)" : "other (" + std::to_string(Mode) + ")";
}
} // namespace

// --- Get System Boot Options ---

std::string ChassisBootOptions::Name(uint8_t NetFn, uint8_t Cmd,
                                     const std::vector<uint8_t>& R) const {
  if (NetFn != 0x00 || Cmd != 0x09 || R.empty())
    return "";
  if ((R[0] & 0x7F) == 0)
    return "boot_options_poll";
  if ((R[0] & 0x7F) == 5)
    return "boot_options_read";
  return "";
}

BmcReply ChassisBootOptions::Answer(const std::string& Name, const std::vector<uint8_t>&) {
  BmcReply Reply;
  if (Name == "boot_options_poll") {
    uint8_t State = 0;
    if (InProgressLeft_ > 0) {
      InProgressLeft_--;
      State = 1;
    }
    Reply.Data = {0x01, 0x00, State};
  } else {
    ReadThisBoot_ = true;
    Reply.Data = {0x01, 0x05, BootFlags[0], BootFlags[1], BootFlags[2], BootFlags[3], BootFlags[4]};
  }
  return Reply;
}

std::string ChassisBootOptions::Decode(const std::string& Name, const std::vector<uint8_t>&) const {
  return Name == "boot_options_poll" ? "Get System Boot Options: set-in-progress (param 0)"
                                     : "Get System Boot Options: boot flags (param 5)";
}

std::string ChassisBootOptions::DecodeAnswer(const std::string& Name,
                                             const std::vector<uint8_t>& A) const {
  if (A.size() < 3)
    return "";
  if (Name == "boot_options_poll") {
    return (A[2] & 3) == 0 ? "set complete" : "set in progress";
  }
  const uint8_t F = A[2];
  if ((F & 0x80) == 0)
    return "boot flags not valid";
  return std::string("valid, ") + ((F & 0x40) ? "persistent" : "next boot only") + ", " +
         ((F & 0x20) ? "UEFI" : "legacy");
}

void ChassisBootOptions::Configure(const nlohmann::json& D) {
  if (D.contains("boot_flags")) {
    const auto& F = D["boot_flags"];
    BootFlags.fill(0);
    if (F.is_string()) {
      auto Bytes = ParseHexBytes(F.get<std::string>(), "bmc.boot_flags");
      for (size_t I = 0; I < Bytes.size() && I < BootFlags.size(); I++)
        BootFlags[I] = Bytes[I];
    } else {
      CheckKeys(F, {"valid", "persistent", "uefi"}, "bmc.boot_flags");
      BootFlags[0] = static_cast<uint8_t>((F.value("valid", false) ? 0x80 : 0) |
                                          (F.value("persistent", false) ? 0x40 : 0) |
                                          (F.value("uefi", false) ? 0x20 : 0));
    }
  }
  SetInProgressPolls = D.value("set_in_progress_polls", SetInProgressPolls);
  InProgressLeft_ = SetInProgressPolls;
}

void ChassisBootOptions::SystemReset() {
  // A next-boot-only request has been offered to the boot that just ended.
  if (ReadThisBoot_ && (BootFlags[0] & 0xC0) == 0x80) {
    BootFlags[0] &= 0x7F;
  }
  ReadThisBoot_ = false;
  InProgressLeft_ = SetInProgressPolls;
}

std::vector<std::string> ChassisBootOptions::Facts() const {
  const uint8_t F = BootFlags[0];
  return {std::string("boot flags held: ") +
          ((F & 0x80) == 0 ? "none valid"
                           : std::string((F & 0x20) ? "UEFI" : "legacy") +
                                 ((F & 0x40) ? ", persistent" : ", next boot only"))};
}

// --- OEM boot reports ---

std::string OemBootReports::Name(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& R) const {
  if (NetFn != 0x36 || Cmd != 0x04 || R.size() < 4)
    return "";
  if (R[3] == 0x0E)
    return "boot_mode_report";
  if (R[3] == 0x0D)
    return "security_status";
  return "";
}

BmcReply OemBootReports::Answer(const std::string& Name, const std::vector<uint8_t>& R) {
  BmcReply Reply;
  if (R.size() < 5) {
    Reply.CompletionCode = 0xC7; // request data length invalid
    return Reply;
  }
  Reply.Data = {Enterprise[0], Enterprise[1], Enterprise[2]};
  if (Name == "boot_mode_report") {
    ReportedBootMode = R[4];
    Reply.Data.push_back(CopyFeature);
  } else {
    SecurityStatus = R[4];
  }
  return Reply;
}

std::string OemBootReports::Decode(const std::string& Name, const std::vector<uint8_t>& R) const {
  if (R.size() < 5)
    return Name + " (short request)";
  if (Name == "boot_mode_report") {
    return "OEM boot mode report: BIOS boot mode " + ModeName(R[4]);
  }
  const uint8_t S = R[4];
  char T[160];
  std::snprintf(T, sizeof(T), "OEM security device status 0x%02X: S10.0=%d S6.0=%d S11.0=%d, %s", S,
                (S >> 5) & 1, (S >> 4) & 1, (S >> 3) & 1,
                (S & 4) == 0 ? "no device state"
                : (S & 2) != 0
                    ? "device state byte 0"
                    : ((S & 1) != 0 ? "device state bit 0 set" : "device state bit 0 clear"));
  return T;
}

std::string OemBootReports::DecodeAnswer(const std::string& Name,
                                         const std::vector<uint8_t>& A) const {
  if (A.size() < 3)
    return A.size() == 1 ? "one-byte reply" : "";
  char T[64];
  std::snprintf(T, sizeof(T), "enterprise %02X %02X %02X", A[0], A[1], A[2]);
  std::string S = T;
  if (Name == "boot_mode_report" && A.size() >= 4) {
    S += A[3] == 1 ? ", copy feature on" : ", copy feature off";
  }
  return S;
}

void OemBootReports::Configure(const nlohmann::json& D) {
  if (D.contains("enterprise")) {
    auto Bytes = ParseHexBytes(D["enterprise"].get<std::string>(), "bmc.enterprise");
    if (Bytes.size() != 3) {
      throw std::runtime_error("bmc.enterprise: expected three bytes, got " +
                               std::to_string(Bytes.size()));
    }
    std::copy(Bytes.begin(), Bytes.end(), Enterprise.begin());
  }
  CopyFeature = D.value("copy_feature", CopyFeature);
}

std::vector<std::string> OemBootReports::Facts() const {
  std::vector<std::string> Facts;
  if (ReportedBootMode) {
    Facts.push_back("BIOS boot mode: " + ModeName(*ReportedBootMode));
  }
  if (SecurityStatus) {
    char T[48];
    std::snprintf(T, sizeof(T), "security device status: 0x%02X", *SecurityStatus);
    Facts.push_back(T);
  }
  return Facts;
}

} // namespace sim
