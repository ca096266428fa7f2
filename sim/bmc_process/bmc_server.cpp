/*
 * Serves one BMC to several front ends on one thread. BmcServer collects each front end's
 * descriptors, waits in a single poll() and passes each reported descriptor back to its owner.
 * BmcHost is the path every request takes to the BMC: it stamps the request with wall time since
 * start, counts boots and records the exchange. The loopback helpers turn "127.x.x.x:PORT" text
 * into socket addresses and listening sockets.
 */
#include "sim/bmc_process/bmc_server.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/status_name.h"
#include "sim/bmc/app_services.h"

namespace sim {

BmcHost::BmcHost(Bmc& B, Clock& C, Log& L, std::ostream* Transcript)
    : TheBmc(B), Clock_(C), Log_(L), Transcript_(Transcript),
      Start_(std::chrono::steady_clock::now()) {
  TheBmc.BootNumber = 1;
}

void BmcHost::Tick() {
  // The clock is reset to the steady time elapsed since construction, so log lines and stamps read
  // as wall time.
  Clock_.Restart();
  Clock_.AdvanceNanoseconds(
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - Start_)
                                .count()));
}

void BmcHost::Event(const std::string& Source, const std::string& Text) {
  Tick();
  Log_.Line(Source, Text);
}

std::optional<BmcReply> BmcHost::Exchange(const std::string& Via, uint8_t NetFn, uint8_t Lun,
                                          uint8_t Cmd, const std::vector<uint8_t>& Request,
                                          BmcChannel From) {
  Tick();
  // Only the host's own power-on report counts. The first one merely marks the machine on; each
  // later one is a new boot, so the BMC drops its per-boot state and the second report makes it
  // boot 2.
  if (From == BmcChannel::System && AppServices::IsPowerOnReport(NetFn, Cmd, Request)) {
    if (PoweredOn_) {
      TheBmc.SystemReset();
      TheBmc.BootNumber++;
      Log_.Line("bmc", "the host reports S0 again: boot " + std::to_string(TheBmc.BootNumber));
    }
    PoweredOn_ = true;
  }
  BmcExchange E;
  E.Time = Clock_.Stamp();
  E.Module = From == BmcChannel::System ? "host via " + Via : Via;
  E.NetFn = NetFn;
  E.Lun = Lun;
  E.Cmd = Cmd;
  E.Request = Request;
  E.Meaning = TheBmc.Decode(NetFn, Cmd, Request);
  BmcReply Reply = TheBmc.Handle(NetFn, Lun, Cmd, Request, From);
  // The outcome is written as the platform's transport reports such an answer, so transcripts
  // from the simulator and from a real host read alike.
  EFI_STATUS Status = EFI_SUCCESS;
  // A nonzero code such as 0xC1 is recorded as EFI_DEVICE_ERROR with "completion code 0xC1" and no
  // response bytes; only code 0 keeps the data.
  if (!Reply.Answered) {
    Status = EFI_NO_RESPONSE;
    E.AnswerMeaning = "no answer from the BMC";
  } else if (Reply.CompletionCode != 0) {
    Status = EFI_DEVICE_ERROR;
    char T[48];
    std::snprintf(T, sizeof(T), "completion code 0x%02X", Reply.CompletionCode);
    E.AnswerMeaning = T;
  } else {
    E.Response = Reply.Data;
  }
  E.Outcome = StatusName(Status);
  TheBmc.Record(E);
  if (Transcript_ != nullptr) {
    *Transcript_ << TheBmc.ExchangeText(TheBmc.Transcript().back());
    Transcript_->flush();
  }
  if (!Reply.Answered) {
    return std::nullopt;
  }
  return Reply;
}

void BmcServer::Add(std::unique_ptr<BmcFrontEnd> F) {
  FrontEnds_.push_back(std::move(F));
}

bool BmcServer::Step(int TimeoutMs) {
  std::vector<pollfd> Fds;
  std::vector<size_t> Owner;
  // Owner maps each pollfd to its front end: if front end 0 appends two descriptors and front end
  // 1 appends one, Owner becomes {0, 0, 1}.
  for (size_t I = 0; I < FrontEnds_.size(); I++) {
    FrontEnds_[I]->Watch(Fds);
    Owner.resize(Fds.size(), I);
  }
  const int N = poll(Fds.data(), Fds.size(), TimeoutMs);
  if (N < 0) {
    // A signal interrupting the wait is not a failure, so Run goes on to re-check Stop; other
    // errors leave errno for Run's message.
    return errno == EINTR;
  }
  for (size_t I = 0; I < Fds.size() && N > 0; I++) {
    if (Fds[I].revents != 0) {
      FrontEnds_[Owner[I]]->Ready(Fds[I]);
    }
  }
  return true;
}

void BmcServer::Run(const volatile std::sig_atomic_t* Stop) {
  while (*Stop == 0) {
    // The 500 ms limit bounds how long a set Stop goes unnoticed when the server is idle.
    if (!Step(500)) {
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
  }
}

sockaddr_in LoopbackAddress(const std::string& HostPort) {
  const size_t Colon = HostPort.rfind(':');
  if (Colon == std::string::npos) {
    throw std::runtime_error("\"" + HostPort + "\" is not HOST:PORT");
  }
  const std::string Host = HostPort.substr(0, Colon);
  size_t Used = 0;
  unsigned long Port = 0;
  try {
    Port = std::stoul(HostPort.substr(Colon + 1), &Used);
  } catch (const std::exception&) {
    Used = 0;
  }
  if (Used == 0 || Used != HostPort.size() - Colon - 1 || Port > 65535) {
    throw std::runtime_error("\"" + HostPort + "\" has no valid port");
  }
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_port = htons(static_cast<uint16_t>(Port));
  if (inet_pton(AF_INET, Host.c_str(), &Address.sin_addr) != 1 ||
      (ntohl(Address.sin_addr.s_addr) >> 24) != 127) {
    throw std::runtime_error("\"" + Host + "\" is not a loopback address (127.x.x.x)");
  }
  return Address;
}

int ListenLoopback(const std::string& HostPort, uint16_t& BoundPort) {
  sockaddr_in Address = LoopbackAddress(HostPort);
  const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) {
    throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  }
  const int One = 1;
  // Lets a restarted process bind the same port while old connections linger in TIME_WAIT.
  setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof(One));
  if (bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0 || listen(Fd, 4) != 0) {
    const std::string Error = std::strerror(errno);
    close(Fd);
    throw std::runtime_error("cannot listen on " + HostPort + ": " + Error);
  }
  socklen_t Length = sizeof(Address);
  getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Length);
  BoundPort = ntohs(Address.sin_port);
  return Fd;
}

} // namespace sim
