// Full-text search over the topics of a compiled help file: each page's text
// (its markup removed) is read once, on the first search.
#pragma once

#include "help/viewer/ChmFile.h"

#include <QString>
#include <string>
#include <vector>

struct TSearchHit {
  QString Title;     // the page's <title>, else its archive path
  std::string Topic; // archive path ("/router.htm")
};

class THelpSearch {
public:
  explicit THelpSearch(const TChmFile &File) : FFile(File) {}

  // The topics whose text holds every word of Query (words are separated by
  // blanks; letter case is ignored), ordered by title. None for a query
  // without words.
  std::vector<TSearchHit> Find(const QString &Query);

private:
  struct TPage {
    TSearchHit Hit;
    QString Text;
  };
  void Load();

  const TChmFile &FFile;
  bool FLoaded = false;
  std::vector<TPage> FPages;
};
