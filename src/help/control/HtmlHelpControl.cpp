// The help control: a small library without any window toolkit, so that
// loading it at start-up costs next to nothing. Its window part, the viewer
// module beside it, is loaded when the first topic is to be shown.
#include "help/HtmlHelpApi.h"
#include "help/viewer/HelpViewerApi.h"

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

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8Of(const char16_t *Text) {
  std::string Result;
  for (; *Text != 0; ++Text) {
    char32_t C = *Text;
    if (C >= 0xD800 && C <= 0xDBFF && Text[1] >= 0xDC00 && Text[1] <= 0xDFFF) {
      C = 0x10000 + ((C - 0xD800) << 10) + (Text[1] - 0xDC00);
      ++Text;
    } else if (C >= 0xD800 && C <= 0xDFFF) {
      C = 0xFFFD;
    }
    if (C < 0x80) {
      Result += static_cast<char>(C);
    } else if (C < 0x800) {
      Result += static_cast<char>(0xC0 | C >> 6);
      Result += static_cast<char>(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
      Result += static_cast<char>(0xE0 | C >> 12);
      Result += static_cast<char>(0x80 | (C >> 6 & 0x3F));
      Result += static_cast<char>(0x80 | (C & 0x3F));
    } else {
      Result += static_cast<char>(0xF0 | C >> 18);
      Result += static_cast<char>(0x80 | (C >> 12 & 0x3F));
      Result += static_cast<char>(0x80 | (C >> 6 & 0x3F));
      Result += static_cast<char>(0x80 | (C & 0x3F));
    }
  }
  return Result;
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
  return HtmlHelpA(Caller, Utf8Of(File).c_str(), Command, Data);
}
