// The list of cards on real netlink: a network namespace of the test's own
// with cards 2 and 10.
#include "config/ConfigFixture.h"

#include "platform/Registry.h"

#include <QListWidget>

#include <optional>

namespace {

void PutFlag(const char *Name, DWORD Flag) {
  HKEY Key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tamsorin\\Brisvane\\MonitorIPs", 0,
                           nullptr, 0, KEY_ALL_ACCESS, nullptr, &Key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueEx(Key, Name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&Flag), 4),
            ERROR_SUCCESS);
  RegCloseKey(Key);
}

} // namespace

// Card 10 stands above card 2 (the list is sorted by text), and each tick
// follows its card: card 10 is listed with flag 0, card 2 not at all.
TEST_F(ConfigWindowTest, MonitorCardsSortedByTextWithTheirTicks) {
  std::string Why;
  const std::unique_ptr<TNetNs> Ns = CardsTwoAndTen(Why);
  if (!Ns)
    GTEST_SKIP() << Why;
  Ns->AddAddress("brv10", "192.0.2.10/24");
  std::optional<TNetNs::TInside> Inside(Ns->Enter());
  PutFlag("10", 0);

  TBRVConfig &W = Open();
  ASSERT_EQ(W.MonitorCards->count(), 2);
  const QListWidgetItem *First = W.MonitorCards->item(0);
  const QListWidgetItem *Second = W.MonitorCards->item(1);
  EXPECT_TRUE(First->text().startsWith("10. ")) << First->text().toStdString();
  EXPECT_TRUE(First->text().endsWith(" (currently 192.0.2.10)")) << First->text().toStdString();
  EXPECT_EQ(First->checkState(), Qt::Unchecked);
  EXPECT_TRUE(Second->text().startsWith("2. ")) << Second->text().toStdString();
  EXPECT_TRUE(Second->text().endsWith(" (currently 0.0.0.0)")) << Second->text().toStdString();
  EXPECT_EQ(Second->checkState(), Qt::Checked);
  Inside.reset();
}
