/*
 * Implements the board file's shared checks. Unknown keys and names are refused with a suggestion
 * found by edit distance, numbers are checked recursively for fractions by key path, and hex byte
 * text is parsed strictly. Each check reports by throwing std::runtime_error with the caller's key
 * path in the text.
 */
#include "sim/board/board_format.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

namespace {

// Levenshtein distance kept in one row: Row[J] holds the cost for the first J characters of B, and
// Diagonal carries the previous row's Row[J-1] before it is overwritten. "videoo" to "video" is 1,
// one deletion.
size_t EditDistance(std::string_view A, std::string_view B) {
  std::vector<size_t> Row(B.size() + 1);
  for (size_t J = 0; J <= B.size(); J++) {
    Row[J] = J;
  }
  for (size_t I = 1; I <= A.size(); I++) {
    size_t Diagonal = Row[0];
    Row[0] = I;
    for (size_t J = 1; J <= B.size(); J++) {
      const size_t Above = Row[J];
      Row[J] = std::min({Row[J] + 1, Row[J - 1] + 1, Diagonal + (A[I - 1] == B[J - 1] ? 0 : 1)});
      Diagonal = Above;
    }
  }
  return Row[B.size()];
}

std::string Unknown(std::string_view Where, std::string_view What, std::string_view Name,
                    const std::vector<std::string>& Known) {
  std::string Text = Where.empty() ? std::string() : std::string(Where) + ": ";
  Text += "unknown " + std::string(What) + " \"" + std::string(Name) + "\"";
  // With no known names there is nothing to suggest.
  if (Known.empty()) {
    return Text + " (none is expected here)";
  }
  return Text + " (nearest known: \"" + NearestName(Name, Known) + "\")";
}

} // namespace

std::string KeyPath(std::string_view Where, std::string_view Key) {
  return Where.empty() ? std::string(Key) : std::string(Where) + "." + std::string(Key);
}

std::string NearestName(std::string_view Name, const std::vector<std::string>& Known) {
  std::string Best;
  size_t BestDistance = SIZE_MAX;
  for (const auto& K : Known) {
    const size_t D = EditDistance(Name, K);
    // Strict less-than keeps the first of equally near names; an empty Known yields an empty text.
    if (D < BestDistance) {
      Best = K;
      BestDistance = D;
    }
  }
  return Best;
}

void CheckObject(const nlohmann::json& Object, std::string_view Where) {
  if (!Object.is_object()) {
    throw std::runtime_error((Where.empty() ? std::string("board") : std::string(Where)) +
                             ": expected an object, got " + Object.type_name());
  }
}

void CheckKeys(const nlohmann::json& Object, const std::vector<std::string>& Known,
               std::string_view Where) {
  CheckObject(Object, Where);
  for (const auto& Item : Object.items()) {
    if (std::find(Known.begin(), Known.end(), Item.key()) == Known.end()) {
      throw std::runtime_error(Unknown(Where, "key", Item.key(), Known));
    }
  }
}

void CheckName(std::string_view Name, const std::vector<std::string>& Known, std::string_view Where,
               std::string_view What) {
  if (std::find(Known.begin(), Known.end(), Name) == Known.end()) {
    throw std::runtime_error(Unknown(Where, What, Name, Known));
  }
}

void CheckWholeNumbers(const nlohmann::json& Value, std::string_view Where,
                       const std::vector<std::string>& Fractions) {
  // Fractions are matched against the full path, so a value inside a list is exempt only if its
  // path with index, such as "x[0]", is listed.
  if (Value.is_number_float() &&
      std::find(Fractions.begin(), Fractions.end(), Where) == Fractions.end()) {
    throw std::runtime_error((Where.empty() ? std::string("board") : std::string(Where)) +
                             ": expected a whole number, got " + Value.dump());
  }
  // Recurses into objects and arrays, building paths such as "soak.fault_chance" and "pci[2]".
  if (Value.is_object()) {
    for (const auto& Item : Value.items()) {
      CheckWholeNumbers(Item.value(), KeyPath(Where, Item.key()), Fractions);
    }
  } else if (Value.is_array()) {
    for (size_t Index = 0; Index < Value.size(); Index++) {
      CheckWholeNumbers(Value[Index], std::string(Where) + "[" + std::to_string(Index) + "]",
                        Fractions);
    }
  }
}

std::vector<uint8_t> ParseHexText(std::string_view Text, std::string_view Where) {
  auto Digit = [](char C) -> int {
    if (C >= '0' && C <= '9')
      return C - '0';
    if (C >= 'a' && C <= 'f')
      return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
      return C - 'A' + 10;
    return -1;
  };
  auto Fail = [&](const std::string& Why) {
    return std::runtime_error(std::string(Where) + ": \"" + std::string(Text) + "\": " + Why +
                              " (expected hex bytes of two digits each, spaces optional, " +
                              "e.g. \"3c 5a 00\" or \"3c5a00\")");
  };
  std::vector<uint8_t> Out;
  size_t I = 0;
  while (I < Text.size()) {
    if (Text[I] == ' ') {
      I++;
      continue;
    }
    const int High = Digit(Text[I]);
    if (High < 0) {
      throw Fail("'" + std::string(1, Text[I]) + "' is not a hex digit");
    }
    // A byte's two digits must be adjacent: "ab c" fails with "byte 1 has one digit", as does a
    // trailing odd digit.
    if (I + 1 >= Text.size() || Text[I + 1] == ' ') {
      throw Fail("byte " + std::to_string(Out.size()) + " has one digit");
    }
    const int Low = Digit(Text[I + 1]);
    if (Low < 0) {
      throw Fail("'" + std::string(1, Text[I + 1]) + "' is not a hex digit");
    }
    Out.push_back(static_cast<uint8_t>(High << 4 | Low));
    I += 2;
  }
  return Out;
}

} // namespace sim
