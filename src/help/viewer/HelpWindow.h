// The help window: the topics of one compiled help file in a text browser,
// with the file's contents list beside them. Topics, images and links are
// served from the file under the URL scheme "chm" (chm:///general.htm), so
// relative links and images resolve by themselves.
#pragma once

#include "help/viewer/ChmFile.h"

#include <QTextBrowser>
#include <QWidget>

class QTreeWidget;
class QTreeWidgetItem;

class TChmBrowser : public QTextBrowser {
  Q_OBJECT
public:
  TChmBrowser(const TChmFile &File, QWidget *Parent);
  QVariant loadResource(int Type, const QUrl &Name) override;

private:
  void FollowLink(const QUrl &Url);
  const TChmFile &FFile;
};

class THelpWindow : public QWidget {
  Q_OBJECT
public:
  // The window of the file at Path; check File().IsOpen().
  explicit THelpWindow(const std::string &Path);

  const TChmFile &File() const { return FFile; }
  TChmBrowser *Browser() const { return FBrowser; }
  QTreeWidget *Contents() const { return FContents; }

  // Shows the topic of ContextId; False when the id has no topic.
  bool ShowContext(uint32_t ContextId);
  // The URL of an archive path.
  static QUrl TopicUrl(const std::string &ArchivePath);

private:
  void FillContents();
  void TopicChanged();

  TChmFile FFile;
  std::string FTitle;
  TChmBrowser *FBrowser;
  QTreeWidget *FContents;
};
