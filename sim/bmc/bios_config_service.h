// The BMC's side of the BIOS configuration exchange: the configuration an operator requests,
// the configurations the BIOS reports, and the customer identifier.
#pragma once

#include <array>
#include <optional>

#include "sim/bmc/bmc_service.h"

namespace sim {

// NetFn 0x36 Cmd 0x0B with enterprise 3C 5A 00: sub-command 0x1C answers the requested record
// (three header bytes and 42 record bytes), 0x1B takes a report (the 42-byte record).
// NetFn 0x36 Cmd 0x09 with enterprise E6 2B 00, sub-command 0x17: the Custom_ID.
//
// Board keys, under "bios_config":
//   "reported"     the record the BMC kept from the last report before power-on (42 hex bytes)
//   "request"      the requested record: 42 hex bytes, or {"byte": value, ...} changes an
//                  operator made to the reported record (applied to the first report when
//                  "reported" is absent)
//   "custom_id"    the customer identifier (default 0)
//   "answer_bytes" answer the request with this many bytes (a BMC that answers wrong: 44, 46)
// Without a request the BMC answers with the reported record, and with an error completion
// (0xD5, not now) when it has none.
class BiosConfigService : public BmcService {
public:
  using Record = std::array<uint8_t, 42>;
  // Owner's log gets one line per request handed out and per report taken.
  explicit BiosConfigService(Bmc& Owner) : Owner_(Owner) {}

  std::string Name(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& R) const override;
  BmcReply Answer(const std::string& Name, const std::vector<uint8_t>& R) override;
  std::string Decode(const std::string& Name, const std::vector<uint8_t>& R) const override;
  std::string DecodeAnswer(const std::string& Name, const std::vector<uint8_t>& A) const override;
  void Configure(const nlohmann::json& D) override;
  void Describe(nlohmann::json& D) const override;
  std::vector<std::string> Facts() const override;

  std::optional<Record> Request;
  std::optional<Record> Reported;
  std::vector<Record> Reports; // every report received, in order
  uint8_t CustomId = 0;
  size_t AnswerBytes = 45;

private:
  std::string HeldState() const;
  Bmc& Owner_;
  std::vector<std::pair<size_t, uint8_t>> PendingChanges_; // waiting for a first report
};

// "BootMode 1, PB 3, SB 1" and the bytes where two records differ ("0, 14").
std::string DescribeBiosConfig(const uint8_t* Record);
std::string DifferingBytes(const uint8_t* A, const uint8_t* B);

} // namespace sim
