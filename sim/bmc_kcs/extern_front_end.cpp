/*
 * Serves hosts that connect over stream sockets and speak the extern framing. Each connection gets
 * a decoder: its request callback passes the request to the host's Exchange under "KCS" and writes
 * the encoded reply back on the same socket, while its control and error callbacks only log. Watch
 * adds the listening socket and every connection to the poll set. Ready either accepts a new
 * connection or reads the ready one into its decoder. A connection whose Fd was set to -1 by
 * Close, during the read or during a reply sent from inside the decoder, is erased by Ready before
 * it returns.
 */
#include "sim/bmc_kcs/extern_front_end.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace sim {

ExternKcsFrontEnd::ExternKcsFrontEnd(BmcHost& Host, int ListenFd)
    : Host_(Host), ListenFd_(ListenFd) {}

ExternKcsFrontEnd::~ExternKcsFrontEnd() {
  for (auto& C : Connections_) {
    close(C.Fd);
  }
  if (ListenFd_ >= 0) {
    close(ListenFd_);
  }
}

void ExternKcsFrontEnd::AddConnection(int Fd) {
  // The callbacks below capture C by reference. This is only sound because Connections_ is a
  // std::list, whose elements keep their addresses while other connections are added or erased.
  Connections_.emplace_back();
  Connection& C = Connections_.back();
  C.Fd = Fd;
  // Names count up from 1 ("kcs#1", "kcs#2", ...) and are not reused after a disconnect.
  C.Name = "kcs#" + std::to_string(NextNumber_++);
  C.Decoder.OnRequest = [this, &C](const ExternRequest& R) {
    auto Reply = Host_.Exchange("KCS", R.NetFn, R.Lun, R.Cmd, R.Data);
    if (Reply) {
      // On a nonzero completion code only the code goes back and the reply data is dropped; an
      // empty Reply sends nothing.
      Send(C,
           EncodeExternResponse(R, Reply->CompletionCode,
                                Reply->CompletionCode == 0 ? Reply->Data : std::vector<uint8_t>{}));
    }
  };
  C.Decoder.OnControl = [this, &C](const std::vector<uint8_t>& B) { OnControl(C, B); };
  C.Decoder.OnError = [this, &C](const std::string& Text) { Host_.Event(C.Name, Text); };
  Host_.Event(C.Name, "host connected");
}

void ExternKcsFrontEnd::Watch(std::vector<pollfd>& Fds) {
  if (ListenFd_ >= 0) {
    Fds.push_back(pollfd{ListenFd_, POLLIN, 0});
  }
  for (const auto& C : Connections_) {
    Fds.push_back(pollfd{C.Fd, POLLIN, 0});
  }
}

void ExternKcsFrontEnd::Accept() {
  // SOCK_CLOEXEC keeps the accepted socket from being inherited across exec.
  const int Fd = accept4(ListenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (Fd < 0) {
    // A failed accept is only logged; the listening socket stays in the poll set.
    Host_.Event("kcs", std::string("accept failed: ") + std::strerror(errno));
    return;
  }
  AddConnection(Fd);
}

void ExternKcsFrontEnd::Ready(const pollfd& P) {
  if (P.fd == ListenFd_) {
    Accept();
    return;
  }
  for (auto It = Connections_.begin(); It != Connections_.end(); ++It) {
    if (It->Fd != P.fd) {
      continue;
    }
    uint8_t Buffer[4096];
    const ssize_t N = recv(P.fd, Buffer, sizeof(Buffer), 0);
    if (N > 0) {
      It->Decoder.Feed(Buffer, static_cast<size_t>(N));
      // Feed may run OnRequest, whose Send can Close this connection; Fd is then -1 and the code
      // falls through to the erase.
      if (It->Fd >= 0) {
        return;
      }
    } else {
      Close(*It,
            N == 0 ? "host disconnected" : std::string("read failed: ") + std::strerror(errno));
    }
    // Reached after Close on every path; the iterator is invalid afterwards, hence the immediate
    // return.
    Connections_.erase(It);
    return;
  }
}

void ExternKcsFrontEnd::Close(Connection& C, const std::string& Why) {
  Host_.Event(C.Name, Why);
  close(C.Fd);
  // -1 stops any Send loop on this connection and tells Ready to erase it.
  C.Fd = -1;
}

void ExternKcsFrontEnd::Send(Connection& C, const std::vector<uint8_t>& Bytes) {
  size_t Done = 0;
  while (C.Fd >= 0 && Done < Bytes.size()) {
    // MSG_NOSIGNAL makes a vanished peer fail with EPIPE instead of raising SIGPIPE.
    const ssize_t N = send(C.Fd, Bytes.data() + Done, Bytes.size() - Done, MSG_NOSIGNAL);
    if (N < 0 && errno == EINTR) {
      continue;
    }
    // A zero-byte send is treated as a failure too, so the loop cannot spin without progress.
    if (N <= 0) {
      Close(C, std::string("write failed: ") + std::strerror(errno));
      return;
    }
    Done += static_cast<size_t>(N);
  }
}

void ExternKcsFrontEnd::SendControl(const std::vector<uint8_t>& Bytes) {
  for (auto& C : Connections_) {
    Send(C, EncodeExternControl(Bytes));
  }
}

void ExternKcsFrontEnd::OnControl(Connection& C, const std::vector<uint8_t>& B) {
  char T[96];
  // B must hold at least the type byte, because B[0] is read without a size check.
  switch (B[0]) {
  case kExternVersion:
    // A version message without its value byte counts as version 0.
    C.Version = B.size() > 1 ? B[1] : 0;
    std::snprintf(T, sizeof(T), "protocol version %d%s", C.Version,
                  C.Version == 1 ? "" : " (we speak version 1)");
    break;
  case kExternCapabilities:
    C.Capabilities = B.size() > 1 ? B[1] : 0;
    std::snprintf(T, sizeof(T), "host capabilities 0x%02X", C.Capabilities);
    break;
  case kExternReset:
    // Boots are counted by the host's power-state reports (BmcHost), so this is only logged.
    std::snprintf(T, sizeof(T), "host reset");
    break;
  default:
    std::snprintf(T, sizeof(T), "unknown control message 0x%02X (%zu bytes); ignored", B[0],
                  B.size());
    break;
  }
  Host_.Event(C.Name, T);
}

} // namespace sim
