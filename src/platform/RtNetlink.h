// Requests to the kernel's routing netlink (rtnetlink): link and address
// dumps, one link by its index, and sockets that join address groups.
// Sockets belong to the network namespace of the thread that opens them.
#pragma once

#include "platform/UniqueFd.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <span>

class TRtNetlink {
public:
  // Called for each answer message (RTM_NEWLINK, RTM_NEWADDR).
  using TOnMessage = std::function<void(const nlmsghdr &Message)>;

  // Opens a socket that joins the multicast Groups (RTMGRP_* bits; 0 for
  // requests only). False with errno set on failure.
  bool Open(uint32_t Groups = 0);
  int Fd() const { return FSocket.Get(); }

  // Dumps all objects of Type (RTM_GETLINK, RTM_GETADDR) of Family. A dump
  // that the kernel marks as changed while it was read is taken again, so
  // OnMessage sees the messages of one consistent dump only. False with errno
  // set on failure.
  bool Dump(uint16_t Type, uint8_t Family, const TOnMessage &OnMessage);

  // Asks for the one link with Index; False with errno ENODEV when there is
  // none.
  bool GetLink(int Index, const TOnMessage &OnMessage);

private:
  // Sends Request and hands the answer to OnMessage until the end of a dump
  // or the acknowledgement of a single request. Interrupted is set when the
  // kernel flagged the dump as inconsistent.
  bool Exchange(std::span<const uint8_t> Request, bool IsDump, const TOnMessage &OnMessage,
                bool &Interrupted);

  UniqueFd FSocket;
  uint32_t FSeq = 0;
};

// The attributes that follow a message's fixed part of HeaderSize bytes,
// indexed by type (types above MaxType are left out). Unused entries are null.
template <size_t MaxType> struct TRtAttrs {
  const rtattr *At[MaxType + 1] = {};
  TRtAttrs(const nlmsghdr &Message, size_t HeaderSize);
  TRtAttrs(const void *Data, size_t Length) { Parse(Data, Length); }
  const rtattr *operator[](size_t Type) const { return Type <= MaxType ? At[Type] : nullptr; }

private:
  void Parse(const void *Data, size_t Length);
};

template <size_t MaxType> TRtAttrs<MaxType>::TRtAttrs(const nlmsghdr &Message, size_t HeaderSize) {
  size_t Fixed = NLMSG_LENGTH(HeaderSize);
  if (Message.nlmsg_len < Fixed)
    return;
  const auto *Base = reinterpret_cast<const uint8_t *>(&Message);
  Parse(Base + NLMSG_ALIGN(Fixed),
        Message.nlmsg_len - std::min<size_t>(Message.nlmsg_len, NLMSG_ALIGN(Fixed)));
}

template <size_t MaxType> void TRtAttrs<MaxType>::Parse(const void *Data, size_t Length) {
  auto *Attr = static_cast<const rtattr *>(Data);
  unsigned int Left = static_cast<unsigned int>(Length);
  for (; RTA_OK(Attr, Left); Attr = RTA_NEXT(Attr, Left)) {
    unsigned short Type = Attr->rta_type & NLA_TYPE_MASK;
    if (Type <= MaxType)
      At[Type] = Attr;
  }
}

// The payload of an attribute and its length.
inline const void *RtaData(const rtattr *Attr) {
  return RTA_DATA(Attr);
}
inline size_t RtaLength(const rtattr *Attr) {
  return RTA_PAYLOAD(Attr);
}
