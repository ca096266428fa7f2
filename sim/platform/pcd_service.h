// The platform configuration database (PCD) service: 8-bit entries by token number, read and
// written through Get8 and Set8. Its callers pass no protocol instance, so the service reached
// from the table's functions is the one object active while it exists (one per boot). The
// entries live for one boot: every boot starts from the platform's defaults and the board's
// presets, as a database rebuilt at power-on does.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/core/log.h"
#include "uefi/pcd.h"

namespace sim {

class PcdService {
public:
  // Presets: the board's "pcd" object ({"0x54": 1}); they add entries or change defaults.
  PcdService(Log& TheLog, std::function<std::string()> CurrentModule,
             const nlohmann::json& Presets);
  ~PcdService();
  PcdService(const PcdService&) = delete;
  PcdService& operator=(const PcdService&) = delete;

  PCD_PROTOCOL* Interface() { return &Interface_; }
  // An unknown token reads 0 and is logged; writing one fails with EFI_NOT_FOUND.
  UINT8 Get8(UINTN Token);
  EFI_STATUS Set8(UINTN Token, UINT8 Value);
  const std::map<UINTN, UINT8>& Entries() const { return Entries_; }

  // Checks a board's presets without building a service (throws std::runtime_error).
  static std::map<UINTN, UINT8> ParsePresets(const nlohmann::json& Presets);
  static PcdService& Active();

private:
  PCD_PROTOCOL Interface_{};
  Log& Log_;
  std::function<std::string()> CurrentModule_;
  std::map<UINTN, UINT8> Entries_;
};

} // namespace sim
