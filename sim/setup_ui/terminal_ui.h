// The display service's front end for a person at a terminal: menus with the arrow keys, Enter
// and ESC, message boxes closed with ESC, in UTF-8 (the Chinese strings included). A message box
// that follows an application's run shows what the application wrote to the console above it.
#pragma once

#include <functional>
#include <string>

#include <termios.h>

#include "sim/setup_ui/setup_ui.h"

namespace sim {

class TerminalUser : public SetupUiFrontEnd {
public:
  // Reads keys from InputFd and draws on OutputFd. Console returns what the firmware's console
  // received since the last call (empty when nothing).
  TerminalUser(int InputFd, int OutputFd, std::function<std::u16string()> Console);
  ~TerminalUser() override;
  TerminalUser(const TerminalUser&) = delete;
  TerminalUser& operator=(const TerminalUser&) = delete;

  std::optional<size_t> Menu(const MenuScreen& Screen, size_t Start) override;
  void MessageBox(const MessageScreen& Screen) override;

private:
  enum class Key { Up, Down, Enter, Escape, Other, End };
  Key ReadKey();
  void Write(const std::string& Text);
  int Rows();
  int In_;
  int Out_;
  std::function<std::u16string()> Console_;
  bool Raw_ = false;
  termios Saved_{};
};

} // namespace sim
