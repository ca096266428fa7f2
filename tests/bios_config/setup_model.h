// The setup variables as the tests see them: baseline contents with a pattern in every byte the
// configuration does not own (so a stray write shows), the option table written out from the
// setup owner's layout, and the 42-byte record those variables stand for.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/board_fixture.h"

namespace setup {

inline constexpr const char* kNetworkGuid = "D1405D16-7AFC-4695-BB12-41459D3695A2";
inline constexpr const char* kServerGuid = "01239999-FC0E-4B6E-9E79-D54D5DB6CD20";
inline constexpr const char* kPreviousGuid = "087D869C-C2BA-476B-8FA3-2F89CDFC4970";

using Record = std::array<uint8_t, 42>;

struct Option {
  int Byte;
  const char* Variable;
  uint16_t Offset;
  std::vector<int> Allowed;
  int ResetClass;
  bool Inverted = false;
};

inline std::vector<int> Range(int First, int Last) {
  std::vector<int> V;
  for (int I = First; I <= Last; I++)
    V.push_back(I);
  return V;
}

// Every option with a target: where it lives, what a request may set, which reset it needs.
inline const std::vector<Option>& Options() {
  static const std::vector<Option> Table = {
      {0, "IntelSetup", 0xB7, {0, 1}, 1},
      {1, "IntelSetup", 0x64, {0, 1}, 1},
      {2, "IntelSetup", 0x6D, {0, 1, 2, 3}, 1},
      {3, "IntelSetup", 0x71, {0, 1}, 1},
      {4, "IntelSetup", 0x76, {0, 1}, 2},
      {5, "IntelSetup", 0x72, {0, 1}, 2},
      {6, "IntelSetup", 0x86, {0, 1}, 1},
      {7, "IntelSetup", 0x85, {0, 1}, 1},
      {8, "IntelSetup", 0x10E3, {0, 1}, 2},
      {9, "IntelSetup", 0x1178, {1, 3, 5, 6, 7}, 2},
      {10, "IntelSetup", 0x124B, {0, 5, 7, 9, 11, 13}, 1},
      {11, "Setup", 0x192, {0, 1, 2}, 1},
      {13, "IntelSetup", 0x160C, {0, 7, 8, 15}, 1},
      {14, "Setup", 0x29A, {0, 1, 2}, 2},
      {15, "IntelSetup", 0x1171, {0, 1, 2}, 2},
      {16, "IntelSetup", 0x17AC, {0, 1, 2, 3, 4}, 2},
      {17, "IntelSetup", 0x80, {0, 1}, 2},
      {18, "IntelSetup", 0x129A, {0, 1, 2, 3}, 2},
      {19, "NetworkStackVar", 6, Range(0, 50), 2},
      {22, "IntelSetup", 0x1C8, {0, 1}, 2, true},
      {23, "IntelSetup", 0x6A, {0, 1}, 2},
      {24, "IntelSetup", 0x8A, {0, 1}, 2},
      {25, "IntelSetup", 0x177E, {0, 1, 2}, 2},
      {26, "IntelSetup", 0x13A0, {0, 1}, 2},
      {27, "IntelSetup", 0x135B, {0, 1, 2}, 2},
  };
  return Table;
}

inline bool Allowed(const Option& O, int Value) {
  for (int A : O.Allowed)
    if (A == Value)
      return true;
  return false;
}

inline constexpr uint16_t kUefiList = 0x2BB, kLegacyList = 0x29B, kBootMode = 0x29A;

using Vars = std::map<std::string, std::vector<uint8_t>>;

inline uint16_t Entry(const std::vector<uint8_t>& SetupData, uint16_t List, int Index) {
  return static_cast<uint16_t>(SetupData[List + 2 * Index] |
                               (SetupData[List + 2 * Index + 1] << 8));
}
inline void SetEntry(std::vector<uint8_t>& SetupData, uint16_t List, int Index, uint16_t Value) {
  SetupData[List + 2 * Index] = static_cast<uint8_t>(Value);
  SetupData[List + 2 * Index + 1] = static_cast<uint8_t>(Value >> 8);
}

// Valid option values, lists in their natural order, a pattern everywhere else.
inline Vars Baseline() {
  Vars V;
  auto Pattern = [](size_t Size, uint8_t Seed) {
    std::vector<uint8_t> B(Size);
    for (size_t I = 0; I < Size; I++)
      B[I] = static_cast<uint8_t>(I * 7 + Seed);
    return B;
  };
  V["IntelSetup"] = Pattern(6394, 3);
  V["Setup"] = Pattern(1081, 5);
  V["NetworkStackVar"] = Pattern(7, 11);
  V["ServerSetup"] = Pattern(1029, 13);
  for (const Option& O : Options()) {
    V[O.Variable][O.Offset] = static_cast<uint8_t>(O.Allowed[O.Allowed.size() > 1 ? 1 : 0]);
  }
  V["IntelSetup"][0x1C8] = 0; // record byte 22 reads 1
  V["Setup"][kBootMode] = 1;
  for (int I = 0; I < 9; I++)
    SetEntry(V["Setup"], kUefiList, I, static_cast<uint16_t>(I));
  for (int I = 0; I < 8; I++)
    SetEntry(V["Setup"], kLegacyList, I, static_cast<uint16_t>(I));
  return V;
}

// V with one variable taken away (Size < 0) or of another size (Size > 0, padded with 0x77).
inline Vars Altered(Vars V, const std::string& Name, int Size) {
  if (Size < 0)
    V.erase(Name);
  else if (Size > 0)
    V[Name].resize(static_cast<size_t>(Size), 0x77);
  return V;
}

// The record the variables stand for.
inline Record RecordOf(const Vars& V) {
  Record R{};
  for (const Option& O : Options()) {
    const uint8_t B = V.at(O.Variable)[O.Offset];
    R[O.Byte] = O.Inverted ? (B == 0 ? 1 : 0) : B;
  }
  const auto& S = V.at("Setup");
  if (S[kBootMode] != 0) {
    R[20] = S[kUefiList];
    R[21] = S[kUefiList + 2];
  } else {
    R[20] = Entry(S, kLegacyList, 0) == 8 ? 9 : S[kLegacyList];
    R[21] = Entry(S, kLegacyList, 1) == 8 ? 9 : S[kLegacyList + 2];
  }
  return R;
}

inline const char* GuidOf(const std::string& Name) {
  if (Name == "NetworkStackVar")
    return kNetworkGuid;
  if (Name == "ServerSetup")
    return kServerGuid;
  if (Name == "PreviousSetupBiosConfg")
    return kPreviousGuid;
  return fixture::kSetupGuid;
}

inline std::string Hex(const uint8_t* Bytes, size_t Size) {
  static const char* Digits = "0123456789abcdef";
  std::string Out;
  for (size_t I = 0; I < Size; I++) {
    Out += Digits[Bytes[I] >> 4];
    Out += Digits[Bytes[I] & 15];
  }
  return Out;
}

inline nlohmann::json Variable(const std::string& Name, const std::vector<uint8_t>& Data) {
  return {{"name", Name},
          {"guid", GuidOf(Name)},
          {"attributes", 7},
          {"data", Hex(Data.data(), Data.size())}};
}

// A board with these variables, "PreviousSetupBiosConfg" when given, and the BMC's state.
inline nlohmann::json Board(const Vars& V, const Record* Previous, nlohmann::json Bmc,
                            std::vector<std::string> Modules = {"BiosConfigSyncDxe"}) {
  nlohmann::json Variables = nlohmann::json::array();
  for (const auto& [Name, Data] : V)
    Variables.push_back(Variable(Name, Data));
  if (Previous != nullptr)
    Variables.push_back(Variable("PreviousSetupBiosConfg",
                                 std::vector<uint8_t>(Previous->begin(), Previous->end())));
  return fixture::Board(std::move(Modules), std::move(Variables), std::move(Bmc));
}

inline std::string RecordHex(const Record& R) {
  std::string Out;
  for (size_t I = 0; I < R.size(); I++) {
    Out += (I ? " " : "") + Hex(&R[I], 1);
  }
  return Out;
}

// Reads the variables back out of a session.
inline Vars Read(const sim::Session& S) {
  Vars V;
  for (const char* Name : {"IntelSetup", "Setup", "NetworkStackVar", "ServerSetup"})
    V[Name] = fixture::VariableBytes(S, Name, GuidOf(Name));
  return V;
}

// Whether the driver may change this byte: an option's target, a boot-priority list entry or a
// Custom_ID copy.
inline bool Owned(const std::string& Variable, size_t Offset) {
  for (const Option& O : Options())
    if (Variable == O.Variable && Offset == O.Offset)
      return true;
  if (Variable == "Setup")
    return (Offset >= kLegacyList && Offset < kLegacyList + 16u) ||
           (Offset >= kUefiList && Offset < kUefiList + 18u);
  return (Variable == "IntelSetup" && Offset == 0x74) || (Variable == "ServerSetup" && Offset == 1);
}

// "Setup[0x10]" for each byte the driver does not own that differs; sizes must match.
inline std::string StrayChanges(const Vars& Before, const Vars& After) {
  std::string Out;
  for (const auto& [Name, Data] : Before) {
    auto It = After.find(Name);
    if (It == After.end() || It->second.size() != Data.size()) {
      Out += Name + " lost or resized; ";
      continue;
    }
    for (size_t I = 0; I < Data.size(); I++) {
      if (Data[I] != It->second[I] && !Owned(Name, I)) {
        char T[48];
        std::snprintf(T, sizeof(T), "%s[0x%zX]; ", Name.c_str(), I);
        Out += T;
      }
    }
  }
  return Out;
}

} // namespace setup
