/*
 * Connects to a separate BMC process over TCP and sends it one IPMI request at a time, framed as
 * the external-BMC stream. Send encodes the request with a fresh sequence number. It then reads
 * and decodes incoming bytes until the decoder hands back a frame with that number or the deadline
 * passes.
 */
#include "sim/bmc_kcs/extern_client.h"

#include "sim/bmc_process/bmc_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

ExternBmcClient::ExternBmcClient(const std::string& HostPort) {
  sockaddr_in A = LoopbackAddress(HostPort);
  if (A.sin_port == 0)
    throw std::runtime_error("--bmc: \"" + HostPort + "\" names no port");
  Fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd_ < 0 || connect(Fd_, reinterpret_cast<sockaddr*>(&A), sizeof(A)) != 0) {
    const std::string Why = std::strerror(errno);
    if (Fd_ >= 0)
      close(Fd_);
    throw std::runtime_error("--bmc: cannot connect to " + HostPort + ": " + Why);
  }
  const int One = 1;
  // Each request is a small frame sent on its own; this keeps it from waiting in the send buffer.
  setsockopt(Fd_, IPPROTO_TCP, TCP_NODELAY, &One, sizeof(One));
  Decoder_.OnRequest = [this](const ExternRequest& R) {
    if (R.Seq == Seq_)
      Answer_ = R; // an answer to an earlier, timed-out request is dropped
  };
  const auto Version = EncodeExternControl({kExternVersion, 1});
  (void)send(Fd_, Version.data(), Version.size(), MSG_NOSIGNAL);
}

ExternBmcClient::~ExternBmcClient() {
  if (Fd_ >= 0)
    close(Fd_);
}

BmcReply ExternBmcClient::Send(uint8_t NetFn, uint8_t Lun, uint8_t Cmd,
                               const std::vector<uint8_t>& Data, int TimeoutMs) {
  ExternRequest R;
  // Seq_ is 8 bits and wraps after 255. Matching only the current number is what separates a late
  // answer from the awaited one.
  R.Seq = ++Seq_;
  R.NetFn = NetFn;
  R.Lun = Lun;
  R.Cmd = Cmd;
  R.Data = Data;
  const auto Bytes = EncodeExternRequest(R);
  if (send(Fd_, Bytes.data(), Bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(Bytes.size()))
    return BmcReply{false, 0, {}};
  Answer_.reset();
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!Answer_) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          Deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd P{Fd_, POLLIN, 0};
    // Left is recomputed on each pass, so bytes that arrive without completing the answer do not
    // extend the wait past TimeoutMs; poll returning 0 is the timeout.
    if (Left <= 0 || poll(&P, 1, static_cast<int>(Left)) <= 0)
      return BmcReply{false, 0, {}};
    uint8_t Buffer[1024];
    const ssize_t N = recv(Fd_, Buffer, sizeof(Buffer), 0);
    if (N <= 0)
      return BmcReply{false, 0, {}};
    Decoder_.Feed(Buffer, static_cast<size_t>(N)); // control messages from the BMC are ignored
  }
  // The first data byte of an answer is its completion code and the rest is the reply data. An
  // answer without that byte, or for another command, counts as not answered.
  if (Answer_->Data.empty() || Answer_->Cmd != Cmd)
    return BmcReply{false, 0, {}};
  return BmcReply{true, Answer_->Data[0],
                  std::vector<uint8_t>(Answer_->Data.begin() + 1, Answer_->Data.end())};
}

} // namespace sim
