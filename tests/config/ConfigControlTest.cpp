// The Control page against the service control layer (the test executable
// as the service's stand-in), the Windows 9x branch, and the demonstration
// values of /ShowDefaults.
#include "config/ConfigFixture.h"

#include "platform/Handles.h"
#include "platform/Mutex.h"
#include "platform/ServiceControl.h"
#include "service/BRVUtil.h"
#include "service/Program.h"
#include "support/ServiceStandIn.h"
#include "support/WaitUntil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>

#include <csignal>
#include <sys/stat.h>

namespace {

const bool StandInRan = brvtest::RunServiceStandInIfAsked();

// Each test gets its own service log in the fixture's folder and three scoped variables:
// BRV_SYSTEMD_UNIT_DIR set to empty, BRV_SERVICE_CONNECT and BRV_PLATFORM given nullptr.
class ConfigControlTest : public ConfigWindowTest {
protected:
  void TearDown() override {
    if (int Pid = brvtest::StandInPid(Log); Pid > 0)
      kill(Pid, SIGKILL);
    ConfigWindowTest::TearDown();
  }

  void Install() {
    SC_HANDLE Manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(Manager, nullptr);
    const std::string Image = brvtest::StandInImagePath(Log);
    // The dependency list "Tcpip\0\0" names one service and ends with the extra null that such
    // lists need.
    SC_HANDLE Service =
        CreateService(Manager, ServiceName, "Brisvane", SERVICE_ALL_ACCESS,
                      SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                      Image.c_str(), nullptr, nullptr, "Tcpip\0\0", nullptr, nullptr);
    ASSERT_NE(Service, nullptr) << GetLastError();
    // Only the handles are closed; the service stays registered for the rest of the test.
    CloseServiceHandle(Service);
    CloseServiceHandle(Manager);
  }

  // The status text after the page is entered anew.
  std::string StatusOnEntry(TBRVConfig &W) {
    // Going to General first makes the switch to Control a real page change, because setting the
    // tab that is already current emits no change and the status would not be re-read.
    W.BRVConfigPage->setCurrentWidget(W.TSGeneral);
    W.BRVConfigPage->setCurrentWidget(W.TSControl);
    return W.txtServiceStat->text().toStdString();
  }

  std::string Log = Dir.File("service.log");
  TScopedEnv NoSystemd{"BRV_SYSTEMD_UNIT_DIR", ""};
  TScopedEnv NoConnect{"BRV_SERVICE_CONNECT", nullptr};
  TScopedEnv NoPlatform{"BRV_PLATFORM", nullptr};
};

} // namespace

TEST_F(ConfigControlTest, StatusAndCommandsOfTheService) {
  ASSERT_FALSE(StandInRan);
  TBRVConfig &W = Open();
  // Before the Control page is entered, the status is only the placeholder; entering it with
  // nothing installed gives the open failure.
  EXPECT_EQ(W.txtServiceStat->text(), "Unknown - hit <Refresh>");
  EXPECT_EQ(StatusOnEntry(W), "Unknown - couldn't open service.");
  EXPECT_TRUE(W.btnStart->isVisibleTo(&W));

  Install();
  W.btnRefreshStat->click();
  EXPECT_EQ(W.txtServiceStat->text(), "The service is not running.");

  W.btnStart->click();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"\"Start\" command sent."});
  // The status is polled until it reads 4, the value the next status text reports as running.
  ASSERT_TRUE(WaitUntil([] { return GetServiceStatus() == 4; }));
  EXPECT_EQ(StatusOnEntry(W), "The service is running.");

  Boxes.clear();
  W.btnRecheck->click();
  W.btnReset->click();
  EXPECT_EQ(BoxTexts(),
            (std::vector<std::string>{"\"Recheck\" command sent.", "\"Reset\" command sent."}));
  EXPECT_TRUE(WaitUntil([&] { return brvtest::StandInLogged(Log, "control 129"); }));
  EXPECT_TRUE(brvtest::StandInLogged(Log, "control 130"));

  Boxes.clear();
  W.btnStop->click();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"\"Stop\" command sent."});
  ASSERT_TRUE(WaitUntil([] { return GetServiceStatus() == 1; }));
  W.btnRefreshStat->click();
  EXPECT_EQ(W.txtServiceStat->text(), "The service is not running.");
}

