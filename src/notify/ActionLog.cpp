/*
 * Runs a list of steps and catches any exception, turning a failure into one error line in the log
 * and a false result.
 */
#include "notify/ActionLog.h"

#include "settings/RegUnit.h"

#include <exception>
#include <string>

bool RunLoggingFailure(std::string_view Prefix, const std::function<void()> &Steps) {
  std::string Reason;
  try {
    Steps();
    return true;
  } catch (const std::exception &Error) {
    Reason = Error.what();
  } catch (...) {
    Reason = "Unknown error";
  }
  LogIt(std::string(Prefix) + "\"" + Reason + "\".", EVENTLOG_ERROR_TYPE);
  return false;
}
