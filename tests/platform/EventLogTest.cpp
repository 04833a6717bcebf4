#include "platform/EventLog.h"

#include "support/ScopedEnv.h"
#include "support/StopHelpers.h"
#include "support/SyslogReceiver.h"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <thread>
#include <unistd.h>
#include <vector>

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
// instead of waiting for room for ever.
TEST_F(EventLogTest, FullReceiverDoesNotBlockTheSender) {
  TEventSourceHandle Source(RegisterEventSource("BRVService"));
  ASSERT_TRUE(Source);
  bool Refused = false;
  for (int I = 0; I < 100000 && !Refused; ++I)
    Refused = !ReportEvent(Source.get(), 4, 0, 0, std::string(1024, 'x'));
  EXPECT_TRUE(Refused);
  ASSERT_TRUE(Receiver.Receive()); // what was queued is whole
}

bool EndsWith(const std::string &Text, const std::string &End) {
  return Text.size() >= End.size() && Text.compare(Text.size() - End.size(), End.size(), End) == 0;
}

// A burst into a full queue whose reader reads slowly but keeps up arrives
// whole and in order: the sender waits for room instead of dropping what
// does not fit at once. So do the lines of a stop (the program's last ones).
TEST_F(EventLogTest, BurstReachesAReaderThatKeepsUpWhole) {
  for (const bool Stopping : {false, true}) {
    SCOPED_TRACE(Stopping ? "while the program stops" : "while it runs");
    TStopRequestGuard Guard;
    if (Stopping)
      RequestStop();
    TEventSourceHandle Source(RegisterEventSource("BRVService"));
    ASSERT_TRUE(Source);
    const int Queued = Receiver.Fill();
    constexpr int Burst = 30;
    std::vector<std::string> Got;
    std::thread Reader([&] {
      for (int I = 0; I < Queued + Burst; ++I) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::optional<std::string> Entry = Receiver.Receive();
        if (!Entry)
          return;
        if (*Entry != "filler")
          Got.push_back(*Entry);
      }
    });
    for (int I = 0; I < Burst; ++I)
      EXPECT_TRUE(ReportEvent(Source.get(), 2, 0, 0, "warning " + std::to_string(I)));
    Reader.join();
    ASSERT_EQ(Got.size(), static_cast<size_t>(Burst));
    for (int I = 0; I < Burst; ++I)
      EXPECT_TRUE(EndsWith(Got[I], "]: warning " + std::to_string(I))) << Got[I];
  }
}

// A reader that has stalled costs the sender one short wait, not one per
// entry; the entries lost meanwhile are counted in the next one that gets
// through, and the one after it is plain again.
TEST_F(EventLogTest, StalledReaderCostsOneWaitAndTheLostEntriesAreCounted) {
  TEventSourceHandle Source(RegisterEventSource("BRVService"));
  ASSERT_TRUE(Source);
  Receiver.Fill();
  constexpr int Lost = 20;
  const auto Start = std::chrono::steady_clock::now();
  for (int I = 0; I < Lost; ++I)
    EXPECT_FALSE(ReportEvent(Source.get(), 4, 0, 0, "lost"));
  EXPECT_LT(SecondsSince(Start), 5.0); // one wait per entry would take 20 s
  EXPECT_EQ(LostEventEntries(Source.get()), 20u);
  while (Receiver.Poll()) {
  }
  EXPECT_TRUE(ReportEvent(Source.get(), 4, 0, 0, "back"));
  EXPECT_EQ(LostEventEntries(Source.get()), 0u);
  EXPECT_TRUE(ReportEvent(Source.get(), 4, 0, 0, "plain"));
  for (const std::string End : {"]: back (20 earlier entries were lost.)", "]: plain"}) {
    std::optional<std::string> Got = Receiver.Receive();
    ASSERT_TRUE(Got);
    EXPECT_TRUE(EndsWith(*Got, End)) << *Got;
  }
}

// A stop of the program cuts a wait for room short, and once that wait ran
// out no entry waits.
TEST_F(EventLogTest, AStopCutsTheWaitForRoomShort) {
  TStopRequestGuard Guard;
  TEventSourceHandle Source(RegisterEventSource("BRVService"));
  ASSERT_TRUE(Source);
  Receiver.Fill();
  std::thread Stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RequestStop();
  });
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ReportEvent(Source.get(), 4, 0, 0, "at the stop"));
  Stopper.join();
  for (int I = 0; I < 5; ++I)
    EXPECT_FALSE(ReportEvent(Source.get(), 4, 0, 0, "after the stop"));
  EXPECT_LT(SecondsSince(Start), 0.8); // the bound of a wait is a second
}

TEST(EventLogHandles, ForeignOrNullHandlesAreRefused) {
  EXPECT_FALSE(ReportEvent(nullptr, 4, 0, 0, "x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(DeregisterEventSource(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  TKernelObject Foreign;
  EXPECT_FALSE(ReportEvent(&Foreign, 4, 0, 0, "x"));
  EXPECT_FALSE(DeregisterEventSource(&Foreign));
  EXPECT_EQ(LostEventEntries(nullptr), 0u);
  EXPECT_EQ(LostEventEntries(&Foreign), 0u);
}

} // namespace
