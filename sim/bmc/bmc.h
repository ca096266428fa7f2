// The simulated BMC. It answers the IPMI commands the modules send, keeps its state across
// boots (boot flags, what it was told), records every exchange as an `ipmitool raw` line with
// its decoded meaning, and can be told to misbehave per command.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/core/log.h"

namespace sim {

// How a command is answered when a fault is set for it.
enum class BmcFault {
  None,
  ErrorStatus,     // the transport reports a device error, no data
  OneByte,         // a reply of a single byte
  WrongEnterprise, // an OEM reply whose enterprise bytes are not ours
  NoAnswer,        // the BMC never answers: the transport times out
  StuckInProgress, // boot options parameter 0 reports "set in progress" on every poll
};
BmcFault ParseBmcFault(const std::string& Name);

// A command as the BMC sees it, for faults and the transcript: "boot_options_poll",
// "boot_options_read", "boot_mode_report", "security_status", or "netfn.cmd" for the rest.
std::string BmcCommandName(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& Data);

struct BmcReply {
  bool Answered = true;       // false: no answer at all
  uint8_t CompletionCode = 0; // non-zero: an error completion, no data
  std::vector<uint8_t> Data;  // bytes after the completion code
};

struct BmcExchange {
  int Boot = 0;
  std::string Time;
  std::string Module;
  uint8_t NetFn, Lun, Cmd;
  std::vector<uint8_t> Request;
  std::string Outcome;           // transport status name
  std::vector<uint8_t> Response; // bytes handed to the caller
  std::string Meaning;           // decoded request
  std::string AnswerMeaning;     // decoded answer
};

class Bmc {
public:
  Bmc(Clock& TheClock, Log& TheLog);

  // Board description: {"enterprise": "e6 2b 00", "copy_feature": 0,
  //   "boot_flags": {"valid": true, "persistent": false, "uefi": true} or "80 00 00 00 00",
  //   "set_in_progress_polls": 0, "faults": {"boot_mode_report": "one_byte", ...},
  //   "replies": {"boot_mode_report": "3c 5a 00 01"}}
  void Configure(const nlohmann::json& Description);

  BmcReply Handle(const std::string& Module, uint8_t NetFn, uint8_t Lun, uint8_t Cmd,
                  const std::vector<uint8_t>& Request);
  // The transport reports what it handed back, which completes the transcript entry.
  void Record(BmcExchange Exchange);

  // A system reset: a next-boot-only boot-flags request is spent.
  void SystemReset();

  // State.
  std::array<uint8_t, 3> Enterprise{0xE6, 0x2B, 0x00};
  uint8_t CopyFeature = 0;
  std::array<uint8_t, 5> BootFlags{}; // boot options parameter 5, data bytes 1 to 5
  int SetInProgressPolls = 0;         // polls answered "in progress" before "complete"
  std::map<std::string, BmcFault> Faults;
  // Answers given as they stand in place of the model's own, by command ("replies" in a board).
  std::map<std::string, std::vector<uint8_t>> Replies;
  // What the firmware told it.
  std::optional<uint8_t> ReportedBootMode;
  std::optional<uint8_t> SecurityStatus;
  bool BootFlagsReadThisBoot = false;
  int BootNumber = 0; // set by the boot loop, for the transcript

  const std::vector<BmcExchange>& Transcript() const { return Transcript_; }
  std::string TranscriptText() const;
  // What the BMC now knows, one line per fact.
  std::vector<std::string> Facts() const;
  // Decoded meaning of a request, as the transcript shows it.
  std::string Decode(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& Request) const;

  Clock& TheClock;
  Log& TheLog;

private:
  int InProgressLeft_ = 0;
  std::vector<BmcExchange> Transcript_;
};

} // namespace sim
