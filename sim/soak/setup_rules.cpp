/*
 * Checks each boot's changes to the setup variables against a fixed table of rules and derives the
 * 42-byte BIOS configuration record from them. Rules() builds the table once; each entry holds a
 * variable's name, GUID and size, the bytes the modules may change with their allowed values,
 * 16-bit boot-priority lists, and bytes that must be zero. CheckSetupVariables compares the store
 * before and after a boot, variable by variable, and hands changed bytes to CheckBytes.
 * ConfigRecordOf reads the first three rules by position, so their order in the table matters.
 */
#include "sim/soak/setup_rules.h"

#include <bitset>
#include <cstdio>
#include <initializer_list>

namespace sim::soak {

namespace {

using Values = std::bitset<256>;

// A set over the 256 byte values; Allowed({1, 3}) lets a byte hold only 1 or 3.
Values Allowed(std::initializer_list<unsigned> List) {
  Values V;
  for (unsigned X : List) {
    V.set(X);
  }
  return V;
}

// Inclusive at both ends: Range(1, 2) allows 1 and 2.
Values Range(unsigned First, unsigned Last) {
  Values V;
  for (unsigned X = First; X <= Last; X++) {
    V.set(X);
  }
  return V;
}

// Every value from 0 to 255.
const Values kAny = Values().set();

constexpr const char* kSetupGuid = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";

// A 16-bit boot-priority list: Count entries from Offset, each a value up to Highest.
struct PriorityList {
  size_t Offset;
  size_t Count;
  unsigned Highest;
};

struct VariableRule {
  std::string Name;
  const char* Guid;
  size_t Size;
  // Bytes the modules may change, with the values they may leave there.
  std::map<size_t, Values> Owned;
  std::vector<PriorityList> Lists;
  bool Created = false; // the modules create (and may delete) it
  // Offsets that must read 0 whenever CheckBytes runs, whether or not the boot changed them.
  std::vector<size_t> AlwaysZero;
};

VariableRule Rule(std::string Name, const char* Guid, size_t Size, std::map<size_t, Values> Owned,
                  std::vector<PriorityList> Lists = {}, bool Created = false) {
  VariableRule R;
  R.Name = std::move(Name);
  R.Guid = Guid;
  R.Size = Size;
  R.Owned = std::move(Owned);
  R.Lists = std::move(Lists);
  R.Created = Created;
  return R;
}

const std::vector<VariableRule>& Rules() {
  // Built once, on first use.
  static const std::vector<VariableRule> Table = [] {
    std::vector<VariableRule> T;
    const Values Bit = Allowed({0, 1});
    // "Setup": boot mode and its CSM options, the two boot-priority lists.
    T.push_back(Rule("Setup", kSetupGuid, 1081,
                     {{0x191, Range(0, 2)},
                      {0x192, Range(0, 2)},
                      {0x193, Range(1, 2)},
                      {0x194, Range(1, 2)},
                      {0x195, Range(1, 2)},
                      {0x29A, Range(0, 2)}},
                     {{0x29B, 8, 8}, {0x2BB, 9, 9}}));
    // "IntelSetup": the options of the BIOS configuration record and the Custom_ID copy.
    T.push_back(Rule("IntelSetup", kSetupGuid, 6394,
                     {{0xB7, Bit},
                      {0x64, Bit},
                      {0x6D, Range(0, 3)},
                      {0x71, Bit},
                      {0x76, Bit},
                      {0x72, Bit},
                      {0x86, Bit},
                      {0x85, Bit},
                      {0x10E3, Bit},
                      {0x1178, Allowed({1, 3, 5, 6, 7})},
                      {0x124B, Allowed({0, 5, 7, 9, 11, 13})},
                      {0x160C, Allowed({0, 7, 8, 15})},
                      {0x1171, Range(0, 2)},
                      {0x17AC, Range(0, 4)},
                      {0x80, Bit},
                      {0x129A, Range(0, 3)},
                      {0x1C8, Bit},
                      {0x6A, Bit},
                      {0x8A, Bit},
                      {0x177E, Range(0, 2)},
                      {0x13A0, Bit},
                      {0x135B, Range(0, 2)},
                      {0x74, kAny}}));
    T.push_back(
        Rule("NetworkStackVar", "D1405D16-7AFC-4695-BB12-41459D3695A2", 7, {{6, Range(0, 50)}}));
    T.push_back(Rule("ServerSetup", "01239999-FC0E-4B6E-9E79-D54D5DB6CD20", 1029, {{1, kAny}}));
    T.push_back(
        Rule("UefiBootOptionPolicy", "43CDCC8E-96B4-48CF-B9A0-B5EE9C7FD561", 1, {{0, Bit}}));
    VariableRule Previous =
        Rule("PreviousSetupBiosConfg", "087D869C-C2BA-476B-8FA3-2F89CDFC4970", 42, {}, {}, true);
    // Every byte of the record may take any value, but bytes 12 and 28 to 41 must stay zero.
    for (size_t I = 0; I < 42; I++) {
      Previous.Owned[I] = kAny;
    }
    Previous.AlwaysZero = {12};
    for (size_t I = 28; I < 42; I++) {
      Previous.AlwaysZero.push_back(I);
    }
    T.push_back(Previous);
    T.push_back(Rule("VyrRecoveryBootMode", "5D8B6E77-03A3-4C70-A36C-294184536C73", 1,
                     {{0, Range(0, 2)}}, {}, true));
    return T;
  }();
  return Table;
}

VariableKey KeyOf(const VariableRule& R) {
  // ParseGuid's result is dereferenced, so every GUID in the table must parse.
  return {Utf8ToUtf16(R.Name), *ParseGuid(R.Guid)};
}

std::string Hex(size_t Value) {
  char T[24];
  std::snprintf(T, sizeof(T), "0x%zX", Value);
  return T;
}

const Variable* Find(const std::map<VariableKey, Variable>& Store, const VariableRule& R) {
  auto It = Store.find(KeyOf(R));
  return It == Store.end() ? nullptr : &It->second;
}

unsigned Entry(const std::vector<UINT8>& Data, size_t Offset) {
  // Little-endian: bytes 0x08 0x00 give 8.
  return Data[Offset] | Data[Offset + 1] << 8;
}

void CheckBytes(const VariableRule& R, const std::vector<UINT8>* Old, const std::vector<UINT8>& New,
                std::vector<std::string>& Out) {
  const std::string Name = "\"" + R.Name + "\"";
  // Bytes of priority lists are checked as 16-bit entries, not against Owned.
  std::vector<bool> InList(New.size(), false);
  for (const PriorityList& L : R.Lists) {
    for (size_t I = 0; I < L.Count; I++) {
      const size_t At = L.Offset + 2 * I;
      InList[At] = InList[At + 1] = true;
      // Without an old copy every entry counts as changed, so a newly created variable has all its
      // entries checked. An unchanged entry is not reported.
      const bool Changed = Old == nullptr || (*Old)[At] != New[At] || (*Old)[At + 1] != New[At + 1];
      // For example, Setup's list at 0x29B allows 0 to 8, so bytes 0x09 0x00 there are reported as
      // 9.
      if (Changed && Entry(New, At) > L.Highest) {
        Out.push_back(Name + " boot-priority entry at " + Hex(At) + " set to " +
                      std::to_string(Entry(New, At)) + ", outside 0.." + std::to_string(L.Highest));
      }
    }
  }
  for (size_t I = 0; I < New.size(); I++) {
    // Unchanged bytes pass even when unowned, so only what this boot wrote is judged.
    if (InList[I] || (Old != nullptr && (*Old)[I] == New[I])) {
      continue;
    }
    auto It = R.Owned.find(I);
    if (It == R.Owned.end()) {
      Out.push_back(Name + "[" + Hex(I) + "] changed " +
                    (Old != nullptr ? std::to_string((*Old)[I]) + " -> " : std::string("to ")) +
                    std::to_string(New[I]) + ", a byte no module owns");
    } else if (!It->second.test(New[I])) {
      Out.push_back(Name + "[" + Hex(I) + "] set to " + std::to_string(New[I]) +
                    ", a value the option does not allow");
    }
  }
  // Callers pass New only at the rule's size, so every offset here lies inside it.
  for (size_t I : R.AlwaysZero) {
    if (New[I] != 0) {
      Out.push_back(Name + "[" + Hex(I) + "] is " + std::to_string(New[I]) + ", not 0");
    }
  }
}

} // namespace

std::vector<std::string> CheckSetupVariables(const std::map<VariableKey, Variable>& Before,
                                             const std::map<VariableKey, Variable>& After) {
  std::vector<std::string> Out;
  for (const VariableRule& R : Rules()) {
    const Variable* Old = Find(Before, R);
    const Variable* New = Find(After, R);
    const std::string Name = "\"" + R.Name + "\"";
    // Deleting is allowed only for variables the modules create.
    if (New == nullptr) {
      if (Old != nullptr && !R.Created) {
        Out.push_back(Name + " deleted");
      }
      continue;
    }
    if (Old == nullptr) {
      if (!R.Created) {
        Out.push_back(Name + " created by the modules");
      } else if (New->Data.size() != R.Size) {
        Out.push_back(Name + " created with " + std::to_string(New->Data.size()) + " bytes, not " +
                      std::to_string(R.Size));
      } else {
        CheckBytes(R, nullptr, New->Data, Out);
      }
      continue;
    }
    // A resize is reported on its own, since the bytes cannot be compared one to one.
    if (Old->Data.size() != New->Data.size()) {
      Out.push_back(Name + " resized " + std::to_string(Old->Data.size()) + " -> " +
                    std::to_string(New->Data.size()) + " bytes");
      continue;
    }
    // Changed data of the rule's size is checked byte by byte. Changed data of another, unchanged
    // size is reported as a whole.
    if (Old->Data != New->Data && New->Data.size() == R.Size) {
      CheckBytes(R, &Old->Data, New->Data, Out);
    } else if (Old->Data != New->Data) {
      Out.push_back(Name + " of " + std::to_string(New->Data.size()) + " bytes (not " +
                    std::to_string(R.Size) + ") written by the modules");
    }
  }
  return Out;
}

std::optional<std::array<uint8_t, 42>>
ConfigRecordOf(const std::map<VariableKey, Variable>& Variables) {
  const auto& T = Rules();
  // By their order in Rules: Setup, IntelSetup and NetworkStackVar.
  const Variable* Setup = Find(Variables, T[0]);
  const Variable* System = Find(Variables, T[1]);
  const Variable* Network = Find(Variables, T[2]);
  if (Setup == nullptr || System == nullptr || Network == nullptr ||
      Setup->Data.size() != T[0].Size || System->Data.size() != T[1].Size ||
      Network->Data.size() != T[2].Size) {
    return std::nullopt;
  }
  const auto& S = System->Data;
  const auto& D = Setup->Data;
  std::array<uint8_t, 42> R{};
  const size_t FromSystem[28] = {0xB7, 0x64,   0x6D,   0x71,   0x76,   0x72,   0x86,
                                 0x85, 0x10E3, 0x1178, 0x124B, 0,      0,      0x160C,
                                 0,    0x1171, 0x17AC, 0x80,   0x129A, 0,      0,
                                 0,    0,      0x6A,   0x8A,   0x177E, 0x13A0, 0x135B};
  for (size_t I = 0; I < 28; I++) {
    if (FromSystem[I] != 0) {
      R[I] = S[FromSystem[I]];
    }
  }
  R[11] = D[0x192];
  R[14] = D[0x29A];
  R[19] = Network->Data[6];
  // Inverted: IntelSetup byte 0x1C8 of 0 gives 1, and any other value gives 0.
  R[22] = S[0x1C8] == 0 ? 1 : 0;
  // Setup byte 0x29A chooses the list for bytes 20 and 21. Nonzero takes the low bytes of the
  // second list's first two entries. Zero takes the first list's, with an entry of 8 turned into
  // 9, so 0x0008 gives 9 and 0x0003 gives 3.
  if (D[0x29A] != 0) {
    R[20] = D[0x2BB];
    R[21] = D[0x2BD];
  } else {
    R[20] = Entry(D, 0x29B) == 8 ? 9 : D[0x29B];
    R[21] = Entry(D, 0x29D) == 8 ? 9 : D[0x29D];
  }
  return R;
}

} // namespace sim::soak
