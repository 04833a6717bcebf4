// Reading a whole file: the one loop that the registry store, the window
// bus, the router definitions and the saved-page lookup share; and writes
// that fail, rather than end the process, at the file size limit.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

// Appends what is left to read from Fd to Data; a read that a signal
// interrupts is repeated. False with errno set on a read error (what was read
// before it stays in Data).
bool ReadToEnd(int Fd, std::string &Data);

// Data becomes the whole content of the file FileName. False with errno set
// when the file cannot be opened or read.
bool ReadWholeFile(const std::string &FileName, std::string &Data);

// Writes all of Data to Fd; a write that a signal interrupts is repeated.
// False with errno set when a write fails or writes nothing.
bool WriteAll(int Fd, std::string_view Data);

// How AppendWithoutWaiting went.
enum class TAppendResult {
  Written, // the whole of the data reached the file
  Lost,    // a pipe that has a reader was full: nothing (or part) went
  Failed,  // the file cannot be opened or written; errno says why
};

// Appends Data to the file FileName with one write under an exclusive lock
// (flock), creating the file for its owner only (0600) when it is missing,
// and never waits on the file: a FIFO that nothing reads fails (ENXIO)
// instead of waiting for a reader, and data that a full pipe cannot take at
// once is lost. A FIFO whose reader goes away fails with EPIPE, without
// SIGPIPE. Character devices (a terminal, /dev/null) are written as usual.
TAppendResult AppendWithoutWaiting(const std::string &FileName, std::string_view Data);

// A stream that someone reads (stderr at a terminal, a pipe to a log
// collector), written without letting a reader that stalled or went away
// hold the writer: a write waits for room at most Wait, and once such a wait
// ran out no write waits until one goes through again. A reader that has
// gone makes the write fail (EPIPE) without SIGPIPE. Writes of several
// threads do not interleave; each piece of PIPE_BUF bytes or less goes
// whole into a pipe.
class TStreamWriter {
public:
  TStreamWriter(int Fd, std::chrono::milliseconds Wait) : FFd(Fd), FWait(Wait) {}
  TStreamWriter(const TStreamWriter &) = delete;
  TStreamWriter &operator=(const TStreamWriter &) = delete;

  // False with errno set when Data did not go whole.
  bool Write(std::string_view Data);

private:
  int FFd;
  std::chrono::milliseconds FWait;
  std::mutex FLock;
  bool FStalled = false;
};

// Ignores SIGXFSZ for the whole process, so that a write past the file size
// limit (ulimit -f) fails with EFBIG and the save that made it reports that,
// instead of the signal ending the process half-way. Call it at the start of
// the program; processes it starts get the default action back.
void IgnoreFileSizeSignal();
