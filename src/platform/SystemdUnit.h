// Services under systemd: where systemd runs, installing a service also
// writes a unit for it, and the service is started through systemctl, so that
// systemd starts it at boot and supervises it. The unit starts the service's
// executable with BRV_SERVICE_CONNECT=systemd and waits for its readiness
// notice (Type=notify), which the service sends once its control socket is up.
#pragma once

#include "platform/WinTypes.h"

#include <string>
#include <string_view>
#include <vector>

namespace SystemdUnit {

// True when systemd runs this machine. BRV_SYSTEMD_UNIT_DIR decides when it is
// set: a folder means yes (units go there), an empty value means no. Unset,
// systemd runs when /run/systemd/system exists.
bool Runs();

// BRV_SYSTEMD_UNIT_DIR, else /etc/systemd/system.
std::string UnitDir();

// "<service name in lower case>.service" and its path in UnitDir().
std::string UnitName(std::string_view ServiceName);
std::string UnitPath(std::string_view ServiceName);

struct TUnit {
  std::string ServiceName;
  std::string DisplayName;
  std::string ImagePath;     // a command line by the Windows rules
  bool AfterNetwork = false; // the service depends on the network (Tcpip)
};

// The unit's text. Every BRV_ variable of this process's environment is
// passed on, so the service sees the same registry file and runtime folder
// as the process that installed it.
std::string UnitText(const TUnit &Unit);

// Writes the unit (mode 0644, replaced at once). False with the last error set.
bool Write(const TUnit &Unit);

// Runs "systemctl <Args>" and waits for it at most TimeoutMs. True when it
// ended with exit code 0. Otherwise false with the last error set and Failure
// saying what happened: the error of its start when it could not be run
// ("\"systemctl\" could not be run."), 1053 when it did not end in time
// (then it is killed), 1067 when it failed ("\"systemctl enable
// brvservice.service\" ended with exit code 1.").
bool Systemctl(const std::vector<std::string> &Args, DWORD TimeoutMs, std::string &Failure);

} // namespace SystemdUnit
