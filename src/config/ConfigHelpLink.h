// The configuration window's link to the help system: HookHelp, made when the
// window is created and freed when it is destroyed, with the window's help
// calls routed to it.
#pragma once

class TBRVConfig;

// Makes HookHelp for the help file "BRVServ.chm" beside the executable and
// points the window's HelpCalls at it.
void CreateHookHelp(TBRVConfig &Window);

// Frees HookHelp, then closes every help window.
void DestroyHookHelp();
