/*
 * Runs the configuration mode. It starts the GUI, sends message boxes to Qt dialogs, builds the
 * service module, its scope, the window and the DynDNS dialog, and then runs the window modally.
 * Any std::exception ends in an error box and exit code 1. The hook is cleared and the GUI is
 * stopped on both paths.
 */
#include "config/ConfigModule.h"

#include "config/ConfigForm.h"
#include "config/DynDNS.h"
#include "gui/QtMessageBox.h"
#include "help/viewer/GuiApp.h"
#include "platform/MessageBox.h"
#include "service/ServiceForm.h"

#include <QPushButton>

#include <cstdio>
#include <exception>

int RunConfigWindow(int AllowTestFromFile) {
  if (!GuiApp::Start()) {
    std::fprintf(stderr, "BRVServ: no display to show the configuration window on.\n");
    return 1;
  }
  SetMessageBoxHook(ShowQtMessageBox);
  int Result = 0;
  try {
    TBRVService Module;
    // The locals are destroyed in reverse order: the window first, then the scope, then the
    // module.
    TServiceModuleScope ModuleScope(Module);
    TBRVConfig Window;
    if (AllowTestFromFile != 0)
      Window.btnTestFile->show();
    CreateDynDNSDlg(&Window);
    Window.show();
    Window.exec();
  } catch (const std::exception &Error) {
    // The hook is still set here, so the error appears as a Qt box.
    MessageBox(Error.what(), "BRVServ", MB_OK | MB_ICONERROR);
    Result = 1;
  }
  SetMessageBoxHook(nullptr);
  GuiApp::Stop();
  return Result;
}
