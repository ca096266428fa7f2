/*
 * Turns boot reports into the reset-loop account. ChangedBytes compares two variable-store
 * snapshots byte by byte and charges each difference to one module; the boot loop stores these in
 * each BootReport. ExplainResetLoop later groups them by variable byte to find bytes that several
 * modules set to different values, and lists who reset on which boots.
 */
#include "sim/reset_loop.h"

#include <cstdio>
#include <set>
#include <tuple>

#include "sim/session.h"

namespace sim {

std::vector<ByteChange> ChangedBytes(const std::string& Module,
                                     const std::map<VariableKey, Variable>& Before,
                                     const std::map<VariableKey, Variable>& After) {
  std::vector<ByteChange> Out;
  for (const auto& [Key, V] : After) {
    auto It = Before.find(Key);
    // A variable created or deleted between the snapshots yields no change.
    if (It == Before.end()) {
      continue;
    }
    const auto& Old = It->second.Data;
    // Only the shared prefix is compared, so bytes a variable gained or lost are not reported.
    for (size_t I = 0; I < V.Data.size() && I < Old.size(); I++) {
      if (Old[I] != V.Data[I]) {
        Out.push_back({Module, Utf16ToUtf8(Key.Name), I, Old[I], V.Data[I]});
      }
    }
  }
  return Out;
}

std::string ExplainResetLoop(const std::vector<BootReport>& Boots) {
  // Who reset, on which boots and how.
  std::map<std::string, std::pair<std::vector<int>, std::set<std::string>>> Resetters;
  // Per byte, the value each module left there.
  std::map<std::pair<std::string, size_t>, std::map<std::string, std::set<uint8_t>>> Writers;
  for (const auto& B : Boots) {
    if (B.Reset) {
      // A reset outside module code has an empty ResetBy and is grouped under "the boot".
      auto& R = Resetters[B.ResetBy.empty() ? "the boot" : B.ResetBy];
      R.first.push_back(B.Number);
      // A set, so three boots each ending in "port 0xCF9 write 0x0E" show that text once.
      R.second.insert(*B.Reset);
    }
    for (const auto& C : B.Changes) {
      Writers[{C.Variable, C.Offset}][C.Module].insert(C.New);
    }
  }
  std::string Text;
  // Resetters are listed in the map's name order, not by first boot.
  for (const auto& [Module, R] : Resetters) {
    Text += Text.empty() ? "" : "; ";
    Text += Module + " reset on boot" + (R.first.size() > 1 ? "s " : " ");
    for (size_t I = 0; I < R.first.size(); I++) {
      Text += (I ? ", " : "") + std::to_string(R.first[I]);
    }
    Text += " (";
    for (auto It = R.second.begin(); It != R.second.end(); ++It) {
      Text += (It == R.second.begin() ? "" : ", ") + *It;
    }
    Text += ")";
  }
  std::string Fights;
  for (const auto& [Byte, ByModule] : Writers) {
    std::set<uint8_t> Values;
    for (const auto& [Module, Set] : ByModule) {
      Values.insert(Set.begin(), Set.end());
    }
    // A byte counts only when at least two modules wrote it and their values differ; two modules
    // both writing 01, or one module alternating 00 and 01, are skipped.
    if (ByModule.size() < 2 || Values.size() < 2) {
      continue;
    }
    char Head[96];
    std::snprintf(Head, sizeof(Head), "\"%s\"[0x%zX] by ", Byte.first.c_str(), Byte.second);
    Fights += (Fights.empty() ? "" : "; ") + std::string(Head);
    bool First = true;
    for (const auto& [Module, Set] : ByModule) {
      Fights += First ? "" : " and ";
      First = false;
      Fights += Module + " (to";
      for (uint8_t V : Set) {
        char T[8];
        // Each value is written as two hex digits, so 1 appears as 01.
        std::snprintf(T, sizeof(T), " %02X", V);
        Fights += T;
      }
      Fights += ")";
    }
  }
  if (!Fights.empty()) {
    Text += "; set back and forth: " + Fights;
  }
  return Text;
}

} // namespace sim
