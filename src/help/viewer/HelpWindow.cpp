/*
 * Shows one compiled help file: a toolbar, a tabbed column of contents, index and search panes,
 * and a TChmBrowser side by side in a splitter. Every pane item keeps its topic as a URL string
 * under TopicRole, and showing an item only sets the browser's source. The browser then fetches
 * the page and its images through loadResource, which reads chm URLs out of FFile. The browser's
 * sourceChanged signal drives the window title and the selected contents entry, and historyChanged
 * drives the Back and Forward buttons; the panes are filled only after every widget exists.
 */
#include "help/viewer/HelpWindow.h"

#include "help/viewer/HelpText.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <vector>

namespace {

// TChmBrowser::loadResource serves URLs of this scheme from the help file; TopicUrl builds them,
// and FollowLink keeps them inside the browser.
constexpr const char *Scheme = "chm";
// The role under which contents, index and search items keep their topic's URL.
constexpr int TopicRole = Qt::UserRole;

// A named push button with autoDefault off, so it never turns into a default button that Enter
// would press.
QPushButton *Button(QWidget *Parent, const char *Name, const QString &Text) {
  auto *Made = new QPushButton(Text, Parent);
  Made->setObjectName(Name);
  Made->setAutoDefault(false);
  return Made;
}

// A label whose mnemonic (the letter after &) moves the focus to Buddy.
QLabel *Label(QWidget *Parent, const QString &Text, QWidget *Buddy) {
  auto *Made = new QLabel(Text, Parent);
  Made->setBuddy(Buddy);
  return Made;
}

} // namespace

TChmBrowser::TChmBrowser(const TChmFile &File, QWidget *Parent)
    : QTextBrowser(Parent), FFile(File) {
  // Without this, QTextBrowser would follow clicked links on its own. Instead anchorClicked
  // reaches FollowLink, which keeps chm and relative links in the browser and hands the rest to
  // the desktop.
  setOpenLinks(false);
  connect(this, &QTextBrowser::anchorClicked, this, &TChmBrowser::FollowLink);
}

// The file maps a chm URL's path to an archive path. An empty mapping or a failed read yields an
// empty QVariant, so nothing is loaded. Pages go through DecodeHtml, style sheets are read as
// UTF-8, and anything else, such as an image, is returned as raw bytes.
QVariant TChmBrowser::loadResource(int Type, const QUrl &Name) {
  if (Name.scheme() != QLatin1String(Scheme))
    return QTextBrowser::loadResource(Type, Name);
  std::string Path = FFile.ArchivePathOf(Name.path().toStdString());
  std::optional<std::string> Data = Path.empty() ? std::nullopt : FFile.Read(Path);
  if (!Data)
    return {};
  if (Type == QTextDocument::HtmlResource)
    return DecodeHtml(*Data);
  if (Type == QTextDocument::StyleSheetResource)
    return QString::fromUtf8(QByteArray::fromStdString(*Data));
  return QByteArray::fromStdString(*Data);
}

void TChmBrowser::FollowLink(const QUrl &Url) {
  if (Url.scheme() == QLatin1String(Scheme)) {
    setSource(Url);
    return;
  }
  if (Url.isRelative()) {
    setSource(source().resolved(Url));
    return;
  }
  QDesktopServices::openUrl(Url); // web and mail addresses go to the desktop
}

