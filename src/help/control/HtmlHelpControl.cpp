// The help control: a small library without any window toolkit, so that
// loading it at start-up costs next to nothing. Its window part, the viewer
// module beside it, is loaded when the first topic is to be shown.
#include "help/HtmlHelpApi.h"
#include "help/viewer/HelpViewerApi.h"
#include "platform/Utf16Text.h"

#include <dlfcn.h>
#include <string>
#include <sys/stat.h>

#define BRV_EXPORT extern "C" __attribute__((visibility("default")))

BRV_EXPORT HWND HtmlHelpA(HWND Caller, const char *File, UINT Command, DWORD Data);
BRV_EXPORT HWND HtmlHelpW(HWND Caller, const char16_t *File, UINT Command, DWORD Data);

namespace {

struct TViewer {
  TBrvHelpShow Show = nullptr;
  TBrvHelpCloseAll CloseAll = nullptr;
};

TViewer Viewer;

// The folder of this library, with a trailing "/".
std::string OwnFolder() {
  Dl_info Info{};
  if (dladdr(reinterpret_cast<void *>(&HtmlHelpA), &Info) == 0 || Info.dli_fname == nullptr)
    return {};
  std::string Path = Info.dli_fname;
  return Path.substr(0, Path.rfind('/') + 1);
}

// Loads the viewer once; it stays loaded for the life of the process (a
// window toolkit cannot be unloaded).
bool LoadViewer() {
  if (Viewer.Show != nullptr)
    return true;
  std::string Path = OwnFolder() + HelpViewerFileName;
  void *Module = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (Module == nullptr)
    return false;
  Viewer.Show = reinterpret_cast<TBrvHelpShow>(dlsym(Module, HelpViewerShowEntry));
  Viewer.CloseAll = reinterpret_cast<TBrvHelpCloseAll>(dlsym(Module, HelpViewerCloseAllEntry));
  if (Viewer.Show == nullptr || Viewer.CloseAll == nullptr) {
    Viewer = {};
    return false;
  }
  return true;
}

bool IsFile(const std::string &Path) {
  struct stat St {};
  return stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

} // namespace

HWND HtmlHelpA(HWND /*Caller: help windows have no parent*/, const char *File, UINT Command,
               DWORD Data) {
  switch (Command) {
  case HH_HELP_CONTEXT: {
    if (File == nullptr)
      return nullptr;
    std::string HelpFile = HelpFileOfPath(File);
    // A missing file costs no window toolkit.
    if (!IsFile(HelpFile) || !LoadViewer())
      return nullptr;
    return Viewer.Show(HelpFile.c_str(), Data);
  }
  case HH_CLOSE_ALL:
    if (Viewer.CloseAll != nullptr)
      Viewer.CloseAll();
    return nullptr;
  default:
    return nullptr;
  }
}

HWND HtmlHelpW(HWND Caller, const char16_t *File, UINT Command, DWORD Data) {
  if (File == nullptr)
    return HtmlHelpA(Caller, nullptr, Command, Data);
  return HtmlHelpA(Caller, Utf16ToUtf8(File).c_str(), Command, Data);
}
