// libefivar kept in a translation unit of its own: its headers define names our UEFI headers
// define too.
#include "tests/device_path/peer_format.h"

extern "C" {
#include <efivar/efivar.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace device_path_test {

// libefivar in a child process with a time bound: its formatter can hang on malformed nodes.
std::optional<std::string> PeerFormat(const std::vector<uint8_t>& Path) {
  int Pipe[2];
  if (pipe(Pipe) != 0) {
    return std::nullopt;
  }
  const pid_t Child = fork();
  if (Child == 0) {
    close(Pipe[0]);
    alarm(2);
    const auto* Dp = reinterpret_cast<const_efidp>(Path.data());
    const ssize_t Needed =
        efidp_format_device_path(nullptr, 0, Dp, static_cast<ssize_t>(Path.size()));
    if (Needed < 0) {
      _exit(2);
    }
    std::string Text(static_cast<size_t>(Needed) + 1, '\0');
    efidp_format_device_path(Text.data(), Text.size(), Dp, static_cast<ssize_t>(Path.size()));
    Text.resize(std::strlen(Text.c_str()));
    if (write(Pipe[1], Text.data(), Text.size()) != static_cast<ssize_t>(Text.size())) {
      _exit(3);
    }
    _exit(0);
  }
  close(Pipe[1]);
  std::string Out;
  char Buffer[512];
  for (ssize_t N; (N = read(Pipe[0], Buffer, sizeof Buffer)) > 0;) {
    Out.append(Buffer, static_cast<size_t>(N));
  }
  close(Pipe[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
    return std::nullopt;
  }
  return Out;
}

} // namespace device_path_test