// FFile is declared first, so it is opened before FSearch and FTitle are built from it. The
// widgets below are built even when the file did not open.
THelpWindow::THelpWindow(const std::string &Path)
    : QWidget(nullptr), FFile(Path), FSearch(FFile), FTitle(FFile.Title()) {
  setObjectName("BrvHelpWindow");
  // The window deletes itself when closed, so a pointer to it must not be used after that.
  setAttribute(Qt::WA_DeleteOnClose);
  QWidget *ToolBar = CreateToolBar(); // first in the focus chain, as on screen
  auto *Splitter = new QSplitter(this);
  FPanes = new QTabWidget(Splitter);
  FPanes->setObjectName("Panes");
  FContents = new QTreeWidget(FPanes);
  FContents->setObjectName("Contents");
  FContents->setHeaderHidden(true);
  FPanes->addTab(FContents, "&Contents");
  FPanes->addTab(CreateIndexPane(), "I&ndex");
  FPanes->addTab(CreateSearchPane(), "S&earch");
  // The toolbar's lambdas reach FBrowser only when clicked, so creating the browser after the
  // toolbar is enough.
  FBrowser = new TChmBrowser(FFile, Splitter);
  FBrowser->setObjectName("Topic");
  Splitter->addWidget(FPanes);
  Splitter->addWidget(FBrowser);
  // Extra width goes to the topic (widget 1); the panes start at 240 pixels.
  Splitter->setStretchFactor(1, 1);
  Splitter->setSizes({240, 620});
  auto *Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  Layout->addWidget(ToolBar);
  Layout->addWidget(Splitter, 1);
  resize(860, 600);
  // Both need their widgets to exist; FillIndex also makes its first row current.
  FillContents();
  FillIndex();
  connect(FBrowser, &QTextBrowser::sourceChanged, this, &THelpWindow::TopicChanged);
  connect(FContents, &QTreeWidget::itemActivated, this,
          [this](QTreeWidgetItem *Item, int) { ShowItemTopic(Item->data(0, TopicRole)); });
  // A single click in the contents tree counts as activation and shows the topic at once. The
  // index and search lists show a topic only on activation or through their Display button.
  connect(FContents, &QTreeWidget::itemClicked, FContents, &QTreeWidget::itemActivated);
  // Back and Forward start disabled and follow the browser's history from here on.
  connect(FBrowser, &QTextBrowser::historyChanged, this, [this] {
    FBack->setEnabled(FBrowser->isBackwardAvailable());
    FForward->setEnabled(FBrowser->isForwardAvailable());
  });
}

QWidget *THelpWindow::CreateToolBar() {
  auto *Bar = new QWidget(this);
  auto *Row = new QHBoxLayout(Bar);
  FBack = Button(Bar, "Back", "&Back");
  FForward = Button(Bar, "Forward", "&Forward");
  QPushButton *Home = Button(Bar, "Home", "&Home");
  FBack->setEnabled(false);
  FForward->setEnabled(false);
  Row->addWidget(FBack);
  Row->addWidget(FForward);
  Row->addWidget(Home);
  Row->addStretch(1);
  connect(FBack, &QPushButton::clicked, this, [this] { FBrowser->backward(); });
  connect(FForward, &QPushButton::clicked, this, [this] { FBrowser->forward(); });
  connect(Home, &QPushButton::clicked, this, &THelpWindow::GoHome);
  return Bar;
}

QWidget *THelpWindow::CreateIndexPane() {
  auto *Pane = new QWidget(FPanes);
  auto *Column = new QVBoxLayout(Pane);
  FIndexFilter = new QLineEdit(Pane);
  FIndexFilter->setObjectName("IndexFilter");
  FIndex = new QListWidget(Pane);
  FIndex->setObjectName("Index");
  QPushButton *Show = Button(Pane, "IndexShow", "&Display");
  Column->addWidget(Label(Pane, "&Keyword to find:", FIndexFilter));
  Column->addWidget(FIndexFilter);
  Column->addWidget(FIndex, 1);
  Column->addWidget(Show, 0, Qt::AlignRight);
  connect(FIndexFilter, &QLineEdit::textChanged, this, &THelpWindow::FilterIndex);
  // Enter shows the current item, which FilterIndex keeps on the first keyword that matches.
  connect(FIndexFilter, &QLineEdit::returnPressed, this, [this] { ShowCurrentTopic(FIndex); });
  ConnectTopicList(FIndex, Show);
  return Pane;
}

