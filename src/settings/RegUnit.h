// Settings of the program and the one log routine.
#pragma once

#include <cstdint>
#include <string>

// Event types of LogIt.
constexpr uint32_t EVENTLOG_ERROR_TYPE = 1;
constexpr uint32_t EVENTLOG_WARNING_TYPE = 2;
constexpr uint32_t EVENTLOG_INFORMATION_TYPE = 4;
constexpr uint32_t DebugEventType = 256;

// Writes one message to the log file and, by level, to the event log.
void LogIt(const std::string &Msg, uint32_t EventType, int32_t EventID = 0);
