#include "config/ConfigHelpLink.h"

#include "config/ConfigForm.h"

void CreateHookHelp(TBRVConfig &Window) {
  Window.HelpCalls = {};
}

void DestroyHookHelp() {}
