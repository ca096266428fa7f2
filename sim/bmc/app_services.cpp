/*
 * Answers the application commands (NetFn 0x06) of the simulated BMC. Name maps a request to one
 * of three command names, Answer builds the reply for that name, and Decode, DecodeAnswer and
 * Facts turn requests, answers and the remembered power state into text for the transcript and the
 * log. The only state is SystemPowerState: Set ACPI Power State writes it, and Get ACPI Power
 * State and Facts read it. It stays empty until the host first reports a state with the set bit.
 */
#include "sim/bmc/app_services.h"

#include <cstdio>

#include "sim/bmc/bmc.h"
#include "sim/bmc/boot_services.h"

namespace sim {

static constexpr uint8_t kNetFnApp = 0x06;
static constexpr uint8_t kGetDeviceId = 0x01;
static constexpr uint8_t kSetAcpiPowerState = 0x06;
static constexpr uint8_t kGetAcpiPowerState = 0x07;

// An empty name tells the owner that this service does not handle the command. The request data is
// not needed to tell these three commands apart.
std::string AppServices::Name(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>&) const {
  if (NetFn != kNetFnApp)
    return "";
  switch (Cmd) {
  case kGetDeviceId:
    return "get_device_id";
  case kSetAcpiPowerState:
    return "set_acpi_power_state";
  case kGetAcpiPowerState:
    return "get_acpi_power_state";
  default:
    return "";
  }
}

bool AppServices::IsPowerOnReport(uint8_t NetFn, uint8_t Cmd, const std::vector<uint8_t>& R) {
  return NetFn == kNetFnApp && Cmd == kSetAcpiPowerState && !R.empty() && R[0] == 0x80;
}

// The owner calls Answer with a name that this service's Name returned, so any name other than the
// first two is Get ACPI Power State.
BmcReply AppServices::Answer(const std::string& Name, const std::vector<uint8_t>& R) {
  if (Name == "get_device_id") {
    // Device 0x20, revision 1 with SDRs, firmware 1.00, IPMI 2.0, sensor, SDR, SEL and FRU
    // devices, chassis support; the manufacturer is our enterprise number; product 0x0001.
    const auto& E = Owner_.Service<OemBootReports>().Enterprise;
    return BmcReply{true, 0, {0x20, 0x81, 0x01, 0x00, 0x02, 0x8F, E[0], E[1], E[2], 0x01, 0x00}};
  }
  if (Name == "set_acpi_power_state") {
    if (R.size() != 2)
      return BmcReply{true, 0xC7, {}}; // request data length invalid
    // Without the set bit the stored state is kept, and the reply is still a success. For example,
    // {0x80, 0x00} stores 0, while {0x05, 0x00} changes nothing.
    if (R[0] & 0x80)
      SystemPowerState = R[0] & 0x7F;
    return BmcReply{true, 0, {}};
  }
  // Get ACPI Power State: system, then device state (D0).
  return BmcReply{true, 0, {static_cast<uint8_t>(SystemPowerState.value_or(0x2A)), 0x00}};
}

static std::string PowerStateName(uint8_t State) {
  switch (State) {
  case 0x00:
    return "S0/G0 (working)";
  case 0x01:
    return "S1";
  case 0x03:
    return "S3 (suspend to RAM)";
  case 0x04:
    return "S4 (suspend to disk)";
  case 0x05:
    return "S5/G2 (soft off)";
  case 0x2A:
    return "unknown";
  default:
    // A state not named above is shown as its hex value, so 7 gives "0x07".
    char T[16];
    std::snprintf(T, sizeof(T), "0x%02X", State);
    return T;
  }
}

std::string AppServices::Decode(const std::string& Name, const std::vector<uint8_t>& R) const {
  if (Name == "get_device_id")
    return "Get Device ID";
  if (Name == "get_acpi_power_state")
    return "Get ACPI Power State";
  // The name left over is Set ACPI Power State, so an empty request is named here rather than
  // indexed.
  if (R.empty())
    return "Set ACPI Power State (no data)";
  return "Set ACPI Power State: system " +
         ((R[0] & 0x80) ? PowerStateName(R[0] & 0x7F) : std::string("unchanged"));
}

std::string AppServices::DecodeAnswer(const std::string& Name,
                                      const std::vector<uint8_t>& A) const {
  if (Name != "get_device_id" || A.size() < 11)
    return "";
  char T[96];
  // The manufacturer is three bytes, least significant first: bytes 6 to 8 of 01 02 03 print as
  // 030201.
  std::snprintf(T, sizeof(T), "device 0x%02X, firmware %u.%02X, IPMI %u.%u, manufacturer %06X",
                A[0], A[2] & 0x7F, A[3], A[4] & 0x0F, A[4] >> 4,
                static_cast<unsigned>(A[6] | A[7] << 8 | A[8] << 16));
  return T;
}

std::vector<std::string> AppServices::Facts() const {
  // Nothing is listed until the host has set a state.
  if (!SystemPowerState)
    return {};
  return {"host power state: " + PowerStateName(*SystemPowerState)};
}

} // namespace sim
