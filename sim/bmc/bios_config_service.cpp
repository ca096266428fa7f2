/*
 * Implements the BMC's side of the BIOS configuration exchange. Name recognises three OEM commands
 * by NetFn, command and the first four request bytes. Answer then either stores a 42-byte report
 * from the BIOS, or hands out the held record: the request if there is one, else the last report.
 * Configure loads the board's reported record, the request (a whole record or byte changes), the
 * Custom_ID and the answer length. Byte changes given without a reported record wait in
 * PendingChanges_ until the first report arrives and are then applied to it to form the request.
 * Describe writes the same keys back, and Decode, DecodeAnswer and Facts compare request and
 * report byte by byte.
 */
#include "sim/bmc/bios_config_service.h"

#include <algorithm>
#include <stdexcept>

#include "sim/bmc/bmc.h"
#include "sim/board/board_format.h"

namespace sim {

namespace {

constexpr uint8_t kConfigHeader[3] = {0x3C, 0x5A, 0x00};
constexpr uint8_t kCustomIdHeader[3] = {0xE6, 0x2B, 0x00};

// True when the request holds the three header bytes and then the given sub-command byte. A
// shorter request never matches, so Name leaves it to other services.
bool Starts(const std::vector<uint8_t>& R, const uint8_t* Header, uint8_t Sub) {
  return R.size() >= 4 && std::equal(Header, Header + 3, R.begin()) && R[3] == Sub;
}

// Key only names the board key in error messages. A record of any length other than 42 is
// rejected, not padded or cut.
BiosConfigService::Record ParseRecord(const std::string& Hex, const char* Key) {
  const auto Bytes = ParseHexBytes(Hex, std::string("bmc.bios_config.") + Key);
  if (Bytes.size() != 42) {
    throw std::runtime_error(std::string("bmc.bios_config.") + Key + ": expected 42 bytes, got " +
                             std::to_string(Bytes.size()));
  }
  BiosConfigService::Record R;
  std::copy(Bytes.begin(), Bytes.end(), R.begin());
  return R;
}

} // namespace

// Reads offsets 14, 20 and 21, so R must cover at least 22 bytes. Boot mode 0 is shown as legacy
// and any other value as UEFI.
std::string DescribeBiosConfig(const uint8_t* R) {
  return "BootMode " + std::to_string(R[14]) + (R[14] == 0 ? " (legacy)" : " (UEFI)") + ", PB " +
         std::to_string(R[20]) + ", SB " + std::to_string(R[21]);
}

// Both pointers must cover 42 bytes. An empty result means the records are equal, which every
// caller tests.
std::string DifferingBytes(const uint8_t* A, const uint8_t* B) {
  std::string Out;
  for (size_t I = 0; I < 42; I++) {
    if (A[I] != B[I]) {
      Out += (Out.empty() ? "" : ", ") + std::to_string(I);
    }
  }
  return Out;
}

std::string BiosConfigService::Name(uint8_t NetFn, uint8_t Cmd,
                                    const std::vector<uint8_t>& R) const {
  if (NetFn != 0x36) {
    return "";
  }
  // Custom_ID has its own command and header. The two configuration sub-commands share command
  // 0x0B and the header and differ only in the fourth byte.
  if (Cmd == 0x09 && Starts(R, kCustomIdHeader, 0x17)) {
    return "custom_id";
  }
  if (Cmd == 0x0B && Starts(R, kConfigHeader, 0x1C)) {
    return "bios_config_get";
  }
  if (Cmd == 0x0B && Starts(R, kConfigHeader, 0x1B)) {
    return "bios_config_report";
  }
  return "";
}

BmcReply BiosConfigService::Answer(const std::string& Name, const std::vector<uint8_t>& R) {
  BmcReply Reply;
  if (Name == "custom_id") {
    Reply.Data = {kCustomIdHeader[0], kCustomIdHeader[1], kCustomIdHeader[2], CustomId};
    return Reply;
  }
  if (Name == "bios_config_report") {
    // A report is the four-byte prefix followed by one whole record, 46 bytes in all. Any other
    // length gets 0xC7 and changes no state.
    if (R.size() != 4 + 42) {
      Reply.CompletionCode = 0xC7; // request data length invalid
      return Reply;
    }
    Record Got;
    std::copy(R.begin() + 4, R.end(), Got.begin());
    // The log line is written before Reported is replaced, and it compares against the request
    // held at that moment.
    Owner_.TheLog.Line("bmc", "BIOS configuration report taken: " + DescribeBiosConfig(Got.data()) +
                                  (!Request ? ""
                                   : DifferingBytes(Got.data(), Request->data()).empty()
                                       ? ", equal to the request"
                                       : ", differs from the request in bytes " +
                                             DifferingBytes(Got.data(), Request->data())));
    Reported = Got;
    Reports.push_back(Got);
    // Pending changes take the first report as their base. The list is cleared so that later
    // reports do not apply it again. A request already held, whether loaded whole or built
    // earlier, is not touched by a report.
    if (!Request && !PendingChanges_.empty()) {
      Request = Got;
      for (const auto& [Byte, Value] : PendingChanges_) {
        (*Request)[Byte] = Value;
      }
      PendingChanges_.clear();
    }
    Reply.Data = {kConfigHeader[0], kConfigHeader[1], kConfigHeader[2]};
    return Reply;
  }
  // Only the get sub-command reaches here. The request wins over the report, so the BIOS is handed
  // what the operator asked for even before the BIOS has reported.
  const std::optional<Record>& Held = Request ? Request : Reported;
  Owner_.TheLog.Line("bmc", "the BIOS asks for the requested configuration: " + HeldState());
  if (!Held) {
    Reply.CompletionCode = 0xD5; // nothing held yet: cannot execute now
    return Reply;
  }
  // The buffer starts at 45 or more bytes so that the header and record always fit. It is then cut
  // or zero-padded to AnswerBytes: 44 drops the last record byte, and 46 adds one zero byte.
  Reply.Data.assign(std::max<size_t>(AnswerBytes, 45), 0);
  std::copy(kConfigHeader, kConfigHeader + 3, Reply.Data.begin());
  std::copy(Held->begin(), Held->end(), Reply.Data.begin() + 3);
  Reply.Data.resize(AnswerBytes);
  return Reply;
}

// What the BMC holds against what it was last told, at the time of asking.
std::string BiosConfigService::HeldState() const {
  // Used both by the log line in Answer and by Decode, so both show the same comparison.
  if (!Request) {
    return "no request held";
  }
  if (!Reported) {
    return "request held, nothing reported yet";
  }
  const std::string Diff = DifferingBytes(Request->data(), Reported->data());
  return Diff.empty() ? "request held, equal to the last report"
                      : "request held, differs from the last report in bytes " + Diff;
}

std::string BiosConfigService::Decode(const std::string& Name,
                                      const std::vector<uint8_t>& R) const {
  if (Name == "custom_id") {
    return "OEM get Custom_ID";
  }
  if (Name == "bios_config_get") {
    return "OEM get requested BIOS configuration (" + HeldState() + ")";
  }
  // Only a 46-byte report has a whole record at offset 4 to describe. Any other length is
  // described by its size alone.
  if (R.size() != 46) {
    return "OEM BIOS configuration report (" + std::to_string(R.size()) + " bytes)";
  }
  std::string Text = "OEM BIOS configuration report: " + DescribeBiosConfig(&R[4]);
  if (Request) {
    const std::string Diff = DifferingBytes(&R[4], Request->data());
    Text += Diff.empty() ? "; equal to the request" : "; differs from the request in bytes " + Diff;
  }
  return Text;
}

std::string BiosConfigService::DecodeAnswer(const std::string& Name,
                                            const std::vector<uint8_t>& A) const {
  if (Name == "custom_id") {
    return A.size() >= 4 ? "Custom_ID " + std::to_string(A[3]) : "";
  }
  if (Name == "bios_config_get") {
    // Only the 45-byte answer is decoded as a record. Other lengths, from answer_bytes or a canned
    // reply, are given as a size, and three bytes or fewer as nothing.
    if (A.size() != 45) {
      return A.size() > 3 ? "answer of " + std::to_string(A.size()) + " bytes" : "";
    }
    return "requested: " + DescribeBiosConfig(&A[3]);
  }
  // What is left is the report's answer, which is only the header. A changed header, such as one
  // from the wrong-enterprise fault, is named as such.
  if (A.size() >= 3) {
    return std::equal(A.begin(), A.begin() + 3, kConfigHeader) ? "report taken"
                                                               : "answer with another header";
  }
  return "";
}

// A board without bios_config leaves every field as it is.
void BiosConfigService::Configure(const nlohmann::json& D) {
  if (!D.contains("bios_config")) {
    return;
  }
  const auto& C = D["bios_config"];
  CheckKeys(C, {"reported", "request", "custom_id", "answer_bytes"}, "bmc.bios_config");
  if (C.contains("reported")) {
    Reported = ParseRecord(C["reported"].get<std::string>(), "reported");
  }
  if (C.contains("request")) {
    const auto& Q = C["request"];
    if (Q.is_string()) {
      Request = ParseRecord(Q.get<std::string>(), "request");
    } else {
      // Each key is a byte index in any form std::stoul accepts with base 0, such as "14" or
      // "0x0E". A key with trailing text, an index of 42 or more, or a value that is not an
      // unsigned number up to 255 throws. At starts at 42 so that a key that fails to parse is
      // rejected.
      for (const auto& [Byte, Value] : Q.items()) {
        size_t Used = 0;
        size_t At = 42;
        try {
          At = std::stoul(Byte, &Used, 0);
        } catch (const std::exception&) {
        }
        if (Used != Byte.size() || At >= 42 || !Value.is_number_unsigned() ||
            Value.get<unsigned>() > 0xFF) {
          throw std::runtime_error("bmc.bios_config.request: byte " + Byte + " = " + Value.dump() +
                                   ": expected a record byte (0 to 41) set to a value (0 to 255)");
        }
        PendingChanges_.push_back({At, Value.get<uint8_t>()});
      }
      // "reported" is read first, so with a reported record present the changes apply at once
      // whatever the key order. Without one they stay pending.
      if (Reported) {
        Request = Reported;
        for (const auto& [Byte, Value] : PendingChanges_) {
          (*Request)[Byte] = Value;
        }
        PendingChanges_.clear();
      }
    }
  }
  CustomId = C.value("custom_id", CustomId);
  AnswerBytes = C.value("answer_bytes", AnswerBytes);
  // Fewer than 3 bytes cannot hold the header, and more than 64 are refused.
  if (AnswerBytes < 3 || AnswerBytes > 64) {
    throw std::runtime_error("bmc.bios_config.answer_bytes: expected 3 to 64, got " +
                             std::to_string(AnswerBytes));
  }
}

void BiosConfigService::Describe(nlohmann::json& D) const {
  auto Hex = [](const Record& R) { return HexBytes(std::vector<uint8_t>(R.begin(), R.end())); };
  nlohmann::json C = {{"custom_id", CustomId}, {"answer_bytes", AnswerBytes}};
  if (Reported) {
    C["reported"] = Hex(*Reported);
  }
  // Pending changes are written back as the same byte-to-value object with decimal indices, so
  // Configure can load the description again.
  if (Request) {
    C["request"] = Hex(*Request);
  } else if (!PendingChanges_.empty()) {
    for (const auto& [Byte, Value] : PendingChanges_) {
      C["request"][std::to_string(Byte)] = Value;
    }
  }
  D["bios_config"] = C;
}

std::vector<std::string> BiosConfigService::Facts() const {
  std::vector<std::string> Facts;
  Facts.push_back("Custom_ID " + std::to_string(CustomId));
  if (Reported) {
    Facts.push_back("BIOS configuration last reported: " + DescribeBiosConfig(Reported->data()) +
                    " (" + std::to_string(Reports.size()) + " reports since power-on)");
  }
  if (Request) {
    std::string Fact = "BIOS configuration requested: " + DescribeBiosConfig(Request->data());
    if (Reported) {
      const std::string Diff = DifferingBytes(Request->data(), Reported->data());
      // "In force" means the last report equals the request byte for byte.
      Fact += Diff.empty() ? ", in force" : ", not in force (bytes " + Diff + " differ)";
    }
    Facts.push_back(Fact);
  }
  return Facts;
}

} // namespace sim
