// libFuzzer target: the board-file loader on any text. A board either loads or is refused with
// an error that starts with the file's name; nothing else may happen (no crash, no other
// exception, no leak, no sanitizer report, no unbounded allocation).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/board/board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  nlohmann::json J = nlohmann::json::parse(Text, nullptr, false, true);
  if (J.is_discarded()) {
    return 0; // not JSON: the loader's own parse reports that (checked in the tests)
  }
  try {
    sim::Board::FromJson(J, "fuzz.json");
  } catch (const std::runtime_error& E) {
    const std::string Message = E.what();
    if (Message.rfind("fuzz.json: ", 0) != 0) {
      std::fprintf(stderr, "board file fuzz: error without the file name: %s\n", E.what());
      std::abort();
    }
  }
  // Any other exception escapes to libFuzzer, which reports it as a crash.
  return 0;
}
