/*
 * Creates the window's help system and releases it again, and points the window's two help calls
 * at it. Topic requests use HookHelp only while it exists, so they stay valid after
 * DestroyHookHelp.
 */
#include "config/ConfigHelpLink.h"

#include "config/ConfigForm.h"
#include "help/HelpHook.h"
#include "platform/Paths.h"

#include <memory>

namespace {

// The window's help system, from its creation to its destruction.
std::unique_ptr<THookHelpSystem> HookHelp;

} // namespace

void CreateHookHelp(TBRVConfig &Window) {
  HookHelp = std::make_unique<THookHelpSystem>(ExePath() + "BRVServ.chm", "", 0);
  // The hook answers each help request itself through ApplicationHelpCommand and clears CallHelp.
  Window.HelpCalls.HelpHook = [](WORD Command, int32_t Data, bool &CallHelp) {
    CallHelp = false;
    return ApplicationHelpCommand(Command, Data);
  };
  Window.HelpCalls.HelpContext = [](int32_t ContextId) {
    // Once HookHelp is gone, a topic request only returns HH_RESULT_OK.
    return HookHelp ? HookHelp->HelpContext(ContextId) : HH_RESULT_OK;
  };
}

void DestroyHookHelp() {
  // The help system is freed before its windows are closed; after this, the HelpContext call no
  // longer reaches it.
  HookHelp.reset();
  CloseAllHelpWindows();
}
