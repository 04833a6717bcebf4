#include "service/BRVUtil.h"

#include "platform/MessageBox.h"
#include "platform/Platform.h"
#include "platform/ServiceControl.h"
#include "platform/SysError.h"
#include "settings/RegUnit.h"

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

// Posts the command to Window when it is a tray window; whether it took it.
bool PostRunCommand(HWND Window, DWORD Code) {
  char Text[1000];
  GetWindowText(Window, Text, sizeof Text);
  return std::strcmp(Text, RunItWindowText) == 0 &&
         PostMessage(Window, WM_RUNCOMMAND, 0, static_cast<LPARAM>(Code));
}

// The command and how many tray windows took it, for the enumeration.
struct TPosting {
  DWORD Code;
  int Reached = 0;
};

BOOL PostAndCount(HWND Window, LPARAM Param) {
  auto *Posting = reinterpret_cast<TPosting *>(Param);
  if (PostRunCommand(Window, Posting->Code))
    ++Posting->Reached;
  return true;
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
  if (Accepted) {
    Msg = "Service control appeared to work.";
  } else {
    Msg = "Couldn't control the service. (" + FormatLastError() + ")";
    if (const std::string Reason = LastErrorReason(); !Reason.empty())
      Msg += " " + Reason;
  }
  return Accepted;
}

BOOL PostToRunItWindow(HWND Window, LPARAM Code) {
  PostRunCommand(Window, static_cast<DWORD>(Code));
  return true;
}

TCommandDelivery SendServiceCommand(DWORD Code, const std::string &Name, bool Silent) {
  TCommandDelivery Delivery;
  if (Code != CommandStart) {
    TPosting Posting{Code};
    EnumWindows(PostAndCount, reinterpret_cast<LPARAM>(&Posting));
    Delivery.RunIt = Posting.Reached > 0;
  }
  // The box's text, and on the NT family a line after it when a running
  // /runit took the command: the command worked, whatever the service path
  // says.
  auto Show = [&Delivery, Silent](const std::string &Text, bool Failure) {
    if (Silent)
      return;
    if (Delivery.RunIt && IsWinNT())
      ShowBox(Text + "\nThe running \"/runit\" received the command.", false);
    else
      ShowBox(Text, Failure);
  };
  const std::string Sent = "\"" + Name + "\" command sent.";
  if (!IsWinNT()) {
    Delivery.Service = true;
    Show(Sent, false);
    return Delivery;
  }
  if (GetServiceStatus() != -1) {
    std::string Msg;
    Delivery.Service = ControlTheService(Code, Msg);
    Show(Delivery.Service ? Sent : Msg, !Delivery.Service);
    return Delivery;
  }
  // A registry file that cannot be read or does not parse hides the
  // service: say why.
  const std::string Error = Silent ? std::string() : RegistryFileError();
  Show(Error.empty() ? "The service does not appear to be installed correctly." : Error, true);
  return Delivery;
}
