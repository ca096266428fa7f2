// The BMC's KCS interface as QEMU presents it: QEMU's external-BMC device connects to us over a
// TCP socket and forwards each request the guest writes to the KCS registers; our answer goes
// back the same way and the guest reads it from the registers.
#pragma once

#include <list>
#include <string>

#include "sim/bmc_kcs/extern_framing.h"
#include "sim/bmc_process/bmc_server.h"

namespace sim {

class ExternKcsFrontEnd : public BmcFrontEnd {
public:
  // ListenFd: a listening socket (ListenLoopback), owned from now on; -1 for none.
  ExternKcsFrontEnd(BmcHost& Host, int ListenFd);
  ~ExternKcsFrontEnd() override;
  ExternKcsFrontEnd(const ExternKcsFrontEnd&) = delete;
  ExternKcsFrontEnd& operator=(const ExternKcsFrontEnd&) = delete;

  // Serves an already connected stream (tests use one end of a socket pair); owned from now on.
  void AddConnection(int Fd);
  // Sends a control message to every connected host (e.g. reset, when it announced it can).
  void SendControl(const std::vector<uint8_t>& Bytes);

  void Watch(std::vector<pollfd>& Fds) override;
  void Ready(const pollfd& Fd) override;

  size_t Connections() const { return Connections_.size(); }

private:
  struct Connection {
    int Fd = -1;
    std::string Name;
    ExternDecoder Decoder;
    int Version = 0;
    int Capabilities = -1;
  };
  void Accept();
  void Close(Connection& C, const std::string& Why);
  void Send(Connection& C, const std::vector<uint8_t>& Bytes);
  void OnControl(Connection& C, const std::vector<uint8_t>& Bytes);

  BmcHost& Host_;
  int ListenFd_;
  int NextNumber_ = 1;
  std::list<Connection> Connections_; // stable addresses: the decoders' callbacks point here
};

} // namespace sim
