// A memory-test client, as an operating-system tool would be: it finds the SMM memory-test
// service's mailbox through its protocol, scans the memory controllers' address map into a Host
// record (the same scan the memory rule checker runs), copies the memory map, sets up an empty
// log, writes a command and raises software SMI 0x88; then it reads the log back.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mem_test_smm/mem_test_smm.h"
#include "sim/core/dxe_core.h"
#include "sim/machine/machine.h"
#include "sim/smm/dram_model.h"
#include "sim/smm/smm_core.h"

namespace memtest {

struct LogRecord {
  uint8_t Type = 0xFF;
  RANK_TEST_RECORD Rank{};
  ADDRESS_LINE_RECORD Lines{};
  std::string Text;
};

struct Outcome {
  EFI_STATUS Result = 0;
  std::vector<LogRecord> Records;
  std::string LogProblem;       // empty when the list was well formed
  uint64_t HostNanoseconds = 0; // the handler's time
};

class Client {
public:
  // Throws std::runtime_error when the service is not installed or the scan fails.
  Client(sim::DxeCore& Core, sim::Machine& TheMachine, sim::SmmCore& Smm,
         size_t LogBytes = 256 * 1024);

  // Fills the mailbox for Command with this client's buffers and an empty log.
  void Prepare(uint8_t Command);
  // Writes 0x88 to the APM control port.
  void RaiseSmi();
  // Prepare, RaiseSmi and the decoded log.
  Outcome Run(uint8_t Command);
  Outcome Collect() const;

  // The decode both ways over the scanned Host, for a DIMM model.
  sim::RankDecode Decode() const;
  // Puts the board's memory faults (or none) behind the memory controllers.
  sim::DramModel& InstallDram(const sim::DramFaults& Faults);

  MEM_TEST_MAILBOX* Mailbox = nullptr;
  std::unique_ptr<HOST> Host;
  std::vector<uint8_t> MemoryMap;
  UINTN DescriptorSize = 0;
  std::vector<uint8_t> Log;
  sim::Machine& TheMachine;
  sim::SmmCore& Smm;

private:
  std::unique_ptr<sim::DramModel> Dram_;
};

std::string DescribeRecord(const LogRecord& R);
// A few lines: the result, ranks tested, stuck bits, open pairs.
std::vector<std::string> Summary(uint8_t Command, const Outcome& O);

} // namespace memtest
