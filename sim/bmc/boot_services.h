// Boot-time commands: Get System Boot Options (chassis) and the OEM boot-mode and
// security-device reports.
#pragma once

#include <array>
#include <optional>

#include "sim/bmc/bmc_service.h"

namespace sim {

// NetFn 0x00 Cmd 0x09 (Get System Boot Options) and Cmd 0x08 (Set System Boot Options):
// parameter 0 (set in progress), 3 (which events clear the valid bit), 4 (boot info
// acknowledge) and 5 (boot flags); any other parameter is answered "not supported" (0x80).
// Board keys: "boot_flags" ({"valid", "persistent", "uefi"} or "hex bytes"),
// "set_in_progress_polls" (polls answered "in progress" before "complete").
class ChassisBootOptions : public BmcService {
public:
  explicit ChassisBootOptions(const Bmc& Owner) : Owner_(Owner) {}
  std::string Name(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& R) const override;
  BmcReply Answer(const std::string& Name, const std::vector<uint8_t>& R) override;
  std::string Decode(const std::string& Name, const std::vector<uint8_t>& R) const override;
  std::string DecodeAnswer(const std::string& Name, const std::vector<uint8_t>& A) const override;
  void Configure(const nlohmann::json& D) override;
  void Describe(nlohmann::json& D) const override;
  void SystemReset() override;
  std::vector<std::string> Facts() const override;
  std::optional<BmcReply> InProgress(const std::string& Name) const override {
    if (Name != "boot_options_poll")
      return std::nullopt;
    return BmcReply{true, 0, {0x01, 0x00, 0x01}};
  }

  std::array<uint8_t, 5> BootFlags{}; // parameter 5, data bytes 1 to 5
  int SetInProgressPolls = 0;
  uint8_t ValidBitClearing = 0;                 // parameter 3
  std::array<uint8_t, 2> BootInfoAcknowledge{}; // parameter 4

private:
  BmcReply Get(const std::vector<uint8_t>& R);
  BmcReply Set(const std::vector<uint8_t>& R);
  const Bmc& Owner_;
  bool SetInProgress_ = false; // a client has set parameter 0 to "set in progress"
  int InProgressLeft_ = 0;
  bool ReadThisBoot_ = false;
};

// NetFn 0x36 Cmd 0x04 with our enterprise number: sub-command 0x0E (BIOS boot mode, answered
// with the copy-feature byte) and 0x0D (security device status).
// Board keys: "enterprise" ("e6 2b 00"), "copy_feature".
class OemBootReports : public BmcService {
public:
  std::string Name(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& R) const override;
  BmcReply Answer(const std::string& Name, const std::vector<uint8_t>& R) override;
  std::string Decode(const std::string& Name, const std::vector<uint8_t>& R) const override;
  std::string DecodeAnswer(const std::string& Name, const std::vector<uint8_t>& A) const override;
  void Configure(const nlohmann::json& D) override;
  void Describe(nlohmann::json& D) const override;
  std::vector<std::string> Facts() const override;

  std::array<uint8_t, 3> Enterprise{0xE6, 0x2B, 0x00};
  uint8_t CopyFeature = 0;
  std::optional<uint8_t> ReportedBootMode;
  std::optional<uint8_t> SecurityStatus;
};

} // namespace sim
