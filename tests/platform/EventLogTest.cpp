#include "platform/EventLog.h"

#include "support/ScopedEnv.h"
#include "support/SyslogReceiver.h"

#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

namespace {

class EventLogTest : public ::testing::Test {
protected:
  TSyslogReceiver Receiver;
  TScopedEnv Socket{"BRV_EVENTLOG_SOCKET", Receiver.Path()};
};

// "<PRI>Mmm dd hh:mm:ss Ident[pid]: message" with the daemon facility (3).
std::regex EntryPattern(int Priority, const std::string &Ident, const std::string &Message) {
  return std::regex("<" + std::to_string(Priority) +
                    ">(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] "
                    "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] " +
                    Ident + "\\[" + std::to_string(::getpid()) + "\\]: " + Message);
}

TEST_F(EventLogTest, EachEventTypeArrivesWithItsSeverity) {
  struct Case {
    WORD Type;
    int Priority; // daemon (24) + severity
  };
  const Case Cases[] = {{1, 27}, {2, 28}, {4, 30}, {256, 31}, {8, 30}};

  TEventSourceHandle Source(RegisterEventSource("BRVService"));
  ASSERT_TRUE(Source);
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Type);
    std::string Message = "type " + std::to_string(C.Type) + " reached the log";
    EXPECT_TRUE(ReportEvent(Source.get(), C.Type, 0, 0, Message));
    auto Got = Receiver.Receive();
    ASSERT_TRUE(Got);
    EXPECT_TRUE(std::regex_match(*Got, EntryPattern(C.Priority, "BRVService", Message))) << *Got;
  }
}

TEST_F(EventLogTest, MessageGoesUnchangedAsOneEntry) {
  TEventSourceHandle Source(RegisterEventSource("Other Source"));
  ASSERT_TRUE(Source);
  const std::string Message = "\"Brisvane\" started.\r\nsecond line %1 %s 100%";
  EXPECT_TRUE(ReportEvent(Source.get(), 4, 7, 42, Message));
  auto Got = Receiver.Receive();
  ASSERT_TRUE(Got);
  const std::string Tail = "Other Source[" + std::to_string(::getpid()) + "]: " + Message;
  ASSERT_GE(Got->size(), Tail.size());
  EXPECT_EQ(Got->substr(Got->size() - Tail.size()), Tail);
  EXPECT_FALSE(Receiver.Poll());
}

TEST_F(EventLogTest, SourceKeepsTheSocketPathOfItsRegistration) {
  TEventSourceHandle Source(RegisterEventSource("BRVService"));
  ASSERT_TRUE(Source);
  {
    TScopedEnv Elsewhere("BRV_EVENTLOG_SOCKET", Receiver.Folder() + "/missing");
    EXPECT_TRUE(ReportEvent(Source.get(), 2, 0, 0, "still here"));
  }
  auto Got = Receiver.Receive();
  ASSERT_TRUE(Got);
  EXPECT_NE(Got->find("still here"), std::string::npos);
}

TEST_F(EventLogTest, MissingOrRefusingSocketLosesTheEntry) {
  {
    TScopedEnv Missing("BRV_EVENTLOG_SOCKET", Receiver.Folder() + "/missing");
    TEventSourceHandle Source(RegisterEventSource("BRVService"));
    ASSERT_TRUE(Source) << "a missing socket must not stop the registration";
    EXPECT_FALSE(ReportEvent(Source.get(), 1, 0, 0, "lost"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
  TEventSourceHandle Source(RegisterEventSource("BRVService"));
  ASSERT_TRUE(Source);
  Receiver.Close(); // the socket file stays, nobody listens
  EXPECT_FALSE(ReportEvent(Source.get(), 1, 0, 0, "lost too"));
}

// A receiver that never reads fills up; the sender must then drop entries
// instead of waiting for room.
TEST_F(EventLogTest, FullReceiverDoesNotBlockTheSender) {
  TEventSourceHandle Source(RegisterEventSource("BRVService"));
  ASSERT_TRUE(Source);
  bool Refused = false;
  for (int I = 0; I < 100000 && !Refused; ++I)
    Refused = !ReportEvent(Source.get(), 4, 0, 0, std::string(1024, 'x'));
  EXPECT_TRUE(Refused);
  ASSERT_TRUE(Receiver.Receive()); // what was queued is whole
}

TEST(EventLogHandles, ForeignOrNullHandlesAreRefused) {
  EXPECT_FALSE(ReportEvent(nullptr, 4, 0, 0, "x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(DeregisterEventSource(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  TKernelObject Foreign;
  EXPECT_FALSE(ReportEvent(&Foreign, 4, 0, 0, "x"));
  EXPECT_FALSE(DeregisterEventSource(&Foreign));
}

} // namespace
