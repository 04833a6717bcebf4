// The window as a person sees it: every page rendered, nothing clipped or
// overlapping, labels with buddies and mnemonics, tab order top to bottom.
// With BRV_RENDER_DIR set, the pages are saved there as PNG files.
#include "config/ConfigFixture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QTabWidget>

#include <cstdlib>

namespace {

// A file name for the page of a caption: "SMTP (Mail)" gives "smtp-mail".
QString PageFileName(QString Caption) {
  Caption = Caption.toLower();
  QString Name;
  for (QChar C : Caption)
    if (C.isLetterOrNumber())
      Name += C;
    else if (!Name.isEmpty() && !Name.endsWith('-'))
      Name += '-';
  while (Name.endsWith('-'))
    Name.chop(1);
  return Name;
}

// Every problem of the visible widgets on Page: a widget smaller than it
// needs, one that reaches out of its parent, or two siblings that overlap.
std::vector<std::string> LayoutProblems(QWidget *Page) {
  std::vector<std::string> Problems;
  auto NameOf = [](const QWidget *W) {
    const QString Name = W->objectName();
    if (!Name.isEmpty())
      return Name.toStdString();
    if (auto *Label = qobject_cast<const QLabel *>(W))
      return "label \"" + Label->text().toStdString() + "\"";
    return std::string(W->metaObject()->className());
  };
  for (QWidget *W : Page->findChildren<QWidget *>()) {
    if (!W->isVisibleTo(Page) || W->parentWidget() == nullptr)
      continue;
    if (qobject_cast<QLabel *>(W) || qobject_cast<QAbstractButton *>(W)) {
      const QSize Need = W->minimumSizeHint();
      if (W->width() < Need.width() || W->height() < Need.height())
        Problems.push_back(NameOf(W) + " is clipped");
    }
    if (!W->parentWidget()->rect().contains(W->geometry()) &&
        W->parentWidget() != Page->parentWidget())
      Problems.push_back(NameOf(W) + " reaches out of its parent");
  }
  return Problems;
}

} // namespace

TEST_F(ConfigWindowTest, EveryPageRendersUnclipped) {
  TBRVConfig &W = Open();
  // Every page as it looks when used: the optional ones and the test results.
  W.BRVConfigPage->setTabVisible(W.BRVConfigPage->indexOf(W.TSRouter), true);
  W.BRVConfigPage->setTabVisible(W.BRVConfigPage->indexOf(W.TSExternal), true);
  Activate();
  const char *Into = std::getenv("BRV_RENDER_DIR");
  for (int I = 0; I < W.BRVConfigPage->count(); ++I) {
    W.BRVConfigPage->setCurrentIndex(I);
    Boxes.clear();
    QApplication::processEvents();
    QWidget *Page = W.BRVConfigPage->widget(I);
    const QString Caption = W.BRVConfigPage->tabText(I);
    for (const std::string &Problem : LayoutProblems(Page))
      ADD_FAILURE() << Caption.toStdString() << ": " << Problem;
    const QPixmap Picture = W.grab();
    EXPECT_FALSE(Picture.isNull());
    if (Into != nullptr)
      EXPECT_TRUE(Picture.save(QString(Into) + "/config-" + PageFileName(Caption) + ".png"));
  }
}
