/*
 * Answers the chassis boot-option commands and the OEM boot reports, and keeps their state.
 * ChassisBootOptions holds the boot flags, the set-in-progress lock and a marker of whether the
 * firmware has read the flags this boot. SystemReset uses that marker to clear the valid bit of a
 * next-boot-only request, so the request is used for one boot. OemBootReports records the boot
 * mode and security status the firmware reports and answers with the configured enterprise bytes.
 * Configure reads board keys and Describe writes the same keys back, so a board file can restart
 * the BMC from its current state.
 */
#include "sim/bmc/boot_services.h"

#include "sim/board/board_format.h"

#include <cstdio>

#include "sim/bmc/bmc.h"
#include <stdexcept>

namespace sim {

namespace {
// Values 0 and 1 get names and any other value is shown by number, e.g. 2 gives "other (2)". Both
// the request decoder and Facts use it.
std::string ModeName(uint8_t Mode) {
  return Mode == 0 ? "legacy (0)" : Mode == 1 ? "UEFI (1)" : "other (" + std::to_string(Mode) + ")";
}
} // namespace

// --- Get / Set System Boot Options ---

namespace {
constexpr uint8_t kParameterNotSupported = 0x80;
constexpr uint8_t kSetInProgressTaken = 0x81; // "set in progress" while not "set complete"
// These are the standard IPMI completion codes for a wrong request length (0xC7) and an invalid
// data field (0xCC).
constexpr uint8_t kLengthInvalid = 0xC7;
constexpr uint8_t kFieldInvalid = 0xCC;

// Bit 7 is the valid bit; when it is clear the other bits are not described. Example: 0xA0 gives
// "valid, next boot only, UEFI", and 0xE0 gives "valid, persistent, UEFI".
std::string FlagsText(uint8_t F) {
  if ((F & 0x80) == 0)
    return "boot flags not valid";
  return std::string("valid, ") + ((F & 0x40) ? "persistent" : "next boot only") + ", " +
         ((F & 0x20) ? "UEFI" : "legacy");
}

// Boot device selector, data byte 2 bits 5..2.
std::string DeviceText(uint8_t B) {
  // The table is indexed by a four-bit field, so the mask keeps the index within 0..15. Example:
  // byte 0x04 gives (0x04 >> 2) & 0x0F = 1, which is "PXE"; byte 0x08 gives 2, which is "disk".
  static const char* const Names[16] = {
      "no override", "PXE",           "disk",        "disk (safe mode)",
      "diagnostics", "CD/DVD",        "BIOS setup",  "remote floppy",
      "remote CD",   "primary media", "remote disk", "selector 11",
      "selector 12", "selector 13",   "selector 14", "floppy"};
  return Names[(B >> 2) & 0x0F];
}
} // namespace

// Cmd 0x08 is always named "set", whatever its data. Cmd 0x09 is split by the parameter in the low
// seven bits of the first byte, so faults and the transcript can target the poll (0) and the flag
// read (5) separately. An empty request falls through to "boot_options_get".
std::string ChassisBootOptions::Name(uint8_t NetFn, uint8_t Cmd,
                                     const std::vector<uint8_t>& R) const {
  if (NetFn != 0x00)
    return "";
  if (Cmd == 0x08)
    return "boot_options_set";
  if (Cmd != 0x09)
    return "";
  if (!R.empty() && (R[0] & 0x7F) == 0)
    return "boot_options_poll";
  if (!R.empty() && (R[0] & 0x7F) == 5)
    return "boot_options_read";
  return "boot_options_get";
}

BmcReply ChassisBootOptions::Answer(const std::string& Name, const std::vector<uint8_t>& R) {
  // Every name this service produces, other than the set, is a Get variant, so all of them share
  // one handler.
  return Name == "boot_options_set" ? Set(R) : Get(R);
}

BmcReply ChassisBootOptions::Get(const std::vector<uint8_t>& R) {
  BmcReply Reply;
  // A Get request carries a parameter selector, a set selector and a block selector. Anything
  // shorter is rejected with no data.
  if (R.size() < 3) {
    Reply.CompletionCode = kLengthInvalid;
    return Reply;
  }
  const uint8_t Parameter = R[0] & 0x7F;
  // Each reply starts with parameter version 1 and the parameter number, followed by the
  // parameter's own bytes.
  Reply.Data = {0x01, Parameter};
  switch (Parameter) {
  // The poll reports 1 while a client holds the lock or while the poll budget lasts, and each poll
  // spends one unit of the budget. Example: with set_in_progress_polls 2, the first two polls
  // answer 1 and the third answers 0. Configure and SystemReset refill the budget.
  case 0: {
    uint8_t State = SetInProgress_ ? 1 : 0;
    if (InProgressLeft_ > 0) {
      InProgressLeft_--;
      State = 1;
    }
    Reply.Data.push_back(State);
    break;
  }
  case 3:
    Reply.Data.push_back(ValidBitClearing);
    break;
  case 4:
    Reply.Data.insert(Reply.Data.end(), BootInfoAcknowledge.begin(), BootInfoAcknowledge.end());
    break;
  case 5:
    // Only the firmware's read spends a next-boot-only request, not an operator looking at it.
    if (Owner_.Channel() == BmcChannel::System)
      ReadThisBoot_ = true;
    Reply.Data.insert(Reply.Data.end(), BootFlags.begin(), BootFlags.end());
    break;
  default:
    // The version and parameter bytes already placed in Data are dropped; the reply carries only
    // code 0x80.
    return BmcReply{true, kParameterNotSupported, {}};
  }
  return Reply;
}

BmcReply ChassisBootOptions::Set(const std::vector<uint8_t>& R) {
  if (R.empty()) {
    return BmcReply{true, kLengthInvalid, {}};
  }
  const uint8_t Parameter = R[0] & 0x7F;
  // Needed is the count of data bytes after the selector: 1 for parameters 0 and 3, 2 for
  // parameter 4, and 5 for parameter 5. A boot-flags set must therefore be exactly six bytes long.
  const size_t Needed = Parameter == 0 || Parameter == 3 ? 1 : Parameter == 4 ? 2 : 5;
  if (Parameter != 0 && Parameter != 3 && Parameter != 4 && Parameter != 5) {
    return BmcReply{true, kParameterNotSupported, {}};
  }
  // The length must match exactly. Example: a parameter 5 request of 5 bytes, or of 7 bytes, gets
  // 0xC7 and nothing is stored.
  if (R.size() != 1 + Needed) {
    return BmcReply{true, kLengthInvalid, {}};
  }
  switch (Parameter) {
  case 0:
    // The low two bits of the data byte select the action. A second "set in progress" without a
    // "set complete" in between gets 0x81. The value 3 is rejected.
    switch (R[1] & 3) {
    case 0: // set complete
      SetInProgress_ = false;
      break;
    case 1:
      if (SetInProgress_)
        return BmcReply{true, kSetInProgressTaken, {}};
      SetInProgress_ = true;
      break;
    case 2: // commit write: every write takes effect at once here
      break;
    default:
      return BmcReply{true, kFieldInvalid, {}};
    }
    break;
  case 3:
    // Only the low five bits are kept.
    ValidBitClearing = R[1] & 0x1F;
    break;
  case 4:
    // Data byte 1 is a write mask and data byte 2 holds the new bit values, so only the masked
    // bits change. Example: stored 0x0F, mask 0x03 and value 0x01 give (0x0F & ~0x03) | (0x01 &
    // 0x03) = 0x0D.
    BootInfoAcknowledge[0] = 0;
    BootInfoAcknowledge[1] = static_cast<uint8_t>((BootInfoAcknowledge[1] & ~R[1]) | (R[2] & R[1]));
    break;
  default:
    // Only parameter 5 reaches this branch, because every other parameter was rejected above. The
    // five data bytes replace BootFlags whole.
    std::copy(R.begin() + 1, R.end(), BootFlags.begin());
    // A new request is not the one the running boot has already seen.
    ReadThisBoot_ = false;
    break;
  }
  return BmcReply{};
}

std::string ChassisBootOptions::Decode(const std::string& Name,
                                       const std::vector<uint8_t>& R) const {
  if (Name == "boot_options_poll")
    return "Get System Boot Options: set-in-progress (param 0)";
  if (Name == "boot_options_read")
    return "Get System Boot Options: boot flags (param 5)";
  // An empty request decodes as parameter -1.
  const int Parameter = R.empty() ? -1 : R[0] & 0x7F;
  if (Name == "boot_options_get")
    return "Get System Boot Options: param " + std::to_string(Parameter);
  // The boot flags are decoded only from a full six-byte request; shorter or longer sets fall
  // through to the generic text.
  if (Parameter == 5 && R.size() == 6)
    return "Set System Boot Options: boot flags (param 5): " + FlagsText(R[1]) + ", " +
           DeviceText(R[2]);
  if (Parameter == 0 && R.size() == 2)
    return std::string("Set System Boot Options: ") +
           ((R[1] & 3) == 0   ? "set complete"
            : (R[1] & 3) == 1 ? "set in progress"
                              : "commit write") +
           " (param 0)";
  return "Set System Boot Options: param " + std::to_string(Parameter);
}

std::string ChassisBootOptions::DecodeAnswer(const std::string& Name,
                                             const std::vector<uint8_t>& A) const {
  // Answer bytes are version, parameter and then data, so an answer shorter than three bytes (an
  // error or a truncated answer) decodes to nothing. For the poll, only the low two bits of the
  // data byte are read.
  if (A.size() < 3)
    return "";
  if (Name == "boot_options_poll") {
    return (A[2] & 3) == 0 ? "set complete" : "set in progress";
  }
  if (Name == "boot_options_read" && A.size() >= 4)
    return FlagsText(A[2]) + ", " + DeviceText(A[3]);
  // A read answer carrying only the flags byte, with no device byte, is described by its flags
  // alone.
  return Name == "boot_options_read" ? FlagsText(A[2]) : "";
}

void ChassisBootOptions::Configure(const nlohmann::json& D) {
  // BootFlags is zeroed first so earlier flags do not carry over. A hex string fills up to five
  // bytes: missing bytes stay zero and extra bytes are ignored. The object form sets byte 0 only,
  // from three booleans.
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
  // When the key is absent, the current count is kept. Either way, the remaining budget is
  // reloaded on every Configure.
  SetInProgressPolls = D.value("set_in_progress_polls", SetInProgressPolls);
  InProgressLeft_ = SetInProgressPolls;
}

void ChassisBootOptions::Describe(nlohmann::json& D) const {
  // The flags are written as a hex string, which the string branch of Configure reads back
  // unchanged.
  D["boot_flags"] = HexBytes(std::vector<uint8_t>(BootFlags.begin(), BootFlags.end()));
  D["set_in_progress_polls"] = SetInProgressPolls;
}

void ChassisBootOptions::SystemReset() {
  // A next-boot-only request has been offered to the boot that just ended.
  if (ReadThisBoot_ && (BootFlags[0] & 0xC0) == 0x80) {
    // Only bit 7 is cleared. Example: 0xA0 becomes 0x20, which FlagsText shows as "boot flags not
    // valid".
    BootFlags[0] &= 0x7F;
  }
  // Per-boot state goes back to its start: the firmware has not read the flags, the poll budget is
  // full and no client holds the lock.
  ReadThisBoot_ = false;
  InProgressLeft_ = SetInProgressPolls;
  SetInProgress_ = false;
}

std::vector<std::string> ChassisBootOptions::Facts() const {
  // The device selector is taken from the second stored byte, the same byte DeviceText reads in a
  // set request.
  const uint8_t F = BootFlags[0];
  return {std::string("boot flags held: ") +
          ((F & 0x80) == 0 ? "none valid"
                           : std::string((F & 0x20) ? "UEFI" : "legacy") +
                                 ((F & 0x40) ? ", persistent" : ", next boot only") + ", " +
                                 DeviceText(BootFlags[1]))};
}

// --- OEM boot reports ---

std::string OemBootReports::Name(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& R) const {
  // The sub-command is byte 3, so requests shorter than four bytes belong to no command here.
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
  // Both sub-commands carry their value in byte 4.
  if (R.size() < 5) {
    Reply.CompletionCode = 0xC7; // request data length invalid
    return Reply;
  }
  // The reply carries the configured Enterprise bytes, not the bytes of the request. A boot-mode
  // reply has four bytes, ending with CopyFeature; a security reply has three.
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
  // Bits 5, 4 and 3 are printed one by one. Bit 2 decides whether bits 1 and 0 are described.
  // Example: 0x24 gives "S10.0=1 S6.0=0 S11.0=0, device state bit 0 clear".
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
  // A single byte is named, so a one-byte reply stands out in the transcript; other short answers
  // decode to nothing.
  if (A.size() < 3)
    return A.size() == 1 ? "one-byte reply" : "";
  char T[64];
  std::snprintf(T, sizeof(T), "enterprise %02X %02X %02X", A[0], A[1], A[2]);
  std::string S = T;
  if (Name == "boot_mode_report" && A.size() >= 4) {
    // Only the value 1 reads as "on"; any other value reads as "off".
    S += A[3] == 1 ? ", copy feature on" : ", copy feature off";
  }
  return S;
}

void OemBootReports::Configure(const nlohmann::json& D) {
  // The value must hold exactly three hex bytes, otherwise Configure throws an error that names
  // the key.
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

void OemBootReports::Describe(nlohmann::json& D) const {
  D["enterprise"] = HexBytes(std::vector<uint8_t>(Enterprise.begin(), Enterprise.end()));
  D["copy_feature"] = CopyFeature;
}

std::vector<std::string> OemBootReports::Facts() const {
  std::vector<std::string> Facts;
  // Each fact appears only once the firmware has sent that report. No SystemReset override clears
  // these values, so they remain across boots.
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
