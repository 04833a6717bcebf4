#include "support/LogFile.h"

#include <fstream>
#include <sstream>

namespace {

// Where the message of a line that begins an entry starts (after the level,
// the date and time and their separators); npos when the line begins no
// entry. The date and time hold single colons, never ":  ".
size_t MessageStart(const std::string &Text, size_t LineStart, size_t LineEnd) {
  if (LineEnd - LineStart < 4 || Text[LineStart] < '0' || Text[LineStart] > '4' ||
      Text.compare(LineStart + 1, 3, ":  ") != 0)
    return std::string::npos;
  const size_t Stamp = Text.find(":  ", LineStart + 4);
  if (Stamp == std::string::npos || Stamp >= LineEnd || Stamp == LineStart + 4)
    return std::string::npos;
  return Stamp + 3;
}

} // namespace

std::ostream &operator<<(std::ostream &Out, const TLogEntry &Entry) {
  return Out << Entry.Level << ": \"" << Entry.Message << "\"";
}

std::vector<TLogEntry> ReadLogEntries(const std::string &FileName) {
  std::ifstream File(FileName, std::ios::binary);
  std::ostringstream Content;
  Content << File.rdbuf();
  const std::string Text = Content.str();

  std::vector<TLogEntry> Entries;
  size_t LineStart = 0;
  while (LineStart < Text.size()) {
    size_t LineEnd = Text.find("\r\n", LineStart);
    if (LineEnd == std::string::npos)
      LineEnd = Text.size();
    const size_t Message = MessageStart(Text, LineStart, LineEnd);
    if (Message != std::string::npos || Entries.empty())
      Entries.push_back(
          {Message != std::string::npos ? Text[LineStart] - '0' : -1,
           Text.substr(Message != std::string::npos ? Message : LineStart,
                       LineEnd - (Message != std::string::npos ? Message : LineStart))});
    else
      Entries.back().Message += "\r\n" + Text.substr(LineStart, LineEnd - LineStart);
    LineStart = LineEnd + 2;
  }
  return Entries;
}
