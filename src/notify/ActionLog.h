// What the check and its notification actions share when a step fails: the
// failure goes to the log as one error line, and the step reports false.
#pragma once

#include <functional>
#include <string_view>

// Runs Steps. True when they end normally; when they raise, logs the error
// line Prefix + "\"<reason>\"." (the exception's text; "Unknown error" for
// anything that is no std::exception) and returns false.
bool RunLoggingFailure(std::string_view Prefix, const std::function<void()> &Steps);
