// The rules every part of a board file follows, in one place: a key the part does not read is
// an error (so a misspelt key or fault cannot be silently ignored), and byte strings have one
// notation. Each part calls CheckKeys with the keys it reads; a new key is one more entry in
// that part's list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

// Throws std::runtime_error when Object is not a JSON object or holds a key not in Known:
// "<Where>: unknown key "videoo" (nearest known: "video")". Where is the key path of the
// object ("bmc.ivora"); empty for the top level.
void CheckKeys(const nlohmann::json& Object, const std::vector<std::string>& Known,
               std::string_view Where);

// Throws unless Object is a JSON object: "<Where>: expected an object, got array".
void CheckObject(const nlohmann::json& Object, std::string_view Where);

// The same check for a name given as a value or a map key (a BMC command, a fault): "<Where>:
// unknown <What> "bios_config_gt" (nearest known: "bios_config_get")".
void CheckName(std::string_view Name, const std::vector<std::string>& Known, std::string_view Where,
               std::string_view What);

// The known name closest to Name (fewest single-character edits; the first of equals).
std::string NearestName(std::string_view Name, const std::vector<std::string>& Known);

// Throws when any number in Value (at any depth) is not a whole number, except at the key paths
// in Fractions ("soak.fault_chance"): a board has no other fractions, and JSON numbers past 64
// bits arrive as floating point. Naming the place ("boots: expected a whole number, got
// 8.9e+122") here spares every reader a conversion whose result would be undefined. Where is the
// key path of Value; empty for the top level.
void CheckWholeNumbers(const nlohmann::json& Value, std::string_view Where,
                       const std::vector<std::string>& Fractions = {});

// Bytes as two hex digits each, spaces between them optional: "3c 5a 00", "3c5a00" and
// "3C5A 00" are the same three bytes. Anything else (an odd digit, a non-hex character, a
// one-digit byte) throws naming Where.
std::vector<uint8_t> ParseHexText(std::string_view Text, std::string_view Where);

// "<Where>.<Key>", or Key at the top level.
std::string KeyPath(std::string_view Where, std::string_view Key);

} // namespace sim
