#include "support/ProcessStat.h"

#include "support/PeerProcess.h"

#include <sstream>

std::vector<std::string> ProcessStatFields(pid_t Pid) {
  // A process reaped while its file is read fails the read (ESRCH), which
  // a stream iterator raises: ReadWholeFile gives what it got instead.
  const std::string Text = ReadWholeFile("/proc/" + std::to_string(Pid) + "/stat");
  const size_t Close = Text.rfind(')');
  std::vector<std::string> Fields;
  if (Close == std::string::npos)
    return Fields;
  std::istringstream Rest(Text.substr(Close + 1));
  for (std::string Field; Rest >> Field;)
    Fields.push_back(Field);
  return Fields;
}
