/*
 * One thread accepts a single client and hands it to Serve. Every wait of that thread polls,
 * beside its socket, the read end of a pipe. The destructor writes one byte into the pipe, which
 * ends the current wait and every later one, and then joins the thread. Send, ReadLine, Pause and
 * WaitForClose all build on that wait.
 */
#include "support/HostileServer.h"

#include "platform/StopRequest.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

namespace {

// How long the server's thread waits for anything of the client.
constexpr int ClientWaitMs = 10000;

} // namespace

THostileServer::THostileServer(TServe Serve) {
  int Pipe[2];
  if (pipe2(Pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("no pipe");
  FEndRead.Reset(Pipe[0]);
  FEndWrite.Reset(Pipe[1]);
  FThread = std::thread([this, Serve = std::move(Serve)] {
    // No client within 10 s, or the end of the test, ends the thread without serving.
    if (!WaitFor(FListener.Fd(), POLLIN, ClientWaitMs))
      return;
    UniqueFd Client(accept4(FListener.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (Client)
      Serve(*this, Client.Get());
  });
}

THostileServer::~THostileServer() {
  // The byte is never read, so the pipe stays readable and every later wait also ends at once.
  [[maybe_unused]] ssize_t Written = write(FEndWrite.Get(), "x", 1);
  FThread.join();
}

bool THostileServer::WaitFor(int Fd, short Events, int Milliseconds) {
  pollfd Polls[2] = {{Fd, Events, 0}, {FEndRead.Get(), POLLIN, 0}};
  int Ready;
  do
    Ready = poll(Polls, 2, Milliseconds);
  while (Ready < 0 && errno == EINTR);
  // Only events on Fd with a quiet pipe count. Error or hangup bits on Fd count too, so the
  // following send or recv reports them.
  return Ready > 0 && Polls[1].revents == 0 && Polls[0].revents != 0;
}

bool THostileServer::Send(int Client, std::string_view Text) {
  while (!Text.empty()) {
    if (!WaitFor(Client, POLLOUT, ClientWaitMs))
      return false;
    // MSG_NOSIGNAL turns a closed client into an error instead of SIGPIPE; partial sends trim
    // Text, EAGAIN and EINTR loop back to the poll.
    const ssize_t Sent = send(Client, Text.data(), Text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (Sent < 0 && errno != EAGAIN && errno != EINTR)
      return false;
    if (Sent > 0)
      Text.remove_prefix(static_cast<size_t>(Sent));
  }
  return true;
}

bool THostileServer::ReadLine(int Client, std::string &Line) {
  Line.clear();
  for (;;) {
    if (!WaitFor(Client, POLLIN, ClientWaitMs))
      return false;
    char Byte;
    // One byte at a time so nothing past the LF is taken; the LF is dropped, a CR before it stays.
    if (recv(Client, &Byte, 1, 0) != 1)
      return false;
    if (Byte == '\n')
      return true;
    Line.push_back(Byte);
  }
}

bool THostileServer::Pause(int Milliseconds) {
  pollfd Poll{FEndRead.Get(), POLLIN, 0};
  // Zero means the whole time passed with no end byte.
  return poll(&Poll, 1, Milliseconds) == 0;
}

void THostileServer::WaitForClose(int Client) {
  char Chunk[256];
  // Discards data until EOF, an error, 10 s of silence or the test's end.
  while (WaitFor(Client, POLLIN, ClientWaitMs) && recv(Client, Chunk, sizeof Chunk, 0) > 0) {
  }
}