// On Windows 9x the status comes from the run mode's mutex; there is no
// "Start" and no event log.
TEST_F(ConfigControlTest, Windows9xBranch) {
  // This scope is constructed after the fixture's NoPlatform and destroyed before it, so "9x"
  // holds only for this test.
  TScopedEnv Platform{"BRV_PLATFORM", "9x"};
  TBRVConfig &W = Open();
  EXPECT_FALSE(W.btnStart->isVisibleTo(&W));
  EXPECT_FALSE(W.lblCommandStart->isVisibleTo(&W));
  EXPECT_EQ(W.LogToEvent->currentText(), "None");
  EXPECT_FALSE(W.LogToEvent->isEnabled());
  EXPECT_EQ(StatusOnEntry(W), "\"Brisvane\" appears to be stopped.");
  {
    // Holding a mutex with this name makes the status read running; leaving the block closes the
    // handle and the status reads stopped again.
    THandle Run(CreateMutex(nullptr, true, "BRVServ - Run"));
    ASSERT_TRUE(Run);
    EXPECT_EQ(StatusOnEntry(W), "\"Brisvane\" appears to be running.");
  }
  EXPECT_EQ(StatusOnEntry(W), "\"Brisvane\" appears to be stopped.");
  // A runtime folder that others may write to tells nothing: the box says
  // why, the status stays.
  Boxes.clear();
  const std::string Runtime = Dir.File("run");
  // Mode 0777 makes creating the mutex fail with a box, while the status text stays unchanged.
  ASSERT_EQ(chmod(Runtime.c_str(), 0777), 0);
  EXPECT_EQ(StatusOnEntry(W), "\"Brisvane\" appears to be stopped.");
  EXPECT_EQ(BoxTexts(),
            std::vector<std::string>{"The mutex \"BRVServ - Run\" cannot be created: "
                                     "the folder \"" +
                                     Runtime + "\" can be written by other users (mode 0777)."});
  ASSERT_EQ(chmod(Runtime.c_str(), 0700), 0);
  // The disabled list saves None.
  W.cbExternalAddress->setChecked(true);
  for (QCheckBox *Box : {W.SendMail, W.SendFTP, W.SendFP, W.cbSendHTTP, W.cbCommand})
    Box->setChecked(false);
  W.ValidateAndSave();
  // Here 2 is only the fallback when the value is missing, so reading 4 shows the save wrote it.
  EXPECT_EQ(RegReadInteger(HKEY_LOCAL_MACHINE, SettingsKey, "LogToEvent", 2), 4);
}

// /ShowDefaults: demonstration values over the defaults; entering Control
// and Log refreshes nothing.
TEST_F(ConfigControlTest, ShowDefaultsDemonstration) {
  // The flag must be set before Open so the window loads the demonstration values; the fixture's
  // TearDown clears it.
  ShowDefaults = true;
  TBRVConfig &W = Open();
  EXPECT_EQ(W.LogFileName->text(), "C:\\Program Files\\Brisvane\\BRVServ.log");
  EXPECT_EQ(W.cbRouterType->currentText(), "Linksys");
  for (QCheckBox *Box : {W.cbExternalAddress, W.SendFTP, W.SendFP, W.cbSendHTTP, W.cbCommand})
    EXPECT_TRUE(Box->isChecked()) << Box->objectName().toStdString();
  for (int I = 0; I < W.MonitorCards->count(); ++I)
    EXPECT_EQ(W.MonitorCards->item(I)->checkState(), Qt::Checked);
  EXPECT_EQ(StatusOnEntry(W), "The service is running.");
  W.BRVConfigPage->setCurrentWidget(W.TSLog);
  const QString Line = W.txtLogFileContents->toPlainText();
  EXPECT_TRUE(Line.startsWith("1:  ")) << Line.toStdString();
  EXPECT_TRUE(Line.endsWith(":  \"Brisvane\" started.")) << Line.toStdString();
  EXPECT_TRUE(Boxes.empty());
  EXPECT_TRUE(W.BRVConfigPage->isTabVisible(W.BRVConfigPage->indexOf(W.TSExternal)));
}

// With /startonexit, "OK" starts the service silently after a successful
// save; a save refused for token problems starts nothing.
TEST_F(ConfigControlTest, OKStartsTheServiceAfterASuccessfulSave) {
  Install();
  // The flag is read when OK is clicked and is cleared right after the second click.
  StartServiceOnExit = true;
  TBRVConfig &W = Open();
  W.show();
  for (QCheckBox *Box : {W.SendFTP, W.SendFP, W.cbSendHTTP, W.cbCommand})
    Box->setChecked(false);
  W.SendMail->setChecked(true);
  W.MailBody->setPlainText("nothing");
  W.cbExternalAddress->setChecked(true);
  // The first save is refused, so the window stays open and the service stays stopped.
  W.BtnOK->click();
  EXPECT_TRUE(W.isVisible());
  EXPECT_EQ(GetServiceStatus(), 1);

  // With the body using a token and the card list emptied, the save succeeds: the window closes
  // without a box and the service reaches 4.
  W.MailBody->setPlainText("%IPADDRESS_E%");
  W.MonitorCards->clear();
  Boxes.clear();
  W.BtnOK->click();
  StartServiceOnExit = false;
  EXPECT_TRUE(Boxes.empty());
  EXPECT_FALSE(W.isVisible());
  EXPECT_TRUE(WaitUntil([] { return GetServiceStatus() == 4; }));
}
