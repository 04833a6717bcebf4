// The event log: entries go as syslog datagrams to the local syslog socket
// (BRV_EVENTLOG_SOCKET, else /dev/log), facility daemon, the source name as
// ident. A full socket queue is waited for briefly and with a bound (a
// second at most, a quarter of one once a stop of the program is asked for): a
// reader that died or stalled costs one such wait, after which entries are
// lost at once until one gets through again. An entry that the socket
// refuses, or that finds no socket at all, is lost and the call returns
// False; the next entry that gets through says how many were lost before it,
// as " (<n> earlier entries were lost.)" after its message.
#pragma once

#include "platform/Handles.h"
#include "platform/WinTypes.h"

#include <memory>
#include <string>

// Registers the event source SourceName and returns its handle, or null with
// the last error set when no socket could be created. The socket path is read
// here and held by the source. A missing syslog socket is no failure here.
HANDLE RegisterEventSource(const std::string &SourceName);

// Writes one entry with Message as its text. Type: error 1, warning 2,
// information 4 and debug 256 become the syslog severities err, warning, info
// and debug; any other type is written as info. Category and EventID are
// accepted for the caller's sake; the text already is the whole entry (the
// message of every identifier is its one insertion string). False, with the
// last error set, when the entry did not reach the socket.
BOOL ReportEvent(HANDLE EventLog, WORD Type, WORD Category, DWORD EventID,
                 const std::string &Message);

// How many entries of the source were lost with none getting through since:
// the count that the next entry would carry. 0 for a null or foreign handle.
unsigned LostEventEntries(HANDLE EventLog);

// Releases a source from RegisterEventSource. A null or foreign handle: False, 6.
BOOL DeregisterEventSource(HANDLE EventLog);

// Holds a registered source and releases it when it goes.
struct TEventSourceRelease {
  void operator()(TKernelObject *Source) const { DeregisterEventSource(Source); }
};
using TEventSourceHandle = std::unique_ptr<TKernelObject, TEventSourceRelease>;
