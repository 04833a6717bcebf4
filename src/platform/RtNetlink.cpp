/*
 * Sends requests to the kernel's routing netlink over one socket, which Exchange opens on first
 * use when Open has not been called. Dump and GetLink each build a fixed request: a header
 * followed by ifaddrmsg or ifinfomsg. Exchange stamps the request with the next FSeq value and
 * sends it to the kernel. It then reads datagrams and walks each one, passing messages with that
 * sequence to the callback until NLMSG_DONE, an acknowledgement or an error arrives. Dump keeps
 * copies of one round's messages and releases them only if none carried NLM_F_DUMP_INTR; otherwise
 * it asks again, up to five times.
 */
#include "platform/RtNetlink.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <vector>

namespace {

// One datagram must fit in this buffer; a larger one comes back with MSG_TRUNC, and Exchange then
// fails with EMSGSIZE.
constexpr size_t ReceiveBufferSize = 64 * 1024;
// After this many rounds that all carry NLM_F_DUMP_INTR, Dump gives up with EAGAIN.
constexpr int DumpAttempts = 5;

// A request of the fixed part Payload (ifinfomsg or ifaddrmsg).
template <typename TPayload> struct TRequest {
  nlmsghdr Header;
  TPayload Payload;
};

// Views the whole request, header and payload, as bytes; each caller sets nlmsg_len to sizeof
// Request, so the kernel reads exactly this struct.
template <typename TPayload> std::span<const uint8_t> Bytes(const TRequest<TPayload> &Request) {
  return {reinterpret_cast<const uint8_t *>(&Request), sizeof Request};
}

} // namespace

bool TRtNetlink::Open(uint32_t Groups) {
  UniqueFd Socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!Socket)
    return false;
  sockaddr_nl Local{};
  Local.nl_family = AF_NETLINK;
  // Groups of 0 joins no multicast group; nl_pid stays 0, so the kernel picks the port id.
  Local.nl_groups = Groups;
  if (::bind(Socket.Get(), reinterpret_cast<const sockaddr *>(&Local), sizeof Local) < 0)
    return false;
  // The kernel answers requests at once; the limit only guards against a
  // socket that never answers.
  timeval Limit{5, 0};
  // A receive that waits longer than this makes recvmsg fail without EINTR, so Exchange returns
  // false.
  setsockopt(Socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &Limit, sizeof Limit);
  // The socket is stored only after bind succeeded; on failure errno from socket or bind is left
  // for the caller.
  FSocket = std::move(Socket);
  return true;
}

bool TRtNetlink::Dump(uint16_t Type, uint8_t Family, const TOnMessage &OnMessage) {
  for (int Attempt = 0; Attempt < DumpAttempts; ++Attempt) {
    // The messages are kept until the dump has ended, so that a dump taken
    // again hands out no message twice.
    std::vector<std::vector<uint8_t>> Messages;
    // Copies nlmsg_len bytes of each message, because Exchange reuses its receive buffer for the
    // next datagram.
    auto Keep = [&](const nlmsghdr &Message) {
      const auto *Bytes = reinterpret_cast<const uint8_t *>(&Message);
      Messages.emplace_back(Bytes, Bytes + Message.nlmsg_len);
    };
    bool Interrupted = false;
    bool Ok;
    // RTM_GETADDR takes ifaddrmsg; every other Type, such as RTM_GETLINK, gets ifinfomsg.
    if (Type == RTM_GETADDR) {
      TRequest<ifaddrmsg> Request{};
      Request.Header.nlmsg_len = sizeof Request;
      Request.Header.nlmsg_type = Type;
      Request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
      Request.Payload.ifa_family = Family;
      Ok = Exchange(Bytes(Request), true, Keep, Interrupted);
    } else {
      TRequest<ifinfomsg> Request{};
      Request.Header.nlmsg_len = sizeof Request;
      Request.Header.nlmsg_type = Type;
      Request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
      Request.Payload.ifi_family = Family;
      Ok = Exchange(Bytes(Request), true, Keep, Interrupted);
    }
    // A failed exchange is not retried; errno from Exchange stands.
    if (!Ok)
      return false;
    // Interrupted is set if any message of this round carried NLM_F_DUMP_INTR; the kept copies are
    // then dropped and the next round sends a new request with a new sequence number.
    if (!Interrupted) {
      for (const auto &Message : Messages)
        OnMessage(*reinterpret_cast<const nlmsghdr *>(Message.data()));
      return true;
    }
  }
  // Reached only when every round was interrupted, for example five flagged dumps in a row.
  errno = EAGAIN;
  return false;
}

