#include "support/ProcessStat.h"

#include <fstream>
#include <iterator>
#include <sstream>

std::vector<std::string> ProcessStatFields(pid_t Pid) {
  // A process reaped while its file is read ends the read (ESRCH); the
  // iterator then just stops.
  std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
  const std::string Text((std::istreambuf_iterator<char>(Stat)), std::istreambuf_iterator<char>());
  const size_t Close = Text.rfind(')');
  std::vector<std::string> Fields;
  if (Close == std::string::npos)
    return Fields;
  std::istringstream Rest(Text.substr(Close + 1));
  for (std::string Field; Rest >> Field;)
    Fields.push_back(Field);
  return Fields;
}
