/*
 * Converts EFI_GUID values to and from the 36-character registry text form; ParseGuid also accepts
 * that text wrapped in braces and returns nullopt for anything else.
 */
#include "sim/core/guid_util.h"

#include <cstdio>

namespace sim {

std::string GuidToString(const EFI_GUID& G) {
  char Text[40];
  // Data1 prints as 8 uppercase hex digits, Data2 and Data3 as 4, and the eight Data4 bytes as 2
  // each; 36 characters plus the terminator fit in 40.
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1,
                G.Data2, G.Data3, G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4],
                G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

std::optional<EFI_GUID> ParseGuid(const std::string& Input) {
  std::string Text = Input;
  // A 38-character braced form is cut down to its 36 inner characters before the layout checks.
  if (Text.size() == 38 && Text.front() == '{' && Text.back() == '}') {
    Text = Text.substr(1, 36);
  }
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' ||
      Text[23] != '-') {
    return std::nullopt;
  }
  // Accepts either letter case, and any other character fails the whole parse; at most 8 digits
  // are read, so Out cannot overflow.
  auto Hex = [&](size_t Pos, size_t Len, uint64_t& Out) {
    Out = 0;
    for (size_t I = Pos; I < Pos + Len; I++) {
      char C = Text[I];
      int V = (C >= '0' && C <= '9')   ? C - '0'
              : (C >= 'a' && C <= 'f') ? C - 'a' + 10
              : (C >= 'A' && C <= 'F') ? C - 'A' + 10
                                       : -1;
      if (V < 0) {
        return false;
      }
      Out = Out * 16 + static_cast<uint64_t>(V);
    }
    return true;
  };
  EFI_GUID G{};
  uint64_t V;
  if (!Hex(0, 8, V))
    return std::nullopt;
  G.Data1 = static_cast<UINT32>(V);
  if (!Hex(9, 4, V))
    return std::nullopt;
  G.Data2 = static_cast<UINT16>(V);
  if (!Hex(14, 4, V))
    return std::nullopt;
  G.Data3 = static_cast<UINT16>(V);
  // Data4 bytes start at 19 and 21, then six more follow the dash at 23.
  const size_t Pos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int I = 0; I < 8; I++) {
    if (!Hex(Pos[I], 2, V))
      return std::nullopt;
    G.Data4[I] = static_cast<UINT8>(V);
  }
  return G;
}

} // namespace sim