bool TRtNetlink::GetLink(int Index, const TOnMessage &OnMessage) {
  TRequest<ifinfomsg> Request{};
  Request.Header.nlmsg_len = sizeof Request;
  Request.Header.nlmsg_type = RTM_GETLINK;
  // NLM_F_ACK makes the kernel close the exchange with an nlmsgerr of 0 after the link message,
  // which Exchange takes as success for a request that is not a dump.
  Request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  Request.Payload.ifi_family = AF_UNSPEC;
  Request.Payload.ifi_index = Index;
  bool Interrupted = false;
  // Interrupted matters only for dumps and is ignored here.
  return Exchange(Bytes(Request), false, OnMessage, Interrupted);
}

bool TRtNetlink::Exchange(std::span<const uint8_t> Request, bool IsDump,
                          const TOnMessage &OnMessage, bool &Interrupted) {
  // Opens a socket with no groups if none exists yet.
  if (!FSocket && !Open())
    return false;
  // Works on a copy, so the sequence number can be written without changing the caller's bytes.
  std::vector<uint8_t> Sent(Request.begin(), Request.end());
  auto *Header = reinterpret_cast<nlmsghdr *>(Sent.data());
  // Pre-increment, so the first request carries 1 and each later one a new number.
  uint32_t Seq = ++FSeq;
  Header->nlmsg_seq = Seq;

  // nl_pid 0 addresses the kernel.
  sockaddr_nl Kernel{};
  Kernel.nl_family = AF_NETLINK;
  if (::sendto(FSocket.Get(), Sent.data(), Sent.size(), 0,
               reinterpret_cast<const sockaddr *>(&Kernel), sizeof Kernel) < 0)
    return false;

  std::vector<uint8_t> Buffer(ReceiveBufferSize);
  for (;;) {
    sockaddr_nl From{};
    iovec Io{Buffer.data(), Buffer.size()};
    msghdr Msg{};
    Msg.msg_name = &From;
    Msg.msg_namelen = sizeof From;
    Msg.msg_iov = &Io;
    Msg.msg_iovlen = 1;
    ssize_t Got = ::recvmsg(FSocket.Get(), &Msg, 0);
    if (Got < 0) {
      // Only EINTR is retried; a receive timeout or any other error ends the exchange with errno
      // set.
      if (errno == EINTR)
        continue;
      return false;
    }
    if (Msg.msg_flags & MSG_TRUNC) {
      errno = EMSGSIZE;
      return false;
    }
    // Datagrams from any port other than the kernel's (nl_pid 0) are skipped.
    if (From.nl_pid != 0)
      continue; // not from the kernel
    unsigned int Left = static_cast<unsigned int>(Got);
    for (auto *M = reinterpret_cast<const nlmsghdr *>(Buffer.data()); NLMSG_OK(M, Left);
         M = NLMSG_NEXT(M, Left)) {
      // Messages that answer an earlier request, such as late parts of an abandoned dump, are
      // skipped.
      if (M->nlmsg_seq != Seq)
        continue;
      // Checked before NLMSG_DONE, so a flag on the final message still counts.
      if (M->nlmsg_flags & NLM_F_DUMP_INTR)
        Interrupted = true;
      if (M->nlmsg_type == NLMSG_DONE)
        return true;
      if (M->nlmsg_type == NLMSG_ERROR) {
        // An error message too short to hold an nlmsgerr fails with EPROTO.
        if (M->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
          errno = EPROTO;
          return false;
        }
        const auto *Error = static_cast<const nlmsgerr *>(NLMSG_DATA(M));
        // An error value of 0 inside a dump is not an acknowledgement; it falls through and fails
        // with EPROTO.
        if (Error->error == 0 && !IsDump)
          return true; // the acknowledgement that ends a single request
        // The kernel sends a negated errno; for example -ENODEV for a missing link index becomes
        // errno ENODEV.
        errno = Error->error < 0 ? -Error->error : EPROTO;
        return false;
      }
      // Any other matching message, such as RTM_NEWLINK, goes to the callback; a dump spans
      // several datagrams, so the outer loop reads on.
      OnMessage(*M);
    }
  }
}
