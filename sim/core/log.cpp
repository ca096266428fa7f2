/*
 * Formats the virtual clock as a millisecond stamp and keeps each log line, prefixed with that
 * stamp and its source, passing it on to Echo when one is set.
 */
#include "sim/core/log.h"

namespace sim {

std::string Clock::Stamp() const {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "%9.3f ms", static_cast<double>(Ns_) / 1e6);
  return Text;
}

void Log::Line(const std::string& Source, const std::string& Text) {
  std::string L = "[" + Clock_.Stamp() + "] " + Source + ": " + Text;
  Lines_.push_back(L);
  if (Echo) {
    Echo(L);
  }
}

std::string Log::Text() const {
  std::string Out;
  for (const auto& L : Lines_) {
    Out += L;
    Out += '\n';
  }
  return Out;
}

} // namespace sim
