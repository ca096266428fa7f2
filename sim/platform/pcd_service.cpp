/*
 * Serves 8-bit PCD entries from one live PcdService, which the C entry points reach through a
 * file-wide pointer. The constructor starts from the platform defaults, overlays the board's
 * presets and registers itself. Get8 and Set8 look a token up and log any token the database does
 * not hold, and Set8 also logs each change with the calling module.
 */
#include "sim/platform/pcd_service.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "sim/board/board_format.h"

namespace sim {

namespace {

PcdService* gActivePcd;

// The platform's own 8-bit entries, 0 at power-on: the tool disk guard's skip and done flags
// and the mirror of the BMC's tool option.
const std::map<UINTN, UINT8> kDefaults = {{0x54, 0}, {0x55, 0}, {0x56, 0}};

UINT8 EFIAPI Get8Entry(UINTN Token) {
  return PcdService::Active().Get8(Token);
}
EFI_STATUS EFIAPI Set8Entry(UINTN Token, UINT8 Value) {
  return PcdService::Active().Set8(Token, Value);
}

std::string TokenText(UINTN Token) {
  char T[32];
  std::snprintf(T, sizeof(T), "0x%llX", static_cast<unsigned long long>(Token));
  return T;
}

} // namespace

PcdService& PcdService::Active() {
  // A call with no registered service has nothing to act on, so the process stops.
  if (gActivePcd == nullptr) {
    std::fprintf(stderr, "simulator: a PCD service was called with none active\n");
    std::abort();
  }
  return *gActivePcd;
}

PcdService::PcdService(Log& L, std::function<std::string()> Current, const nlohmann::json& Presets)
    : Log_(L), CurrentModule_(std::move(Current)), Entries_(kDefaults) {
  if (gActivePcd != nullptr) {
    throw std::logic_error("only one PCD service can be active");
  }
  // Presets may also add tokens beyond the defaults, which Get8 and Set8 then accept.
  for (const auto& [Token, Value] : ParsePresets(Presets)) {
    Entries_[Token] = Value;
  }
  Interface_.Get8 = Get8Entry;
  Interface_.Set8 = Set8Entry;
  // Registration comes last, after the parsing that can throw, so a failed constructor leaves no
  // pointer behind.
  gActivePcd = this;
}

PcdService::~PcdService() {
  gActivePcd = nullptr;
}

std::map<UINTN, UINT8> PcdService::ParsePresets(const nlohmann::json& Presets) {
  std::map<UINTN, UINT8> Out;
  if (Presets.is_null()) {
    return Out;
  }
  if (!Presets.is_object()) {
    throw std::runtime_error(std::string("pcd: expected an object of token: value, got ") +
                             Presets.type_name());
  }
  for (const auto& [Token, Value] : Presets.items()) {
    size_t Used = 0;
    unsigned long long Number = 0;
    try {
      // Base 0 reads "0x54" as hex, "84" as decimal and a leading 0 as octal; a token that does
      // not parse leaves Used at 0.
      Number = std::stoull(Token, &Used, 0);
    } catch (const std::exception&) {
    }
    // Used must cover the whole key, so "0x54 " or "54a" is refused.
    if (Used == 0 || Used != Token.size()) {
      throw std::runtime_error("pcd: \"" + Token + "\": expected a token number such as \"0x54\"");
    }
    if (!Value.is_number_integer() || Value.get<int64_t>() < 0 || Value.get<int64_t>() > 0xFF) {
      throw std::runtime_error("pcd." + Token + ": expected a value from 0 to 255, got " +
                               Value.dump());
    }
    const auto Byte = Value.get<unsigned>();
    Out[static_cast<UINTN>(Number)] = static_cast<UINT8>(Byte);
  }
  return Out;
}

UINT8 PcdService::Get8(UINTN Token) {
  auto It = Entries_.find(Token);
  if (It == Entries_.end()) {
    Log_.Line("pcd", "Get8 of token " + TokenText(Token) +
                         ", which the database does not hold, by " + CurrentModule_());
    // Unknown tokens read 0, like a power-on default, instead of failing.
    return 0;
  }
  return It->second;
}

EFI_STATUS PcdService::Set8(UINTN Token, UINT8 Value) {
  auto It = Entries_.find(Token);
  if (It == Entries_.end()) {
    Log_.Line("pcd", "Set8 of token " + TokenText(Token) +
                         ", which the database does not hold, by " + CurrentModule_());
    return EFI_NOT_FOUND;
  }
  It->second = Value;
  Log_.Line("pcd", "token " + TokenText(Token) + " set to " + std::to_string(Value) + " by " +
                       CurrentModule_());
  return EFI_SUCCESS;
}

} // namespace sim
