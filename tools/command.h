// A subcommand of vyrsim. Each command lives in its own file: its Add function declares the
// subcommand and its options on the parent and returns what to run when the command is given
// (an exit status). vyrsim.cpp lists every command once.
#pragma once

#include <functional>

#include <CLI/CLI.hpp>

namespace vyrsim {

struct Command {
  CLI::App* Sub = nullptr;
  std::function<int()> Run;
};

// The commands, one file each (tools/<name>_command.cpp).
Command AddBrowseCommand(CLI::App& Parent);
Command AddBmcCommand(CLI::App& Parent);
Command AddSoakCommand(CLI::App& Parent);
Command AddMemtestCommand(CLI::App& Parent);

} // namespace vyrsim