QWidget *THelpWindow::CreateSearchPane() {
  auto *Pane = new QWidget(FPanes);
  auto *Column = new QVBoxLayout(Pane);
  FSearchText = new QLineEdit(Pane);
  FSearchText->setObjectName("SearchText");
  QPushButton *Run = Button(Pane, "SearchRun", "&List Topics");
  FSearchResults = new QListWidget(Pane);
  FSearchResults->setObjectName("SearchResults");
  QPushButton *Show = Button(Pane, "SearchShow", "&Display");
  Column->addWidget(Label(Pane, "Wo&rds to search for:", FSearchText));
  Column->addWidget(FSearchText);
  Column->addWidget(Run, 0, Qt::AlignRight);
  Column->addWidget(Label(Pane, "&Topics found:", FSearchResults));
  Column->addWidget(FSearchResults, 1);
  Column->addWidget(Show, 0, Qt::AlignRight);
  // Enter in the text and the List Topics button both run the search.
  connect(FSearchText, &QLineEdit::returnPressed, this, &THelpWindow::RunSearch);
  connect(Run, &QPushButton::clicked, this, &THelpWindow::RunSearch);
  ConnectTopicList(FSearchResults, Show);
  return Pane;
}

void THelpWindow::ConnectTopicList(QListWidget *List, QPushButton *Show) {
  connect(Show, &QPushButton::clicked, this, [this, List] { ShowCurrentTopic(List); });
  connect(List, &QListWidget::itemActivated, this,
          [this](QListWidgetItem *Item) { ShowItemTopic(Item->data(TopicRole)); });
}

// Items hidden by FilterIndex are skipped. When nothing matches there is no current item at all,
// and the placeholder of an empty search holds no URL, which ShowItemTopic ignores.
void THelpWindow::ShowCurrentTopic(const QListWidget *List) {
  if (QListWidgetItem *Item = List->currentItem(); Item != nullptr && !Item->isHidden())
    ShowItemTopic(Item->data(TopicRole));
}

// The archive path becomes the URL's path as it is, with no host. ShowItemTopic and TopicChanged
// work on the string form of such URLs.
QUrl THelpWindow::TopicUrl(const std::string &ArchivePath) {
  QUrl Url;
  Url.setScheme(Scheme);
  Url.setPath(QString::fromStdString(ArchivePath));
  return Url;
}

bool THelpWindow::ShowContext(uint32_t ContextId) {
  // An id that the file does not map gives an empty topic.
  std::string Topic = FFile.TopicOfContext(ContextId);
  if (Topic.empty())
    return false;
  ShowTopic(Topic);
  return true;
}

void THelpWindow::ShowTopic(const std::string &ArchivePath) {
  FBrowser->setSource(TopicUrl(ArchivePath));
}

void THelpWindow::GoHome() {
  std::string Home = FFile.DefaultTopic();
  if (!Home.empty()) {
    ShowTopic(Home);
    return;
  }
  // Without a default topic, the first contents entry in tree order (a parent before its children)
  // that has a URL is shown; with none, nothing happens.
  for (QTreeWidgetItemIterator It(FContents); *It; ++It)
    if (!(*It)->data(0, TopicRole).toString().isEmpty()) {
      ShowItemTopic((*It)->data(0, TopicRole));
      return;
    }
}

void THelpWindow::ShowItemTopic(const QVariant &Url) {
  // Entries without a topic hold no URL, and the empty string they give is ignored.
  const QString Local = Url.toString();
  if (!Local.isEmpty())
    FBrowser->setSource(QUrl(Local));
}

