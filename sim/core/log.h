// The virtual clock and the boot log shared by every part of a simulated boot.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// Simulated time. Stall and the hardware timers advance it; nothing sleeps.
class Clock {
public:
  uint64_t Nanoseconds() const { return Ns_; }
  void AdvanceMicroseconds(uint64_t Us) { Ns_ += Us * 1000; }
  void AdvanceNanoseconds(uint64_t Ns) { Ns_ += Ns; }
  void Restart() { Ns_ = 0; }
  // "   12.345 ms"
  std::string Stamp() const;

private:
  uint64_t Ns_ = 0;
};

// One line per debug line, console line or simulator event, tagged with time and source.
class Log {
public:
  explicit Log(const Clock& C) : Clock_(C) {}
  void Line(const std::string& Source, const std::string& Text);
  const std::vector<std::string>& Lines() const { return Lines_; }
  std::string Text() const;
  // Drops the lines kept so far (a long run keeps only what it still needs).
  void Clear() { Lines_.clear(); }
  // Called with each new line as it is logged (the command line echoes the boot live).
  std::function<void(const std::string&)> Echo;

private:
  const Clock& Clock_;
  std::vector<std::string> Lines_;
};

} // namespace sim
