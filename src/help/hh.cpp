/*
 * Keeps the help control library loaded between start-up and exit. A counted InitHelpControl loads
 * it once, by its bare name or else by the path from the class entry or the system folder, and
 * binds the three entry-point globals with dlsym. The matching last DoneHelpControl closes it and
 * sets them to null again. HelpControlPath reports the file actually mapped and otherwise falls
 * back to the loader's own search.
 */
#include "help/hh.h"

#include "platform/Paths.h"
#include "platform/Registry.h"

#include <array>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <sys/stat.h>

void *HelpControlModule = nullptr;
bool LoadHelpControlAtStart = true;
THtmlHelpA HtmlHelpA = nullptr;
THtmlHelpW HtmlHelpW = nullptr;
THtmlHelpA HtmlHelp = nullptr;

namespace {

// Counts InitHelpControl calls not yet matched by DoneHelpControl; only the first call loads and
// only the last one unloads.
int StartUpCount = 0;

bool FileExists(const std::string &Path) {
  struct stat St {};
  return !Path.empty() && stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

// Looks Name up in the loaded library; the result is null when the library exports no such symbol.
template <typename TEntry> TEntry Entry(const char *Name) {
  return reinterpret_cast<TEntry>(dlsym(HelpControlModule, Name));
}

// A folder query with a buffer of 261 characters, one trailing "/" removed.
std::string FolderOf(UINT (*Query)(char *, UINT)) {
  std::array<char, 261> Buffer{};
  // A result of 261 or more is taken as a failure and gives an empty folder instead of a cut-off
  // one.
  if (Query(Buffer.data(), Buffer.size()) >= Buffer.size())
    Buffer[0] = '\0';
  std::string Folder(Buffer.data());
  if (!Folder.empty() && Folder.back() == '/')
    Folder.pop_back();
  return Folder;
}

} // namespace

void LoadHelpControl() {
  if (HelpControlModule != nullptr)
    return;
  HelpControlModule = dlopen(HelpControlFileName, RTLD_NOW | RTLD_LOCAL);
  if (HelpControlModule == nullptr) {
    // The fallback path is tried only when a file is there, because FindHelpControlPath may name a
    // system-folder file that does not exist.
    std::string Path = FindHelpControlPath();
    if (FileExists(Path))
      HelpControlModule = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (HelpControlModule != nullptr) {
    HtmlHelpA = Entry<THtmlHelpA>("HtmlHelpA");
    HtmlHelpW = Entry<THtmlHelpW>("HtmlHelpW");
    HtmlHelp = Entry<THtmlHelpA>("HtmlHelpA");
  }
}

void UnloadHelpControl() {
  if (HelpControlModule == nullptr)
    return;
  dlclose(HelpControlModule);
  // The pointers are cleared so that no call goes into the closed library.
  HtmlHelpA = nullptr;
  HtmlHelpW = nullptr;
  HtmlHelp = nullptr;
  HelpControlModule = nullptr;
}

std::string HelpControlPath() {
  struct link_map *Map = nullptr;
  // Takes the name the dynamic linker recorded for the loaded object; an empty name falls back to
  // the search.
  if (HelpControlModule != nullptr && dlinfo(HelpControlModule, RTLD_DI_LINKMAP, &Map) == 0 &&
      Map != nullptr && Map->l_name != nullptr && Map->l_name[0] != '\0')
    return Map->l_name;
  return FindHelpControlPath();
}

std::string FindHelpControlPath() {
  std::string Path;
  {
    TRegistry Registry(KEY_READ);
    Registry.SetRootKey(HKEY_CLASSES_ROOT);
    if (Registry.OpenKeyReadOnly(HelpControlClassKey)) {
      try {
        Path = Registry.ReadString("");
      } catch (const ERegistryException &) {
        Path.clear(); // a default value that is no text names no file
      }
      Registry.CloseKey();
      ExpandSystemRoot(Path);
      if (!FileExists(Path))
        Path.clear();
    }
  }
  if (Path.empty())
    Path = HHGetSystemDir() + "/" + HelpControlFileName;
  return Path;
}

void ExpandSystemRoot(std::string &Path) {
  // Twelve characters is the length of "%SystemRoot%" itself. For example, "%systemroot%/x.so"
  // becomes the Windows folder followed by "/x.so".
  if (Path.size() >= 12 && Path[0] == '%' && strncasecmp(Path.c_str() + 1, "SystemRoot", 10) == 0 &&
      Path[11] == '%')
    Path = HHGetWindowsDir() + Path.substr(12);
}

std::string HHGetSystemDir() {
  return FolderOf(GetSystemDirectory);
}

std::string HHGetWindowsDir() {
  return FolderOf(GetWindowsDirectory);
}

void InitHelpControl() {
  if (StartUpCount++ != 0)
    return;
  if (LoadHelpControlAtStart)
    LoadHelpControl();
}

void DoneHelpControl() {
  // A Done without a matching Init leaves the counter at 0 instead of taking it below zero.
  if (StartUpCount == 0 || --StartUpCount != 0)
    return;
  UnloadHelpControl();
}
