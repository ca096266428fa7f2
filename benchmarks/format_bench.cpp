// The print engine against the C library's snprintf on one mixed console line. Both produce the
// same text: the engine's "%a" is snprintf's "%s", and its "%x" (always upper case) is "%X".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "common/print/print.h"

namespace {

const char kEngineFormat[] = "DIMM %a: node %d base %x limit %08X size %-6d MB|";
const char kLibcFormat[] = "DIMM %s: node %d base %X limit %08X size %-6d MB|";
// Traced from the Line defaults: "%08X" of 0x7FFF gives 00007FFF, and "%-6d" of 16384 pads to six
// characters with one trailing space, which together with the format's own space gives "16384
// MB".
const char kExpected[] = "DIMM CPU1_DIMM_B2: node 1 base 1F000 limit 00007FFF size 16384  MB|";

// Fixed inputs shared by both benchmarks, so each formats the same 67-character line.
struct Line {
  const char* Name = "CPU1_DIMM_B2";
  int Node = 1;
  int Base = 0x1F000;
  int Limit = 0x7FFF;
  int Size = 16384;
};

UINTN Engine(char (&Buffer)[256], const Line& L) {
  return PrintToBuffer(Buffer, sizeof(Buffer), 0, kEngineFormat, L.Name, L.Node, L.Base, L.Limit,
                       L.Size);
}

int Libc(char (&Buffer)[256], const Line& L) {
  return std::snprintf(Buffer, sizeof(Buffer), kLibcFormat, L.Name, L.Node, L.Base, L.Limit,
                       L.Size);
}

void BM_FormatEngine(benchmark::State& State) {
  Line L;
  char Buffer[256];
  // The output is checked once before timing, so a formatter that produces different text is
  // skipped rather than timed.
  Engine(Buffer, L);
  if (std::strcmp(Buffer, kExpected) != 0) {
    State.SkipWithError("engine output differs from the expected line");
    return;
  }
  for (auto _ : State) {
    // Marking the inputs as possibly changed stops the call from being hoisted out of the loop,
    // and ClobberMemory keeps the buffer writes from being dropped.
    benchmark::DoNotOptimize(L);
    benchmark::DoNotOptimize(Engine(Buffer, L));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FormatEngine);

void BM_Snprintf(benchmark::State& State) {
  Line L;
  char Buffer[256];
  Libc(Buffer, L);
  if (std::strcmp(Buffer, kExpected) != 0) {
    State.SkipWithError("snprintf output differs from the expected line");
    return;
  }
  for (auto _ : State) {
    benchmark::DoNotOptimize(L);
    benchmark::DoNotOptimize(Libc(Buffer, L));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Snprintf);

} // namespace
