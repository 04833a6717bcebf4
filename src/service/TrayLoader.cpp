/*
 * Loads the tray-icon shared library at run time and hands back its table of operations, or null
 * with Reason filled in; Reason is written only on failure. LoadTrayModule first turns away the
 * offscreen platform and a session with no display variable, then hands over to LoadGuiModule,
 * which checks the exported entry and the interface version. UseModuleMessageBox points the
 * process's message boxes at a loaded module, or clears that hook when given null.
 */
#include "service/TrayLoader.h"

#include "platform/MessageBox.h"
#include "platform/Paths.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {

// True only for a variable that exists and is not empty, so DISPLAY set to "" counts as no
// display.
bool Set(const char *Name) {
  const char *Value = std::getenv(Name);
  return Value != nullptr && *Value != '\0';
}

bool Offscreen() {
  // Compared without regard to case, so "Offscreen" or "OFFSCREEN" also turns the icon off.
  const char *Platform = std::getenv("QT_QPA_PLATFORM");
  return Platform != nullptr && strcasecmp(Platform, "offscreen") == 0;
}

} // namespace

std::string TrayModulePath() {
  return ExePath() + BRV_TRAY_MODULE_FILE;
}

const BrvTrayModule *LoadTrayModule(std::string &Reason) {
  if (Offscreen()) {
    Reason = "the offscreen platform has no system tray";
    return nullptr;
  }
  if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
    Reason = "no display";
    return nullptr;
  }
  return LoadGuiModule(Reason);
}

const BrvTrayModule *LoadGuiModule(std::string &Reason) {
  const std::string Path = TrayModulePath();
  // Never unloaded: a toolkit does not take well to leaving the process early.
  void *Library = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Library == nullptr) {
    const char *Error = dlerror();
    Reason =
        "\"" + Path + "\" was not loaded (" + (Error != nullptr ? Error : "unknown error") + ")";
    return nullptr;
  }
  // A missing symbol and an entry that returns null give the same Reason.
  auto Entry = reinterpret_cast<BrvTrayModuleEntry>(dlsym(Library, BRV_TRAY_MODULE_ENTRY));
  const BrvTrayModule *Module = Entry != nullptr ? Entry() : nullptr;
  if (Module == nullptr) {
    Reason = "\"" + Path + "\" has no " BRV_TRAY_MODULE_ENTRY;
    return nullptr;
  }
  // Checked before any other member is used, since a module built for another version may lay its
  // table out differently.
  if (Module->Version != BRV_TRAY_INTERFACE_VERSION) {
    Reason = "\"" + Path + "\" is of interface version " + std::to_string(Module->Version) +
             ", not " + std::to_string(BRV_TRAY_INTERFACE_VERSION);
    return nullptr;
  }
  return Module;
}

void UseModuleMessageBox(const BrvTrayModule *Module) {
  if (Module == nullptr) {
    SetMessageBoxHook(nullptr);
    return;
  }
  // The hook keeps the table pointer itself, which the entry's table stays valid for the life of
  // the process.
  SetMessageBoxHook([Module](const std::string &Text, const std::string &Caption, UINT Flags) {
    return Module->MessageBox(Text.c_str(), Caption.c_str(), Flags);
  });
}
