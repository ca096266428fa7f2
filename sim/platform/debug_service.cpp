/*
 * Routes debug prints from the C interface to the single live DebugService, which the constructor
 * registers in a file-wide pointer and the destructor flushes and clears. Print formats each
 * request into a fixed buffer, keeps the unfinished line with its module, and logs one line at
 * each line end.
 */
#include "sim/platform/debug_service.h"

#include <stdexcept>

#include "common/print/print.h"

namespace sim {

static DebugService* gActiveDebug;

static VOID EFIAPI PrintEntry(UINTN ErrorLevel, const CHAR8* Format, VA_LIST Marker) {
  if (gActiveDebug != nullptr) {
    gActiveDebug->Print(ErrorLevel, Format, Marker);
  }
}

DebugService::DebugService(Log& L, std::function<std::string()> Current)
    : Log_(L), CurrentModule_(std::move(Current)) {
  if (gActiveDebug != nullptr) {
    throw std::logic_error("only one debug service can be active");
  }
  gActiveDebug = this;
  Interface_.Print = PrintEntry;
}

DebugService::~DebugService() {
  Flush();
  gActiveDebug = nullptr;
}

void DebugService::Print(UINTN, const CHAR8* Format, VA_LIST Marker) {
  Requests_++;
  if (Format == nullptr) {
    return;
  }
  const std::string Module = CurrentModule_();
  // Text left open by another module is ended first, so lines from two modules never merge.
  if (!Pending_.empty() && Module != PendingModule_) {
    Flush();
  }
  PendingModule_ = Module;
  char Text[2048];
  FormatEngine(Text, sizeof(Text), 0, Format, Marker, nullptr);
  for (const char* P = Text; *P != 0; P++) {
    if (*P == '\n') {
      Log_.Line(PendingModule_, Pending_);
      Pending_.clear();
    } else if (*P != '\r') {
      Pending_ += *P;
    }
  }
}

void DebugService::Flush() {
  if (!Pending_.empty()) {
    Log_.Line(PendingModule_, Pending_);
    Pending_.clear();
  }
}

} // namespace sim
