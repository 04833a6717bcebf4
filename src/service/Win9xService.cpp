/*
 * Sets up the hidden service of Windows 9x: it adds or removes the executable's path under the
 * RunServices key of HKEY_LOCAL_MACHINE, and registers the running process through a
 * RegisterServiceProcess call that is looked up at run time. Registry exceptions become a false
 * result.
 */
#include "service/Win9xService.h"

#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/ServiceProcess.h"
#include "settings/RegUnit.h"

#include <unistd.h>

namespace {

// Opens the start-up key, creating it when missing.
bool OpenRunServices(TRegistry &Reg) {
  Reg.SetRootKey(HKEY_LOCAL_MACHINE);
  return Reg.OpenKey(RunServicesKey, true);
}

} // namespace

bool AddRunServicesEntry() {
  TRegistry Reg(KEY_ALL_ACCESS);
  try {
    if (!OpenRunServices(Reg))
      return false;
    Reg.WriteString(RunServicesValue, ExeFileName());
  } catch (const ERegistryException &) {
    return false;
  }
  return true;
}

bool RemoveRunServicesEntry() {
  TRegistry Reg(KEY_ALL_ACCESS);
  // The key is opened with create, so deleting can leave behind an empty key that did not exist
  // before.
  try {
    if (!OpenRunServices(Reg))
      return false;
    return Reg.DeleteValue(RunServicesValue);
  } catch (const ERegistryException &) {
    return false;
  }
}

bool Win9xService(bool Register) {
  bool Outcome = false;
  // When the call cannot be found, Outcome stays false and the failure is still logged; otherwise
  // only a return of 1 counts as success.
  if (TRegisterServiceProcess Call = FindRegisterServiceProcess())
    Outcome = Call(static_cast<DWORD>(getpid()),
                   Register ? RSP_SIMPLE_SERVICE : RSP_UNREGISTER_SERVICE) == 1;
  LogIt(Outcome ? "Win9xService succeeded." : "Win9xService failed.", EVENTLOG_INFORMATION_TYPE);
  return Outcome;
}

bool RegisterWin9xService() {
  return Win9xService(true);
}
