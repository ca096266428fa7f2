// GUID helpers for the simulator: ordering, text form and parsing.
#pragma once

#include <cstring>
#include <optional>
#include <string>

#include "uefi/base.h"

namespace sim {

struct GuidLess {
  bool operator()(const EFI_GUID& A, const EFI_GUID& B) const {
    return std::memcmp(&A, &B, sizeof(EFI_GUID)) < 0;
  }
};

inline bool operator==(const EFI_GUID& A, const EFI_GUID& B) {
  return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0;
}

// Registry form without braces: XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX.
std::string GuidToString(const EFI_GUID& Guid);
std::optional<EFI_GUID> ParseGuid(const std::string& Text);

} // namespace sim
