// The UEFI variable store of the simulated board. It outlives a boot: non-volatile variables are
// kept across simulated resets, volatile ones are dropped.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/core/guid_util.h"
#include "uefi/system_table.h"

namespace sim {

struct Variable {
  UINT32 Attributes = 0;
  std::vector<UINT8> Data;
};

struct VariableKey {
  std::u16string Name;
  EFI_GUID Guid;
  bool operator<(const VariableKey& Other) const {
    if (Name != Other.Name) {
      return Name < Other.Name;
    }
    return GuidLess()(Guid, Other.Guid);
  }
};

std::string Utf16ToUtf8(const std::u16string& Text);
std::u16string Utf8ToUtf16(const std::string& Text);

class VariableStore {
public:
  EFI_STATUS Get(const CHAR16* Name, const EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize,
                 VOID* Data) const;
  EFI_STATUS Set(const CHAR16* Name, const EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize,
                 const VOID* Data);
  EFI_STATUS GetNextName(UINTN* NameSize, CHAR16* Name, EFI_GUID* Guid) const;

  // Direct access for boards and tests (no UEFI argument rules).
  void Put(const std::u16string& Name, const EFI_GUID& Guid, UINT32 Attributes,
           std::vector<UINT8> Data);
  const Variable* Find(const std::u16string& Name, const EFI_GUID& Guid) const;
  // Writes to a protected variable fail with EFI_WRITE_PROTECTED (a locked or full store).
  void Protect(const std::u16string& Name, const EFI_GUID& Guid) {
    Protected_.insert({Name, Guid});
  }
  void Unprotect(const std::u16string& Name, const EFI_GUID& Guid) {
    Protected_.erase({Name, Guid});
  }
  bool IsProtected(const VariableKey& Key) const { return Protected_.count(Key) != 0; }

  // A reset keeps what is non-volatile.
  void Reset();
  const std::map<VariableKey, Variable>& All() const { return Vars_; }
  // The store as a board's "variables" list (protected variables say so), so a board file can
  // start from it.
  nlohmann::json ToJson() const;

private:
  std::map<VariableKey, Variable> Vars_;
  std::set<VariableKey> Protected_;
};

// Byte-level differences between two snapshots of the store, one line each, for the summary.
std::vector<std::string> DiffVariables(const std::map<VariableKey, Variable>& Before,
                                       const std::map<VariableKey, Variable>& After);

} // namespace sim
