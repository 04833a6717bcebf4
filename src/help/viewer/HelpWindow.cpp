#include "help/viewer/HelpWindow.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QRegularExpression>
#include <QSplitter>
#include <QStringDecoder>
#include <QTreeWidget>
#include <vector>

namespace {

constexpr const char *Scheme = "chm";

QString DecodeHtml(const std::string &Bytes) {
  const QByteArray Data = QByteArray::fromStdString(Bytes);
  QStringDecoder Decoder = QStringDecoder::decoderForHtml(Data);
  if (Decoder.isValid()) {
    QString Text = Decoder.decode(Data);
    if (!Decoder.hasError())
      return Text;
  }
  QStringDecoder Latin("windows-1252");
  return Latin.isValid() ? Latin.decode(Data) : QString::fromLatin1(Data);
}

// The value of the attribute Name in a tag's text.
QString Attribute(const QString &Tag, const QString &Name) {
  QRegularExpression Pattern(Name + R"re(\s*=\s*("([^"]*)"|'([^']*)'|([^\s>]+)))re",
                             QRegularExpression::CaseInsensitiveOption);
  QRegularExpressionMatch Match = Pattern.match(Tag);
  if (!Match.hasMatch())
    return {};
  for (int I = 2; I <= 4; ++I)
    if (Match.capturedStart(I) >= 0)
      return Match.captured(I);
  return {};
}

} // namespace

TChmBrowser::TChmBrowser(const TChmFile &File, QWidget *Parent)
    : QTextBrowser(Parent), FFile(File) {
  setOpenLinks(false);
  connect(this, &QTextBrowser::anchorClicked, this, &TChmBrowser::FollowLink);
}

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

THelpWindow::THelpWindow(const std::string &Path)
    : QWidget(nullptr), FFile(Path), FTitle(FFile.Title()) {
  setObjectName("BrvHelpWindow");
  setAttribute(Qt::WA_DeleteOnClose);
  auto *Splitter = new QSplitter(this);
  FContents = new QTreeWidget(Splitter);
  FContents->setObjectName("Contents");
  FContents->setHeaderHidden(true);
  FBrowser = new TChmBrowser(FFile, Splitter);
  FBrowser->setObjectName("Topic");
  Splitter->addWidget(FContents);
  Splitter->addWidget(FBrowser);
  Splitter->setStretchFactor(1, 3);
  auto *Layout = new QHBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->addWidget(Splitter);
  resize(860, 600);
  FillContents();
  connect(FBrowser, &QTextBrowser::sourceChanged, this, &THelpWindow::TopicChanged);
  connect(FContents, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem *Item, int) {
    QString Local = Item->data(0, Qt::UserRole).toString();
    if (!Local.isEmpty())
      FBrowser->setSource(QUrl(Local));
  });
  connect(FContents, &QTreeWidget::itemClicked, FContents, &QTreeWidget::itemActivated);
}

QUrl THelpWindow::TopicUrl(const std::string &ArchivePath) {
  QUrl Url;
  Url.setScheme(Scheme);
  Url.setPath(QString::fromStdString(ArchivePath));
  return Url;
}

bool THelpWindow::ShowContext(uint32_t ContextId) {
  std::string Topic = FFile.TopicOfContext(ContextId);
  if (Topic.empty())
    return false;
  FBrowser->setSource(TopicUrl(Topic));
  return true;
}

void THelpWindow::FillContents() {
  // The contents file is a site map: nested <UL> lists whose <OBJECT
  // type="text/sitemap"> items carry <param name="Name"> and "Local".
  std::string File = FFile.ContentsFile();
  std::optional<std::string> Data = File.empty() ? std::nullopt : FFile.Read(File);
  if (!Data)
    return;
  const QString Text = DecodeHtml(*Data);
  QRegularExpression Token(R"(<\s*(/?)\s*(ul|object|param)\b([^>]*)>)",
                           QRegularExpression::CaseInsensitiveOption);
  std::vector<QTreeWidgetItem *> Parents{nullptr};
  QTreeWidgetItem *Last = nullptr;
  QString Name, Local;
  bool InObject = false;
  for (auto It = Token.globalMatch(Text); It.hasNext();) {
    QRegularExpressionMatch Match = It.next();
    const bool Closing = !Match.captured(1).isEmpty();
    const QString Tag = Match.captured(2).toLower();
    if (Tag == "ul") {
      if (!Closing)
        Parents.push_back(Last);
      else if (Parents.size() > 1)
        Parents.pop_back();
    } else if (Tag == "object") {
      if (!Closing) {
        InObject = true;
        Name.clear();
        Local.clear();
      } else if (InObject) {
        InObject = false;
        QTreeWidgetItem *Parent = Parents.back();
        Last = Parent != nullptr ? new QTreeWidgetItem(Parent) : new QTreeWidgetItem(FContents);
        Last->setText(0, Name);
        if (!Local.isEmpty())
          Last->setData(0, Qt::UserRole,
                        TopicUrl(FFile.ArchivePathOf(Local.toStdString())).toString());
      }
    } else if (InObject) {
      const QString ParamName = Attribute(Match.captured(3), "name").toLower();
      if (ParamName == "name")
        Name = Attribute(Match.captured(3), "value");
      else if (ParamName == "local")
        Local = Attribute(Match.captured(3), "value");
    }
  }
  FContents->expandAll();
}

void THelpWindow::TopicChanged() {
  const QString Topic = FBrowser->documentTitle();
  const QString Title = QString::fromStdString(FTitle);
  setWindowTitle(Title.isEmpty() ? Topic : Topic.isEmpty() ? Title : Topic + " - " + Title);
  const QString Current = FBrowser->source().adjusted(QUrl::RemoveFragment).toString();
  for (QTreeWidgetItemIterator It(FContents); *It; ++It)
    if ((*It)->data(0, Qt::UserRole).toString() == Current) {
      FContents->setCurrentItem(*It);
      break;
    }
}
