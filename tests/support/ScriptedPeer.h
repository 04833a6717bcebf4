// TScriptedPeer: a TCP server on a free port of 127.0.0.1, run by a thread of
// the test, for the peers that no real server plays: one that trickles, one
// that never answers, one that answers with hostile bytes. It accepts one
// connection at a time and hands each to the test's script. Every wait of
// the script is bounded, and ends at once when the peer goes: the
// destructor ends them, closes the sockets and joins the thread. TStopPeer
// and TDigestChallenger below are such peers with their script built in.
#pragma once

#include "platform/UniqueFd.h"
#include "support/RawListener.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class TScriptedPeer {
public:
  class TConnection {
  public:
    // Sends Bytes as they are; false once the client has gone, the peer is
    // ending, or 20 s passed before the client took them all.
    bool Send(std::string_view Bytes);
    // The next line from the client, without its line end (LF or CR LF);
    // none when the client closed, the peer is ending, or nothing came
    // within Wait.
    std::optional<std::string> ReadLine(std::chrono::milliseconds Wait = std::chrono::seconds(10));
    // An HTTP request's head up to its empty line, then as many body bytes
    // as its Content-Length says, all as they came; none as for ReadLine.
    std::optional<std::string>
    ReadRequest(std::chrono::milliseconds Wait = std::chrono::seconds(10));
    // Waits Time; false when the peer is ending.
    bool Pause(std::chrono::milliseconds Time);
    // Waits until the client closes the connection, at most Wait; false
    // when it did not.
    bool WaitForClose(std::chrono::milliseconds Wait = std::chrono::seconds(20));

  private:
    friend class TScriptedPeer;
    TConnection(int Fd, int StopFd) : FFd(Fd), FStopFd(StopFd) {}
    // Reads more bytes into FBuffer; false on close, stop or time-out.
    bool Fill(std::chrono::steady_clock::time_point Deadline);

    int FFd;
    int FStopFd;
    std::string FBuffer;
  };
  using TScript = std::function<void(TConnection &)>;

  explicit TScriptedPeer(TScript Script);
  ~TScriptedPeer();
  TScriptedPeer(const TScriptedPeer &) = delete;
  TScriptedPeer &operator=(const TScriptedPeer &) = delete;

  uint16_t Port() const { return FListener.Port(); }
  // "http://127.0.0.1:<port>" + Path.
  std::string Url(std::string_view Path) const;
  // Connections accepted so far.
  int Connections() const { return FConnections; }

private:
  void Serve();

  TScript FScript;
  TRawListener FListener{8};
  UniqueFd FStop; // eventfd: readable once the peer is ending
  std::atomic<int> FConnections{0};
  std::thread FThread;
};

// A peer that stops the program under test: at each connection it first
// asks for the stop (RequestStop()), as a stop that comes while an action or
// a lookup talks to its peer; then it reads the request up to its blank line
// and sends Reply. With no Reply it closes at once.
class TStopPeer : public TScriptedPeer {
public:
  explicit TStopPeer(std::string Reply = {});
  // Whether a client came, and so the stop was asked for.
  bool Stopped() const { return Connections() > 0; }
};

// A web server that answers every request with a digest challenge (401)
// and records the head of each request: what a client sends before it has
// the server's nonce.
class TDigestChallenger {
public:
  TDigestChallenger();
  std::string Url(std::string_view Path) const { return FPeer.Url(Path); }
  int Connections() const { return FPeer.Connections(); }
  // The heads of the requests so far, oldest first, each without its blank
  // line.
  std::vector<std::string> Heads() const;

private:
  mutable std::mutex FMutex;
  std::vector<std::string> FHeads;
  TScriptedPeer FPeer; // last: its thread ends before the rest goes
};

// Runs Action on a thread of its own after Delay, and joins it when the
// object goes.
class TDelayed {
public:
  TDelayed(std::chrono::milliseconds Delay, std::function<void()> Action);
  ~TDelayed();
  TDelayed(const TDelayed &) = delete;
  TDelayed &operator=(const TDelayed &) = delete;

private:
  std::thread FThread;
};
