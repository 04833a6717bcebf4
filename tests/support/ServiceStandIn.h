// A real service process for the tests: the test executable itself, started
// by the service control manager with the image path below. It connects
// through the service dispatcher, registers a handler, reports running and
// writes what happens to a log file, one line each:
//   pid <n>                     at start
//   control <code>              for every control its handler receives
//   dispatcher <ok> <error>     when StartServiceCtrlDispatcher returned
// Its handler: stop reports stop pending, then the service stops; pause and
// continue report paused and running; code 200 answers 120 (not handled);
// every other code is taken.
// With the option "hold" it stays start pending until the file <log>.go
// exists.
#pragma once

#include <string>
#include <vector>

namespace brvtest {

// The service's name.
inline constexpr const char *StandInService = "BRVService";

// The command line that runs this executable as the stand-in, logging to Log.
std::string StandInImagePath(const std::string &Log, const std::string &Option = "");

// Runs the stand-in and ends the process when this process was started as
// one; returns otherwise. Call it from a static initializer of each test
// executable that starts the stand-in.
bool RunServiceStandInIfAsked();

// The lines of the log so far.
std::vector<std::string> StandInLog(const std::string &Log);

// The process id that the stand-in logged; 0 before it logged one.
int StandInPid(const std::string &Log);

// Whether the log holds Line.
bool StandInLogged(const std::string &Log, const std::string &Line);

} // namespace brvtest
