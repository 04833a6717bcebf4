// Reading the log file that LogIt writes: one entry per line
// "<level>:  <date and time>:  <message>" ended by CR LF; a message that
// holds line breaks runs on over the following lines.
#pragma once

#include <ostream>
#include <string>
#include <vector>

struct TLogEntry {
  int Level = -1;
  std::string Message;

  bool operator==(const TLogEntry &) const = default;
};

std::ostream &operator<<(std::ostream &Out, const TLogEntry &Entry);

// The entries of the file, oldest first; none when it does not exist. A line
// that does not begin like an entry belongs to the message before it.
std::vector<TLogEntry> ReadLogEntries(const std::string &FileName);