void THelpWindow::FillContents() {
  std::string File = FFile.ContentsFile();
  std::optional<std::string> Data = File.empty() ? std::nullopt : FFile.Read(File);
  if (!Data)
    return;
  // The last item made at each depth is the parent of the next deeper one.
  std::vector<QTreeWidgetItem *> Last;
  for (const TSiteMapItem &Entry : ParseSiteMap(DecodeHtml(*Data))) {
    const auto Depth = static_cast<std::size_t>(Entry.Depth);
    // Example: depths 0, 1, 2, 1 put A at the top, B under A, C under B and D under A, because the
    // second depth 1 first cuts Last back to [A]. A depth above Last.size(), such as 3 right after
    // A, finds no parent and goes to the top level.
    QTreeWidgetItem *Parent = Depth > 0 && Depth <= Last.size() ? Last[Depth - 1] : nullptr;
    auto *Item = Parent != nullptr ? new QTreeWidgetItem(Parent) : new QTreeWidgetItem(FContents);
    Item->setText(0, Entry.Name);
    // The URL is kept as a string, the form that TopicChanged compares with the source shown.
    if (!Entry.Local.isEmpty())
      Item->setData(0, TopicRole,
                    TopicUrl(FFile.ArchivePathOf(Entry.Local.toStdString())).toString());
    // Items deeper than the new one can no longer be parents.
    Last.resize(std::min(Last.size(), Depth));
    Last.push_back(Item);
  }
  // The whole tree starts expanded.
  FContents->expandAll();
}

void THelpWindow::FillIndex() {
  std::string File = FFile.IndexFile();
  std::optional<std::string> Data = File.empty() ? std::nullopt : FFile.Read(File);
  if (!Data)
    return;
  for (const TSiteMapItem &Entry : ParseSiteMap(DecodeHtml(*Data))) {
    // A sub-keyword is shown indented under its keyword.
    auto *Item = new QListWidgetItem(QString(Entry.Depth * 4, ' ') + Entry.Name, FIndex);
    if (!Entry.Local.isEmpty())
      Item->setData(TopicRole, TopicUrl(FFile.ArchivePathOf(Entry.Local.toStdString())).toString());
  }
  // The first keyword starts current, so Enter in the filter or Display works before any typing.
  if (FIndex->count() > 0)
    FIndex->setCurrentRow(0);
}

void THelpWindow::FilterIndex(const QString &Text) {
  // An empty or all-blank filter matches every item, since every text contains the empty string.
  // Matching ignores case, and the text it searches includes the indent of sub-keywords.
  const QString Wanted = Text.trimmed();
  QListWidgetItem *First = nullptr;
  for (int Row = 0; Row < FIndex->count(); ++Row) {
    QListWidgetItem *Item = FIndex->item(Row);
    const bool Shown = Item->text().contains(Wanted, Qt::CaseInsensitive);
    Item->setHidden(!Shown);
    if (Shown && First == nullptr)
      First = Item;
  }
  // With no match, First is null and the list has no current item.
  FIndex->setCurrentItem(First);
}

void THelpWindow::RunSearch() {
  // Each search replaces the previous results.
  FSearchResults->clear();
  for (const TSearchHit &Hit : FSearch.Find(FSearchText->text())) {
    auto *Item = new QListWidgetItem(Hit.Title, FSearchResults);
    Item->setData(TopicRole, TopicUrl(Hit.Topic).toString());
  }
  // With no hits, a disabled placeholder without a URL is listed instead.
  if (FSearchResults->count() > 0)
    FSearchResults->setCurrentRow(0);
  else
    (new QListWidgetItem("No topics found.", FSearchResults))->setFlags(Qt::NoItemFlags);
}

void THelpWindow::TopicChanged(const QUrl &Source) {
  const QString Topic = FBrowser->documentTitle();
  const QString Title = QString::fromStdString(FTitle);
  // For example, topic "Intro" in file "Manual" gives "Intro - Manual"; when one of the two is
  // empty, the other is used alone.
  setWindowTitle(Title.isEmpty() ? Topic : Topic.isEmpty() ? Title : Topic + " - " + Title);
  // The fragment is dropped, so chm:/a.htm#part matches an entry stored as chm:/a.htm.
  const QString Current = Source.adjusted(QUrl::RemoveFragment).toString();
  for (QTreeWidgetItemIterator It(FContents); *It; ++It)
    if ((*It)->data(0, TopicRole).toString() == Current) {
      // Only the first entry with that URL is selected.
      FContents->setCurrentItem(*It);
      break;
    }
}
