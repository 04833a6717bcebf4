/*
 * Handles the service's events and its event-log registration. Install writes the event-source key
 * under HKEY_LOCAL_MACHINE and sets the service description; uninstall logs first, then deletes
 * the key. Start creates the monitor thread before reporting running, and stop ends it before
 * reporting stopped. Pause, continue and the custom controls forward to the thread when one
 * exists, and the control handler only passes codes to the framework's queue.
 */
#include "service/ServiceEvents.h"

#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/ServiceControl.h"
#include "service/BRVUtil.h"
#include "service/ServiceApp.h"
#include "service/ServiceForm.h"
#include "service/ThreadUnit.h"
#include "settings/RegUnit.h"

#include <fmt/format.h>

std::string EventSourceKey(const std::string &ServiceName) {
  return "\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + ServiceName;
}

void AddEventSource(const std::string &ServiceName) {
  TRegistry Reg(KEY_ALL_ACCESS);
  Reg.SetRootKey(HKEY_LOCAL_MACHINE);
  // Not tested: a key that cannot be opened makes the writes raise.
  Reg.OpenKey(EventSourceKey(ServiceName), true);
  Reg.WriteString("EventMessageFile", ExeFileName());
  Reg.WriteInteger("TypesSupported", 7);
}

void RemoveEventSource(const std::string &ServiceName) {
  TRegistry Reg(KEY_ALL_ACCESS);
  Reg.SetRootKey(HKEY_LOCAL_MACHINE);
  Reg.DeleteKey(EventSourceKey(ServiceName));
}

void ServiceController(DWORD CtrlCode) {
  ServiceControlEntry(CtrlCode);
}

namespace {

// Gives the installed service its description; left without one when the
// manager or the service cannot be opened.
void SetDescription() {
  // GENERIC_READ is enough on the manager; the change right is asked for on the service itself.
  SC_HANDLE Manager = OpenSCManager(nullptr, nullptr, GENERIC_READ);
  if (Manager == nullptr)
    return;
  if (SC_HANDLE Service = OpenService(Manager, ServiceName, SERVICE_CHANGE_CONFIG)) {
    SERVICE_DESCRIPTION Description{ServiceDescription};
    // The outcome is not checked: the install still succeeds without a description.
    ChangeServiceConfig2(Service, SERVICE_CONFIG_DESCRIPTION, &Description);
    CloseServiceHandle(Service);
  }
  CloseServiceHandle(Manager);
}

} // namespace

void TBRVService::ServiceStart() {
  LogIt("ServiceStart", DebugEventType);
  // If making the thread raises, SERVICE_RUNNING is never reported; ServiceMain logs the error and
  // reports stopped.
  MonitorThread = std::make_unique<TBRVThread>(false);
  ReportServiceStatus(SERVICE_RUNNING);
  LogIt("\"Brisvane\" started.", EVENTLOG_INFORMATION_TYPE);
}

void TBRVService::ServiceStop() {
  LogIt("ServiceStop", DebugEventType);
  EndMonitorThread(TCheckInProgress::Stop); // the check in progress ends at once
  ReportServiceStatus(SERVICE_STOPPED);
  LogIt("\"Brisvane\" stopped.", EVENTLOG_INFORMATION_TYPE);
}

void TBRVService::ServicePause() {
  LogIt("ServicePause", DebugEventType);
  if (MonitorThread != nullptr)
    MonitorThread->Pause();
  // The paused state is reported even when there is no thread to pause.
  ReportServiceStatus(SERVICE_PAUSED);
  LogIt("\"Brisvane\" paused.", EVENTLOG_INFORMATION_TYPE);
}

void TBRVService::ServiceContinue() {
  LogIt("ServiceContinue", DebugEventType);
  if (MonitorThread != nullptr)
    MonitorThread->Resume();
  ReportServiceStatus(SERVICE_RUNNING);
  LogIt("\"Brisvane\" resumed.", EVENTLOG_INFORMATION_TYPE);
}

void TBRVService::ServiceAfterInstall() {
  AddEventSource(ServiceName);
  SetDescription();
  LogIt("\"Brisvane\" installed.", EVENTLOG_INFORMATION_TYPE);
}

void TBRVService::ServiceAfterUninstall() {
  // The entry is written while its source key still exists; the key goes only after it.
  LogIt("\"Brisvane\" uninstalled.", EVENTLOG_INFORMATION_TYPE);
  RemoveEventSource(ServiceName);
}

bool TBRVService::DoCustomControl(DWORD CtrlCode) {
  LogIt(fmt::format("DoCustomControl {}", CtrlCode), DebugEventType);
  if (MonitorThread != nullptr) {
    if (CtrlCode == CommandReset)
      MonitorThread->Reset();
    else if (CtrlCode == CommandRecheck)
      MonitorThread->Recheck();
  }
  // True for every code, including ones that are neither reset nor recheck, and when there is no
  // thread.
  return true;
}

TBRVService::TServiceController TBRVService::GetServiceController() {
  // A free function fits the plain function-pointer type TServiceController, which a member
  // function could not.
  return ServiceController;
}
