/*
 * Owns the LAN channel's UDP socket on a loopback address. Each ServeReady call drains every
 * queued datagram, hands each one to the LanServer, and sends whatever datagrams it returns back
 * to the sender's address.
 */
#include "sim/bmc_lan/udp_listener.h"

#include "sim/bmc_process/bmc_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace sim::lan {

UdpListener::UdpListener(const std::string& Address, LanServer& Server) : Server_(Server) {
  sockaddr_in A = LoopbackAddress(Address);
  // Non-blocking, so ServeReady's read loop ends with an error once the queue is empty instead of
  // waiting for more.
  Fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (Fd_ < 0)
    throw std::runtime_error(std::string("LAN: socket: ") + std::strerror(errno));
  if (bind(Fd_, reinterpret_cast<sockaddr*>(&A), sizeof(A)) != 0) {
    const std::string Why = std::strerror(errno);
    close(Fd_);
    throw std::runtime_error("LAN: cannot bind " + Address + ": " + Why);
  }
  socklen_t Size = sizeof(A);
  // With port 0 the kernel chose the port at bind; reading the address back is how Port() learns
  // it.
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
    // A longer datagram is cut to this size, and recvfrom discards the rest.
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
