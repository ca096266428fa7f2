/*
 * Draws the setup display service's menus and message boxes on a terminal and reads the user's
 * keys from a second descriptor. The constructor puts a terminal input into non-canonical, no-echo
 * mode and hides the cursor, and the destructor undoes both, so the object must live across every
 * Menu and MessageBox call. Each screen is redrawn whole, as one write after a clear. ReadKey then
 * turns the raw bytes into up, down, Enter, ESC, other or end of input. Firmware strings pass
 * through TerminalLines, which turns them into UTF-8 and normalises their line ends.
 */
#include "sim/setup_ui/terminal_ui.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace sim {

namespace {

// ANSI sequences: clear the screen and home the cursor, then the bold, reverse-video and dim
// attributes, then a reset of all attributes.
constexpr const char* kClear = "\x1b[2J\x1b[H";
constexpr const char* kBold = "\x1b[1m";
constexpr const char* kReverse = "\x1b[7m";
constexpr const char* kDim = "\x1b[2m";
constexpr const char* kPlain = "\x1b[0m";

// Firmware text ends lines with CR LF (and some strings carry a lone CR): lines on a terminal.
std::string TerminalLines(const std::u16string& Text) {
  std::string Out;
  // Each UTF-16 unit is converted on its own. CR is dropped and LF becomes CR LF, so u"A\r\nB"
  // gives "A\r\nB" and a lone CR disappears.
  for (const std::u16string::value_type C : Text) {
    if (C == u'\n') {
      Out += "\r\n";
    } else if (C != u'\r') {
      Out += Utf8(std::u16string(1, C));
    }
  }
  return Out;
}

} // namespace

TerminalUser::TerminalUser(int InputFd, int OutputFd, std::function<std::u16string()> Console)
    : In_(InputFd), Out_(OutputFd), Console_(std::move(Console)) {
  // Only a real terminal is switched, so with a pipe or file Raw_ stays false and the destructor
  // touches nothing. Clearing ICANON and ECHO delivers each key at once without echoing it.
  // Clearing ICRNL keeps Enter as CR, and clearing IXON passes Ctrl-S and Ctrl-Q through as keys.
  // VMIN 1 with VTIME 0 makes read block until one byte arrives.
  if (isatty(In_) && tcgetattr(In_, &Saved_) == 0) {
    termios Raw = Saved_;
    Raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    Raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
    Raw.c_cc[VMIN] = 1;
    Raw.c_cc[VTIME] = 0;
    Raw_ = tcsetattr(In_, TCSANOW, &Raw) == 0;
  }
  Write("\x1b[?25l"); // no cursor
}

TerminalUser::~TerminalUser() {
  // Resets attributes, shows the cursor and ends the line so later output starts clean.
  Write(std::string(kPlain) + "\x1b[?25h\r\n");
  if (Raw_) {
    tcsetattr(In_, TCSANOW, &Saved_);
  }
}

void TerminalUser::Write(const std::string& Text) {
  // write may take only part of the text, so the loop continues from where it stopped. On an error
  // or a zero-length write, the rest is dropped silently.
  size_t Done = 0;
  while (Done < Text.size()) {
    const ssize_t N = write(Out_, Text.data() + Done, Text.size() - Done);
    if (N <= 0) {
      return;
    }
    Done += static_cast<size_t>(N);
  }
}

int TerminalUser::Rows() {
  winsize Size{};
  // Falls back to 24 rows when the size can't be read or is under 8, which keeps Menu's visible
  // count meaningful.
  if (ioctl(Out_, TIOCGWINSZ, &Size) == 0 && Size.ws_row >= 8) {
    return Size.ws_row;
  }
  return 24;
}

