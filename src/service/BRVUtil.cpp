#include "service/BRVUtil.h"

#include "platform/MessageBox.h"
#include "platform/Platform.h"
#include "platform/ServiceControl.h"
#include "platform/SysError.h"

#include <cstring>

namespace {

// Closes a manager or service handle when it goes.
class TScHandle {
public:
  explicit TScHandle(SC_HANDLE Handle) : FHandle(Handle) {}
  ~TScHandle() {
    if (FHandle != nullptr)
      CloseServiceHandle(FHandle);
  }
  TScHandle(const TScHandle &) = delete;
  TScHandle &operator=(const TScHandle &) = delete;
  SC_HANDLE Get() const { return FHandle; }
  explicit operator bool() const { return FHandle != nullptr; }

private:
  SC_HANDLE FHandle;
};

void ShowBox(const std::string &Text, bool Failure) {
  MessageBox(Text, "BRVServ", MB_OK, Failure ? TMessageKind::Error : TMessageKind::Information);
}

} // namespace

int32_t GetServiceStatus() {
  TScHandle Manager(OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!Manager)
    return -2;
  TScHandle Service(OpenService(Manager.Get(), ServiceName, SERVICE_QUERY_STATUS));
  if (!Service)
    return -1;
  SERVICE_STATUS Status;
  if (!QueryServiceStatus(Service.Get(), &Status))
    return -1;
  return static_cast<int32_t>(Status.dwCurrentState);
}

bool ControlTheService(DWORD Code, std::string &Msg) {
  Msg = "Unknown error occurred attempting to send a command to the service.";
  TScHandle Manager(OpenSCManager(nullptr, nullptr, GENERIC_READ));
  if (!Manager) {
    Msg = "Couldn't open the service control manager.";
    return false;
  }
  TScHandle Service(OpenService(Manager.Get(), ServiceName, SERVICE_ALL_ACCESS));
  if (!Service) {
    Msg = "Couldn't open the service. (" + FormatLastError() + ")";
    return false;
  }
  SERVICE_STATUS Status;
  bool Accepted = Code == CommandStart ? StartService(Service.Get(), 0, nullptr)
                                       : ControlService(Service.Get(), Code, &Status);
  if (Accepted)
    Msg = "Service control appeared to work.";
  else
    Msg = "Couldn't control the service. (" + FormatLastError() + ")";
  return Accepted;
}

BOOL PostToRunItWindow(HWND Window, LPARAM Code) {
  char Text[1000];
  GetWindowText(Window, Text, sizeof Text);
  if (std::strcmp(Text, RunItWindowText) == 0)
    PostMessage(Window, WM_RUNCOMMAND, 0, Code);
  return true;
}

void SendServiceCommand(DWORD Code, const std::string &Name, bool Silent) {
  if (Code != CommandStart)
    EnumWindows(PostToRunItWindow, static_cast<LPARAM>(Code));
  const std::string Sent = "\"" + Name + "\" command sent.";
  if (IsWinNT()) {
    if (GetServiceStatus() != -1) {
      std::string Msg;
      bool Accepted = ControlTheService(Code, Msg);
      if (!Silent)
        ShowBox(Accepted ? Sent : Msg, !Accepted);
    } else if (!Silent) {
      ShowBox("The service does not appear to be installed correctly.", true);
    }
  } else if (!Silent) {
    ShowBox(Sent, false);
  }
}
