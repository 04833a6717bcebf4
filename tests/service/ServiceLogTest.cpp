#include "service/ServiceForm.h"

#include "support/ScopedEnv.h"
#include "support/SyslogReceiver.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

std::string Tail(const std::string &Message) {
  return "BRVService[" + std::to_string(::getpid()) + "]: " + Message;
}

bool EndsWith(const std::string &Text, const std::string &End) {
  return Text.size() >= End.size() && Text.compare(Text.size() - End.size(), End.size(), End) == 0;
}

TEST(ServiceLog, EachCallWritesOneEntryUnderTheServiceName) {
  TSyslogReceiver Receiver;
  TScopedEnv Socket("BRV_EVENTLOG_SOCKET", Receiver.Path());
  TBRVService Service;

  Service.LogMessage("\"Brisvane\" started.", 4);
  Service.LogMessage("ServiceStop", 256);
  Service.LogMessage("failed", 1);

  const std::pair<const char *, const char *> Expected[] = {
      {"<30>", "\"Brisvane\" started."}, {"<31>", "ServiceStop"}, {"<27>", "failed"}};
  for (const auto &[Priority, Message] : Expected) {
    auto Got = Receiver.Receive();
    ASSERT_TRUE(Got);
    EXPECT_EQ(Got->rfind(Priority, 0), 0u) << *Got;
    EXPECT_TRUE(EndsWith(*Got, Tail(Message))) << *Got;
  }
  EXPECT_FALSE(Receiver.Poll());
}

// The source is registered by the first call and held: a later change of the
// socket path does not move the module's entries.
TEST(ServiceLog, SourceIsHeldFromTheFirstCall) {
  TSyslogReceiver Receiver;
  TScopedEnv Socket("BRV_EVENTLOG_SOCKET", Receiver.Path());
  TBRVService Service;
  Service.LogMessage("first", 4);
  {
    TScopedEnv Elsewhere("BRV_EVENTLOG_SOCKET", Receiver.Folder() + "/missing");
    Service.LogMessage("second", 4);
  }
  for (const char *Message : {"first", "second"}) {
    auto Got = Receiver.Receive();
    ASSERT_TRUE(Got);
    EXPECT_TRUE(EndsWith(*Got, Tail(Message))) << *Got;
  }
}

// A failure's code and reason survive a log call between the failure and
// the read of its reason, whether the entry is lost or not.
TEST(ServiceLog, LoggingLeavesTheCallersLastErrorAndItsReason) {
  TSyslogReceiver Receiver;
  for (const std::string &Socket : {Receiver.Path(), Receiver.Folder() + "/missing"}) {
    SCOPED_TRACE(Socket);
    TScopedEnv Path("BRV_EVENTLOG_SOCKET", Socket);
    TBRVService Service;
    SetLastError(ERROR_ALREADY_EXISTS, "the unit file could not be written");
    EXPECT_NO_THROW(Service.LogMessage("an entry", 1));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(LastErrorReason(), "the unit file could not be written");
  }
}

} // namespace
