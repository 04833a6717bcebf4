// The help window: the topics of one compiled help file in a text browser,
// with Back, Forward and Home above it and three panes beside it: the file's
// contents, its keyword index (typing narrows the list) and a full-text
// search. Topics, images and links are served from the file under the URL
// scheme "chm" (chm:///general.htm), so relative links and images resolve by
// themselves.
#pragma once

#include "help/viewer/ChmFile.h"
#include "help/viewer/HelpSearch.h"

#include <QTextBrowser>
#include <QWidget>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTabWidget;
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
  // Shows the topic at an archive path ("/general.htm").
  void ShowTopic(const std::string &ArchivePath);
  // The file's default topic (the contents' first topic when the file names
  // none).
  void GoHome();
  // The URL of an archive path.
  static QUrl TopicUrl(const std::string &ArchivePath);

private:
  QWidget *CreateToolBar();
  QWidget *CreateIndexPane();
  QWidget *CreateSearchPane();
  void FillContents();
  void FillIndex();
  // The index shows only the keywords that contain Text.
  void FilterIndex(const QString &Text);
  // Shows the topic that a contents, index or search item points at.
  void ShowItemTopic(const QVariant &Url);
  // A list's items show their topics when activated (Enter, a double
  // click), and Show shows the current one's.
  void ConnectTopicList(QListWidget *List, QPushButton *Show);
  // Shows the topic of List's current item, unless it is hidden.
  void ShowCurrentTopic(const QListWidget *List);
  void RunSearch();
  // Title and contents follow the topic shown (its URL: the browser's own
  // source is not yet updated when it reports the change).
  void TopicChanged(const QUrl &Source);

  TChmFile FFile;
  THelpSearch FSearch;
  std::string FTitle;
  TChmBrowser *FBrowser;
  QPushButton *FBack = nullptr;
  QPushButton *FForward = nullptr;
  QTabWidget *FPanes = nullptr;
  QTreeWidget *FContents = nullptr;
  QLineEdit *FIndexFilter = nullptr;
  QListWidget *FIndex = nullptr;
  QLineEdit *FSearchText = nullptr;
  QListWidget *FSearchResults = nullptr;
};
