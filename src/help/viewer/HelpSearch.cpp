/*
 * Builds the search data lazily: Find splits the query into words and calls Load on the first
 * search. Load reads every topic, strips its markup through QTextDocument and keeps each page's
 * title and plain text, sorted by title. Each search then scans those pages for the ones holding
 * all the words.
 */
#include "help/viewer/HelpSearch.h"

#include "help/viewer/HelpText.h"

#include <QRegularExpression>
#include <QTextDocument>
#include <algorithm>

void THelpSearch::Load() {
  // Set first, so a file with no readable topics is still loaded only once.
  FLoaded = true;
  for (const std::string &Topic : FFile.Topics()) {
    std::optional<std::string> Data = FFile.Read(Topic);
    if (!Data)
      continue;
    // The document is never laid out, so it loads no images.
    QTextDocument Page;
    Page.setHtml(DecodeHtml(*Data));
    QString Title = Page.metaInformation(QTextDocument::DocumentTitle).trimmed();
    if (Title.isEmpty())
      Title = QString::fromStdString(Topic);
    // The title is put in front of the text, so query words can match it.
    FPages.push_back({{Title, Topic}, Title + '\n' + Page.toPlainText()});
  }
  std::sort(FPages.begin(), FPages.end(), [](const TPage &A, const TPage &B) {
    return QString::localeAwareCompare(A.Hit.Title, B.Hit.Title) < 0;
  });
}

std::vector<TSearchHit> THelpSearch::Find(const QString &Query) {
  static const QRegularExpression Blanks(QStringLiteral("\\s+"));
  const QStringList Words = Query.split(Blanks, Qt::SkipEmptyParts);
  std::vector<TSearchHit> Hits;
  if (Words.isEmpty())
    return Hits;
  if (!FLoaded)
    Load();
  for (const TPage &Page : FPages)
    if (std::all_of(Words.begin(), Words.end(), [&](const QString &Word) {
          return Page.Text.contains(Word, Qt::CaseInsensitive);
        }))
      Hits.push_back(Page.Hit);
  return Hits;
}
