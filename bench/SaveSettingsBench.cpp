// Times SaveSettings of every setting against the registry file that
// BRV_REGISTRY names: prints the median in microseconds over the number of
// runs given (default 20) and the number of values in the settings key. Each
// run changes one setting first, as a save from the configuration window does.
#include "platform/Registry.h"
#include "settings/RegUnit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int Argc, char **Argv) {
  const int Runs = Argc > 1 ? std::max(1, std::atoi(Argv[1])) : 20;
  const char *Args[] = {"SaveSettingsBench"};
  InitSettings(1, Args);
  SaveSettings(); // creates the keys, so that every timed run replaces them
  std::vector<double> Micros;
  for (int I = 0; I < Runs; ++I) {
    // One setting differs each time, so that every save writes the file.
    Mail_SubjField = "Address change " + std::to_string(I);
    auto Start = std::chrono::steady_clock::now();
    SaveSettings();
    Micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - Start)
            .count());
  }
  std::sort(Micros.begin(), Micros.end());
  TRegistry Reg(KEY_READ);
  std::vector<std::string> Names;
  if (Reg.OpenKeyReadOnly(SettingsKey))
    Reg.GetValueNames(Names);
  std::printf("%.1f %zu\n", Micros[Micros.size() / 2], Names.size());
  return 0;
}
