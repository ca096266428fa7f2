/*
 * Implements variable reads, writes and name enumeration with UEFI status codes, over a map
 * ordered by name and then GUID. It also gives boards direct access, a reset that drops volatile
 * entries, JSON export and a byte-level diff. Names arrive as CHAR16 strings and become u16string
 * keys, and the UTF-8 converters serve the JSON and log text. A set of protected keys blocks Set
 * on those keys, while Put bypasses both the argument rules and that set.
 */
#include "sim/core/variable_store.h"

#include <cstring>
#include <sstream>

namespace sim {

// Encodes each UTF-16 unit on its own as one, two or three UTF-8 bytes. For example, 0xE9 becomes
// 0xC3 0xA9, that is 0xC0|3 followed by 0x80|0x29.
std::string Utf16ToUtf8(const std::u16string& Text) {
  std::string Out;
  for (char16_t C : Text) {
    if (C < 0x80) {
      Out += static_cast<char>(C);
    } else if (C < 0x800) {
      Out += static_cast<char>(0xC0 | (C >> 6));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    } else {
      Out += static_cast<char>(0xE0 | (C >> 12));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    }
  }
  return Out;
}

// A non-ASCII lead byte that is not of the form 110xxxxx is read as a three-byte form. When too
// few bytes remain for the form, decoding stops and keeps what came before.
std::u16string Utf8ToUtf16(const std::string& Text) {
  std::u16string Out;
  for (size_t I = 0; I < Text.size();) {
    unsigned char C = static_cast<unsigned char>(Text[I]);
    if (C < 0x80) {
      Out += C;
      I += 1;
    } else if ((C & 0xE0) == 0xC0 && I + 1 < Text.size()) {
      Out += static_cast<char16_t>(((C & 0x1F) << 6) | (Text[I + 1] & 0x3F));
      I += 2;
    } else if (I + 2 < Text.size()) {
      Out += static_cast<char16_t>(((C & 0x0F) << 12) | ((Text[I + 1] & 0x3F) << 6) |
                                   (Text[I + 2] & 0x3F));
      I += 3;
    } else {
      break;
    }
  }
  return Out;
}

EFI_STATUS VariableStore::Get(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes,
                              UINTN* DataSize, VOID* Data) const {
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr || Name[0] == 0) {
    return EFI_INVALID_PARAMETER;
  }
  auto It = Vars_.find({Name, *Guid});
  if (It == Vars_.end()) {
    return EFI_NOT_FOUND;
  }
  const Variable& V = It->second;
  // Size is checked before Data, so a caller can pass a zero size with null Data to learn the
  // size. It gets EFI_BUFFER_TOO_SMALL with *DataSize set.
  if (*DataSize < V.Data.size()) {
    *DataSize = V.Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Data, V.Data.data(), V.Data.size());
  *DataSize = V.Data.size();
  // Attributes is optional and is written only on success.
  if (Attributes != nullptr) {
    *Attributes = V.Attributes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::Set(const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes,
                              UINTN DataSize, const VOID* Data) {
  if (Name == nullptr || Guid == nullptr || Name[0] == 0 || (DataSize != 0 && Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // Only these three bits are accepted, and runtime access without boot-service access is
  // rejected.
  const UINT32 Known =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  if ((Attributes & ~Known) != 0 || ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 &&
                                     (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  VariableKey Key{Name, *Guid};
  // A protected key refuses every write, deletion included, before the key's existence is even
  // checked.
  if (Protected_.count(Key) != 0) {
    return EFI_WRITE_PROTECTED;
  }
  auto It = Vars_.find(Key);
  // A zero size or zero attributes means delete. Deleting a variable that does not exist returns
  // EFI_NOT_FOUND.
  if (DataSize == 0 || Attributes == 0) {
    if (It == Vars_.end()) {
      return EFI_NOT_FOUND;
    }
    Vars_.erase(It);
    return EFI_SUCCESS;
  }
  // An existing variable can only be overwritten with the same attributes. Changing them means
  // deleting the variable first.
  if (It != Vars_.end() && It->second.Attributes != Attributes) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8* Bytes = static_cast<const UINT8*>(Data);
  Vars_[Key] = Variable{Attributes, std::vector<UINT8>(Bytes, Bytes + DataSize)};
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::GetNextName(UINTN* NameSize, CHAR16* Name, EFI_GUID* Guid) const {
  if (NameSize == nullptr || Name == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Current;
  // The previous name is read up to its null or up to *NameSize bytes, whichever comes first. An
  // empty name starts at the first entry.
  for (UINTN I = 0; I * 2 < *NameSize && Name[I] != 0; I++) {
    Current += Name[I];
  }
  // Enumeration follows map order, by name and then GUID, so the next name is simply the following
  // map element.
  auto It = Vars_.begin();
  if (!Current.empty()) {
    It = Vars_.find({Current, *Guid});
    // A name and GUID pair not in the store is rejected rather than searched past.
    if (It == Vars_.end()) {
      return EFI_INVALID_PARAMETER;
    }
    ++It;
  }
  if (It == Vars_.end()) {
    return EFI_NOT_FOUND;
  }
  // Needed counts the terminating null, so a five-unit name needs 12 bytes.
  const UINTN Needed = (It->first.Name.size() + 1) * sizeof(CHAR16);
  if (*NameSize < Needed) {
    *NameSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Name, It->first.Name.c_str(), Needed);
  *Guid = It->first.Guid;
  *NameSize = Needed;
  return EFI_SUCCESS;
}

void VariableStore::Put(const std::u16string& Name, const EFI_GUID& Guid, UINT32 Attributes,
                        std::vector<UINT8> Data) {
  // Overwrites any existing entry, attributes included, even when the key is protected.
  Vars_[{Name, Guid}] = Variable{Attributes, std::move(Data)};
}

const Variable* VariableStore::Find(const std::u16string& Name, const EFI_GUID& Guid) const {
  auto It = Vars_.find({Name, Guid});
  return It == Vars_.end() ? nullptr : &It->second;
}

// Only variables with EFI_VARIABLE_NON_VOLATILE survive, and the protected set is left unchanged.
// erase returns the next iterator, so the walk continues safely after each removal.
void VariableStore::Reset() {
  for (auto It = Vars_.begin(); It != Vars_.end();) {
    if ((It->second.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
      It = Vars_.erase(It);
    } else {
      ++It;
    }
  }
}

// Writes two lowercase hex digits per byte, high nibble first, so {0x0A, 0xFF} gives "0aff".
static std::string HexBytes(const std::vector<UINT8>& Data) {
  static const char Digits[] = "0123456789abcdef";
  std::string Out;
  for (UINT8 B : Data) {
    Out += Digits[B >> 4];
    Out += Digits[B & 15];
  }
  return Out;
}

nlohmann::json VariableStore::ToJson() const {
  nlohmann::json Out = nlohmann::json::array();
  for (const auto& [Key, V] : Vars_) {
    Out.push_back({{"name", Utf16ToUtf8(Key.Name)},
                   {"guid", GuidToString(Key.Guid)},
                   {"attributes", V.Attributes},
                   {"size", V.Data.size()},
                   {"data", HexBytes(V.Data)}});
    if (IsProtected(Key)) {
      Out.back()["write_protected"] = true;
    }
  }
  return Out;
}

std::vector<std::string> DiffVariables(const std::map<VariableKey, Variable>& Before,
                                       const std::map<VariableKey, Variable>& After) {
  std::vector<std::string> Lines;
  // Prints the low byte as two uppercase hex digits.
  auto Hex2 = [](unsigned V) {
    char T[8];
    std::snprintf(T, sizeof(T), "%02X", V & 0xFF);
    return std::string(T);
  };
  // Walks After for created, resized and changed variables, then Before for deleted ones, so
  // deletions come last.
  for (const auto& [Key, V] : After) {
    const std::string Name = "\"" + Utf16ToUtf8(Key.Name) + "\"";
    auto It = Before.find(Key);
    if (It == Before.end()) {
      std::ostringstream S;
      S << Name << " created (" << V.Data.size() << " bytes)";
      // A new value of eight bytes or fewer is shown in full.
      if (V.Data.size() <= 8) {
        S << ":";
        for (UINT8 B : V.Data)
          S << " " << Hex2(B);
      }
      Lines.push_back(S.str());
      continue;
    }
    const Variable& Old = It->second;
    // A size change is reported on its own, with no byte differences.
    if (Old.Data.size() != V.Data.size()) {
      std::ostringstream S;
      S << Name << " resized " << Old.Data.size() << " -> " << V.Data.size() << " bytes";
      Lines.push_back(S.str());
      continue;
    }
    std::ostringstream S;
    int Changes = 0;
    // Lists each differing offset, so byte 3 going from 00 to 01 prints "[0x3] 00 -> 01". Only
    // data is compared, so a change of attributes alone produces no line.
    for (size_t I = 0; I < V.Data.size(); I++) {
      if (Old.Data[I] != V.Data[I]) {
        char T[40];
        std::snprintf(T, sizeof(T), "%s[0x%zX] %02X -> %02X", Changes ? ", " : " ", I, Old.Data[I],
                      V.Data[I]);
        S << T;
        Changes++;
      }
    }
    if (Changes != 0) {
      Lines.push_back(Name + S.str());
    }
  }
  for (const auto& [Key, V] : Before) {
    if (After.count(Key) == 0) {
      Lines.push_back("\"" + Utf16ToUtf8(Key.Name) + "\" deleted");
    }
  }
  return Lines;
}

} // namespace sim
