// BRVServ: every mode of Brisvane in one executable (service/Program.h).
#include "service/Program.h"

#include <clocale>

int main(int Argc, char **Argv) {
  // Dates and times in the log and the tokens follow the user's formats; the
  // other categories stay "C", so numbers parse and print the same everywhere.
  std::setlocale(LC_TIME, "");
  return ProgramEntry(Argc, Argv);
}
