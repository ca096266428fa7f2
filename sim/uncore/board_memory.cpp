/*
 * Turns a board file's "memory" and "memory_map" sections into a boot's uncore registers and the
 * map the DXE core reports. CheckBoardMemory builds both parts and throws their results away, so a
 * bad board fails before any boot. BuildBoardMemory and SetBoardMemoryMap then apply each part, to
 * the machine and to the core.
 */
#include "sim/uncore/board_memory.h"

#include <stdexcept>

#include "sim/uncore/memory_layout.h"
#include "sim/board/board_format.h"

namespace sim {

// Explicit descriptors win, and each needs type, start and pages. Without them the map is derived
// from the "memory" layout. A board with neither gets an empty map.
static std::vector<EFI_MEMORY_DESCRIPTOR> Descriptors(const nlohmann::json& Board) {
  const nlohmann::json Map = Board.value("memory_map", nlohmann::json::object());
  CheckKeys(Map, {"descriptor_size", "descriptors"}, "memory_map");
  if (Map.contains("descriptors")) {
    std::vector<EFI_MEMORY_DESCRIPTOR> Out;
    for (const auto& J : Map["descriptors"]) {
      EFI_MEMORY_DESCRIPTOR D{};
      CheckKeys(J, {"type", "start", "virtual", "pages", "attribute"}, "memory_map descriptor");
      D.Type = static_cast<UINT32>(ParseSize(J.at("type")));
      D.PhysicalStart = ParseSize(J.at("start"));
      D.VirtualStart = ParseSize(J.value("virtual", nlohmann::json(0)));
      D.NumberOfPages = ParseSize(J.at("pages"));
      D.Attribute = ParseSize(J.value("attribute", nlohmann::json(0xF)));
      Out.push_back(D);
    }
    return Out;
  }
  if (Board.contains("memory")) {
    return LayoutMemoryMap(ParseMemoryLayout(Board["memory"]));
  }
  return {};
}

static UINTN DescriptorSize(const nlohmann::json& Board) {
  const nlohmann::json Map = Board.value("memory_map", nlohmann::json::object());
  return static_cast<UINTN>(ParseSize(Map.value("descriptor_size", nlohmann::json(48))));
}

void CheckBoardMemory(const nlohmann::json& Board) {
  if (Board.contains("memory")) {
    GenerateUncore(ParseMemoryLayout(Board["memory"]));
  }
  // Only the parse errors matter here; both results are dropped.
  Descriptors(Board);
  DescriptorSize(Board);
}

void BuildBoardMemory(const nlohmann::json& Board, Machine& TheMachine) {
  if (Board.contains("memory")) {
    InstallUncore(TheMachine, GenerateUncore(ParseMemoryLayout(Board["memory"])));
  }
}

void SetBoardMemoryMap(const nlohmann::json& Board, DxeCore& Core) {
  Core.SetMemoryMap(Descriptors(Board), DescriptorSize(Board));
}

} // namespace sim
