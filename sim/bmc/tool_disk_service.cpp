/*
 * Simulates the BMC's iVORA commands: reading the option, clearing boot once, switching the
 * virtual disk off and polling whether the switch is done. Name tells the request forms apart by
 * command, header and sub-command bytes. Answer keeps the state later calls see, and a switch-off
 * arms a count of polls that answer not ready. Configure seeds that state from the board, and
 * Describe and Facts report it once the board or a request has touched the tool.
 */
#include "sim/bmc/tool_disk_service.h"

#include "sim/board/board_format.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint8_t kToolHeader[3] = {0x3C, 0x5A, 0x00};
constexpr uint8_t kDiskHeader[3] = {0xE6, 0x2B, 0x00};

// Length is the minimum request size the caller needs and may exceed the three header bytes
// compared, so the caller can index R[3] or R[4] afterwards.
bool Starts(const std::vector<uint8_t>& R, const uint8_t* Header, size_t Length) {
  return R.size() >= Length && std::equal(Header, Header + 3, R.begin());
}

} // namespace

std::string ToolDiskService::Name(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& R) const {
  if (NetFn != 0x36) {
    return "";
  }
  if (Cmd == 0x0B && Starts(R, kToolHeader, 4) && R[3] == 0x14) {
    return "ivora_option";
  }
  if (Cmd == 0x09 && Starts(R, kToolHeader, 4) && R[3] == 0x15) {
    return "ivora_clear_boot_once";
  }
  if (Cmd == 0x09 && Starts(R, kDiskHeader, 5) && R[3] == 0x08) {
    // Sub-command 08 with any byte other than 00 or 02 is not claimed.
    return R[4] == 0x00 ? "ivora_disable" : R[4] == 0x02 ? "ivora_ready" : "";
  }
  return "";
}

BmcReply ToolDiskService::Answer(const std::string& Name, const std::vector<uint8_t>&) {
  BmcReply Reply;
  // Any request marks the tool as known, so Facts and Describe report it even for a board without
  // an "ivora" key.
  Known_ = true;
  if (Name == "ivora_option") {
    Reply.Data = {kToolHeader[0], kToolHeader[1], kToolHeader[2], Option};
  } else if (Name == "ivora_clear_boot_once") {
    BootOnce = false;
    Reply.Data = {kToolHeader[0], kToolHeader[1], kToolHeader[2]};
  } else if (Name == "ivora_disable") {
    SwitchedOff = true;
    PollsLeft_ = NotReadyPolls;
    Reply.Data = {kDiskHeader[0], kDiskHeader[1], kDiskHeader[2]};
  } else {
    uint8_t ReadyData = 0;
    // Any name other than the three above is treated as the readiness poll. With not_ready_polls
    // 2, the polls after a switch-off answer 1, 1, then 0. A poll with no switch-off before it
    // answers 0 unless never_ready is set.
    if (NeverReady || PollsLeft_ > 0) {
      // Clamped at zero so that never_ready polls do not drive the count negative.
      PollsLeft_ = std::max(PollsLeft_ - 1, 0);
      ReadyData = 1;
    }
    Reply.Data = {kDiskHeader[0], kDiskHeader[1], kDiskHeader[2], ReadyData};
  }
  return Reply;
}

std::string ToolDiskService::Decode(const std::string& Name, const std::vector<uint8_t>& R) const {
  if (Name == "ivora_option") {
    return "OEM iVORA option: is the tool enabled in the BMC's pages?";
  }
  if (Name == "ivora_clear_boot_once") {
    return "OEM iVORA clear boot once" +
           (R.size() > 5
                ? " (trailing bytes " + HexBytes(std::vector<uint8_t>(R.begin() + 5, R.end())) + ")"
                : std::string());
  }
  if (Name == "ivora_disable") {
    return "OEM iVORA HDisk: switch the virtual disk off";
  }
  return "OEM iVORA HDisk: is the switch done?";
}

std::string ToolDiskService::DecodeAnswer(const std::string& Name,
                                          const std::vector<uint8_t>& A) const {
  if (A.size() < 4) {
    return "";
  }
  if (Name == "ivora_option") {
    return A[3] == 1 ? "option enabled" : "option " + std::to_string(A[3]) + " (not enabled)";
  }
  if (Name == "ivora_ready") {
    return A[3] == 1 ? "ReadyData 1: not ready yet"
                     : "ReadyData " + std::to_string(A[3]) + ": ready";
  }
  return "";
}

void ToolDiskService::Configure(const nlohmann::json& D) {
  if (!D.contains("ivora")) {
    return;
  }
  Known_ = true;
  const auto& T = D["ivora"];
  CheckKeys(T, {"option", "boot_once", "not_ready_polls", "never_ready"}, "bmc.ivora");
  // A missing key keeps the current value.
  Option = T.value("option", Option);
  BootOnce = T.value("boot_once", BootOnce);
  NotReadyPolls = T.value("not_ready_polls", NotReadyPolls);
  NeverReady = T.value("never_ready", NeverReady);
}

void ToolDiskService::Describe(nlohmann::json& D) const {
  if (Known_) {
    D["ivora"] = {{"option", Option},
                  {"boot_once", BootOnce},
                  {"not_ready_polls", NotReadyPolls},
                  {"never_ready", NeverReady}};
  }
}

std::vector<std::string> ToolDiskService::Facts() const {
  if (!Known_) {
    return {};
  }
  return {"iVORA option: " + std::to_string(Option) + (Option == 1 ? " (enabled)" : "") +
              ", boot once " + (BootOnce ? "set" : "clear"),
          std::string("iVORA HDisk: ") +
              (SwitchedOff ? "switched off by the BIOS" : "presented to the host")};
}

} // namespace sim
