// What the modules may do to the platform's setup variables, written down independently of the
// modules so that a long run can check every boot against it: which bytes each variable lets
// the modules change and to which values, the sizes that never change, and the BIOS
// configuration record that the variables stand for.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/variable_store.h"

namespace sim::soak {

// Problems with one boot's changes to the store: a setup variable resized, deleted or created
// with a size of its own, a byte no module owns changed, an owned byte set to a value the
// option does not allow, a boot-priority entry outside its list's range.
std::vector<std::string> CheckSetupVariables(const std::map<VariableKey, Variable>& Before,
                                             const std::map<VariableKey, Variable>& After);

// The 42-byte BIOS configuration record the variables in After stand for (what the BIOS
// reports to the BMC), or nothing when one of its variables is missing or of another size.
std::optional<std::array<uint8_t, 42>>
ConfigRecordOf(const std::map<VariableKey, Variable>& Variables);

} // namespace sim::soak
