#include "sim/bmc_lan/udp_listener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace sim::lan {

void SplitHostPort(const std::string& Address, std::string& Host, uint16_t& Port) {
  const auto Colon = Address.rfind(':');
  if (Colon == std::string::npos || Colon == 0 || Colon + 1 == Address.size())
    throw std::runtime_error("\"" + Address + "\" is not HOST:PORT");
  Host = Address.substr(0, Colon);
  size_t Used = 0;
  unsigned long Value = 0;
  try {
    Value = std::stoul(Address.substr(Colon + 1), &Used);
  } catch (const std::exception&) {
    Used = 0;
  }
  if (Used != Address.size() - Colon - 1 || Value > 65535)
    throw std::runtime_error("\"" + Address + "\": bad port");
  Port = static_cast<uint16_t>(Value);
}

UdpListener::UdpListener(const std::string& Address, LanServer& Server) : Server_(Server) {
  std::string Host;
  uint16_t Wanted = 0;
  SplitHostPort(Address, Host, Wanted);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(Wanted);
  if (inet_pton(AF_INET, Host.c_str(), &A.sin_addr) != 1 || (ntohl(A.sin_addr.s_addr) >> 24) != 127)
    throw std::runtime_error("LAN: \"" + Host + "\" is not a loopback IPv4 address");
  Fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (Fd_ < 0)
    throw std::runtime_error(std::string("LAN: socket: ") + std::strerror(errno));
  if (bind(Fd_, reinterpret_cast<sockaddr*>(&A), sizeof(A)) != 0) {
    const std::string Why = std::strerror(errno);
    close(Fd_);
    throw std::runtime_error("LAN: cannot bind " + Address + ": " + Why);
  }
  socklen_t Size = sizeof(A);
  getsockname(Fd_, reinterpret_cast<sockaddr*>(&A), &Size);
  Port_ = ntohs(A.sin_port);
}

UdpListener::~UdpListener() {
  if (Fd_ >= 0)
    close(Fd_);
}

int UdpListener::ServeReady() {
  int Served = 0;
  for (;;) {
    uint8_t Buffer[2048];
    sockaddr_in From{};
    socklen_t FromSize = sizeof(From);
    const ssize_t N =
        recvfrom(Fd_, Buffer, sizeof(Buffer), 0, reinterpret_cast<sockaddr*>(&From), &FromSize);
    if (N < 0)
      return Served; // EAGAIN: nothing more queued (or an error the next poll shows again)
    Served++;
    for (const Bytes& Out : Server_.Handle(Bytes(Buffer, Buffer + N))) {
      // A client gone away makes the send fail; its session simply times out.
      (void)sendto(Fd_, Out.data(), Out.size(), 0, reinterpret_cast<sockaddr*>(&From), FromSize);
    }
  }
}

} // namespace sim::lan
