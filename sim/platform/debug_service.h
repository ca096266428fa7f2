// The platform's debug-print service: formats each request with the project's own print engine
// and writes whole lines to the boot log, tagged with the module that printed them.
#pragma once

#include <functional>
#include <string>

#include "sim/core/log.h"
#include "uefi/protocols.h"

namespace sim {

class DebugService {
public:
  DebugService(Log& TheLog, std::function<std::string()> CurrentModule);
  ~DebugService();
  DebugService(const DebugService&) = delete;
  DebugService& operator=(const DebugService&) = delete;

  // The interface modules locate (protocol in DXE, PPI in PEI).
  DEBUG_PRINT_SERVICE* Interface() { return &Interface_; }
  void Print(UINTN ErrorLevel, const CHAR8* Format, VA_LIST Marker);
  // Ends a line that a module left open (a message without a line end).
  void Flush();
  // Number of print requests seen, whatever their level.
  int Requests() const { return Requests_; }

private:
  DEBUG_PRINT_SERVICE Interface_{};
  Log& Log_;
  std::function<std::string()> CurrentModule_;
  std::string Pending_;
  std::string PendingModule_;
  int Requests_ = 0;
};

} // namespace sim