TerminalUser::Key TerminalUser::ReadKey() {
  unsigned char C;
  if (read(In_, &C, 1) != 1) {
    return Key::End;
  }
  if (C == '\r' || C == '\n') {
    return Key::Enter;
  }
  if (C != 0x1B) {
    return Key::Other;
  }
  // ESC alone, or the start of an arrow key's sequence (ESC [ A or ESC O A).
  pollfd P{In_, POLLIN, 0};
  // Waits 60 ms for a following byte. With none, the key was a bare ESC. A second byte other than
  // '[' or 'O' is consumed and reported as ESC.
  if (poll(&P, 1, 60) <= 0) {
    return Key::Escape;
  }
  unsigned char Sequence[2];
  if (read(In_, &Sequence[0], 1) != 1 || (Sequence[0] != '[' && Sequence[0] != 'O')) {
    return Key::Escape;
  }
  if (read(In_, &Sequence[1], 1) != 1) {
    return Key::End;
  }
  // Only A and B are used. Other final bytes, such as the left and right arrows, count as Other.
  return Sequence[1] == 'A' ? Key::Up : Sequence[1] == 'B' ? Key::Down : Key::Other;
}

std::optional<size_t> TerminalUser::Menu(const MenuScreen& Screen, size_t Start) {
  const auto& Lines = Screen.Lines;
  auto Selectable = [&](size_t I) { return I < Lines.size() && Lines[I].Selectable; };
  size_t At = Start;
  // If Start is not selectable, the cursor goes to the first selectable line. With none, At equals
  // Lines.size(), nothing is highlighted, and only ESC or end of input leaves.
  if (!Selectable(At)) {
    At = std::find_if(Lines.begin(), Lines.end(), [](const MenuLine& L) { return L.Selectable; }) -
         Lines.begin();
  }
  size_t Top = 0;
  for (;;) {
    const size_t Visible = static_cast<size_t>(std::max(3, Rows() - 6));
    if (At < Lines.size()) {
      Top = std::min(Top, At);
      if (At >= Top + Visible) {
        Top = At - Visible + 1;
      }
    }
    std::string Frame =
        std::string(kClear) + kBold + "  " + TerminalLines(Screen.Title) + kPlain + "\r\n\r\n";
    for (size_t I = Top; I < Lines.size() && I < Top + Visible; I++) {
      // Lines that can't be chosen appear as "-". The highlighted line keeps the same indent as
      // the others, since "  " plus " " equals "   ".
      const std::string Text = Lines[I].Selectable ? TerminalLines(Lines[I].Text) : "-";
      Frame += I == At ? std::string("  ") + kReverse + " " + Text + " " + kPlain + "\r\n"
                       : "   " + Text + "\r\n";
    }
    Frame += std::string("\r\n  ") + kDim + TerminalLines(Screen.Help) + kPlain + "\r\n";
    Write(Frame);
    switch (ReadKey()) {
    case Key::Up:
      // Steps backward from At-1 to the nearest selectable line. If there is none, the cursor
      // stays put, and Down works the same way forward.
      for (size_t I = At; I-- > 0;) {
        if (Selectable(I)) {
          At = I;
          break;
        }
      }
      break;
    case Key::Down:
      for (size_t I = At + 1; I < Lines.size(); I++) {
        if (Selectable(I)) {
          At = I;
          break;
        }
      }
      break;
    case Key::Enter:
      if (Selectable(At)) {
        return At;
      }
      break;
    case Key::Escape:
    case Key::End:
      return std::nullopt;
    case Key::Other:
      break;
    }
  }
}

void TerminalUser::MessageBox(const MessageScreen& Screen) {
  std::string Frame = kClear;
  // Console output collected since the last call goes above the box, so what an application
  // printed stays visible.
  const std::u16string Console = Console_ ? Console_() : u"";
  if (!Console.empty()) {
    Frame += TerminalLines(Console) + "\r\n";
  }
  const std::string Rule(60, '-');
  std::string Text = TerminalLines(Screen.Text);
  // A step of 4 skips the CR LF just found and the two spaces inserted after it. For example,
  // "a\r\nb" becomes "a\r\n  b".
  for (size_t At = 0; (At = Text.find("\r\n", At)) != std::string::npos; At += 4) {
    Text.insert(At + 2, "  "); // every line of the message indented like the first
  }
  Frame += Rule + "\r\n  " + kBold + TerminalLines(Screen.Title) + kPlain + "\r\n\r\n  " + Text +
           "\r\n" + Rule + "\r\n";
  Write(Frame);
  for (;;) {
    const Key K = ReadKey();
    // Only ESC or end of input closes the box. Enter and every other key are ignored.
    if (K == Key::Escape || K == Key::End) {
      return;
    }
  }
}

} // namespace sim
