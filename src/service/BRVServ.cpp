// BRVServ: every mode of Brisvane in one executable (service/Program.h).
#include "service/Program.h"

int main(int Argc, char **Argv) {
  return ProgramEntry(Argc, Argv);
}
