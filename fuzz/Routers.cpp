// The router definitions file: any file either adds definitions that meet the
// reader's rules or fails with the reader's one message form; the list stays
// free of repeated UIDs and descriptions and sorts.
#include "FuzzSupport.h"

#include "settings/Routers.h"

#include <set>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static Fuzz::TScratchFile File;
  const std::string &Path =
      File.Write(std::string_view(reinterpret_cast<const char *>(Data), Size));
  TRouterDefs Defs;
  // One definition already there, as the built-in ones are at start-up.
  Defs.AddBuiltIn(0, "None", "None", "", "", "", false, "", "", "");
  try {
    Defs.LoadFromFile(Path);
  } catch (const std::runtime_error &E) {
    Fuzz::Check(std::string_view(E.what()).starts_with("Reading routers from file failed:  "),
                "the reader's error has its prefix", E.what());
  }
  Defs.Sort();
  std::set<int32_t> UIDs;
  for (int32_t I = 0; I < Defs.Count(); ++I) {
    const TRouterDef *Def = Defs.GetRouter(I);
    Fuzz::Check(UIDs.insert(Def->UID).second, "a UID is taken twice");
    Fuzz::Check(Defs.FindByDescription(Def->Description) == Def, "a description is taken twice",
                Def->Description);
    if (Def->UID == 0)
      continue;
    Fuzz::Check(Def->UID > 100, "a definition from the file has a UID of 100 or less");
    Fuzz::Check(!Def->PrecedingString.empty() && !Def->FollowingString.empty(),
                "a definition from the file lacks an expression");
    if (I > 0)
      Fuzz::Check(CompareRouters(Defs.GetRouter(I - 1), Def) <= 0, "the list is out of order");
  }
  return 0;
}
