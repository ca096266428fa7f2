// The simulated BMC. It answers the IPMI commands the modules send, keeps its state across
// boots, records every exchange as an `ipmitool raw` line with its decoded meaning, and can be
// told to misbehave per command.
//
// The commands themselves live in services (bmc_service.h), one per command family; the BMC
// routes each request to the first service that knows it and applies faults and canned
// replies on top.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/bmc/bmc_service.h"
#include "sim/core/log.h"

namespace sim {

// How a command is answered when a fault is set for it.
enum class BmcFault {
  None,
  ErrorStatus,     // an error completion code: the transport reports a device error
  OneByte,         // a reply of a single byte
  WrongEnterprise, // an OEM reply whose enterprise bytes are not ours
  NoAnswer,        // the BMC never answers: the transport times out
  StuckInProgress, // boot options parameter 0 reports "set in progress" on every poll
  ShortAnswer,     // the service's answer without its last byte
  LongAnswer,      // the service's answer with four zero bytes more
};
BmcFault ParseBmcFault(const std::string& Name, const std::string& Where = "bmc.faults");
std::string BmcFaultName(BmcFault Fault);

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

// Where a request came from: the host's system interface (the firmware) or the LAN (an
// operator's client). Some state changes only when the host itself reads it.
enum class BmcChannel { System, Lan };

class Bmc {
public:
  Bmc(Clock& TheClock, Log& TheLog);

  // The "bmc" section of a board: each service takes its own keys; the BMC itself takes
  // "faults" ({"command": "error" | "one_byte" | "wrong_enterprise" | "no_answer" |
  // "stuck_in_progress"}) and "replies" ({"command": "hex bytes"}).
  void Configure(const nlohmann::json& Description);
  // The state as a "bmc" section that Configure takes: each service's keys, faults, replies.
  nlohmann::json Describe() const;

  BmcReply Handle(uint8_t NetFn, uint8_t Lun, uint8_t Cmd, const std::vector<uint8_t>& Request,
                  BmcChannel From = BmcChannel::System);
  // The channel of the request being answered, for the services.
  BmcChannel Channel() const { return Channel_; }
  // The transport reports what it handed back, which completes the transcript entry.
  void Record(BmcExchange Exchange);
  // A system reset: services drop what lasts one boot only.
  void SystemReset();

  // The command name a request is known by ("boot_mode_report"), for faults and the transcript.
  std::string CommandName(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& Request) const;
  std::string Decode(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& Request) const;
  std::string DecodeAnswer(const BmcExchange& Exchange) const;

  template <class T> T& Service() const {
    for (const auto& S : Services_) {
      if (auto* Typed = dynamic_cast<T*>(S.get()))
        return *Typed;
    }
    throw std::logic_error("BMC service not present");
  }

  // Set when the BMC is another process (vyrsim --bmc): every request goes there instead, and
  // this model only decodes the exchanges for the transcript.
  std::function<BmcReply(uint8_t NetFn, uint8_t Lun, uint8_t Cmd,
                         const std::vector<uint8_t>& Request)>
      Remote;

  std::map<std::string, BmcFault> Faults;
  // Answers given as they stand in place of the service's own.
  std::map<std::string, std::vector<uint8_t>> Replies;
  // When set, sees every answer the BMC would give and may change it (a test's or fuzz
  // target's stand-in for a BMC that answers anything at all).
  std::function<void(const std::string& Name, BmcReply& Reply)> Rewrite;
  int BootNumber = 0; // set by the boot loop, for the transcript

  const std::vector<BmcExchange>& Transcript() const { return Transcript_; }
  std::string TranscriptText() const;
  // One exchange as the transcript shows it.
  std::string ExchangeText(const BmcExchange& Exchange) const;
  void ClearTranscript() { Transcript_.clear(); }
  // What the BMC now knows, one line per fact.
  std::vector<std::string> Facts() const;

  Clock& TheClock;
  Log& TheLog;

private:
  // The answer of the services, with faults and canned replies applied.
  BmcReply Modelled(uint8_t NetFn, uint8_t Lun, uint8_t Cmd, const std::vector<uint8_t>& Request);
  BmcService* Find(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& Request) const;
  std::vector<std::unique_ptr<BmcService>> Services_;
  std::vector<BmcExchange> Transcript_;
  BmcChannel Channel_ = BmcChannel::System;
};

} // namespace sim
