#include "config/ConfigModule.h"

#include "config/ConfigForm.h"
#include "config/DynDNS.h"
#include "gui/GuiApp.h"
#include "gui/QtMessageBox.h"
#include "platform/MessageBox.h"
#include "service/Program.h"
#include "service/ServiceForm.h"

#include <QPushButton>

#include <cstdio>
#include <exception>

int RunConfigWindow(int Argc, const char *const *Argv, int ShowDefaults, int StartOnExit,
                    int AllowTestFromFile) {
  (void)ShowDefaults; // the settings' start-up reads the switch itself
  if (!GuiApp::Start()) {
    std::fprintf(stderr, "BRVServ: no display to show the configuration window on.\n");
    return 1;
  }
  SetMessageBoxHook(ShowQtMessageBox);
  int Result = 0;
  try {
    SetCommandLine(Argc, Argv);
    StartUp(Argc, Argv);
    StartServiceOnExit = StartOnExit != 0;
    TBRVService Module;
    BRVService = &Module;
    {
      TBRVConfig Window;
      if (AllowTestFromFile != 0)
        Window.btnTestFile->show();
      CreateDynDNSDlg(&Window);
      Window.show();
      Window.exec();
    }
    BRVService = nullptr;
  } catch (const std::exception &Error) {
    BRVService = nullptr;
    MessageBox(Error.what(), "BRVServ", MB_OK | MB_ICONERROR);
    Result = 1;
  }
  SetMessageBoxHook(nullptr);
  GuiApp::Stop();
  return Result;
}
