// The texts of a compiled help file as the viewer reads them: pages decoded
// to Unicode, and site maps (the contents and the keyword index) parsed into
// their items.
#pragma once

#include <QString>
#include <string>
#include <vector>

// A page's bytes as text: the encoding that the page declares, else UTF-8,
// else windows-1252.
QString DecodeHtml(const std::string &Bytes);

// One entry of a site map: its name, the topic it points at (as written in
// the map, relative to the archive's root; may be empty) and its depth in
// the nested lists (0 = top level).
struct TSiteMapItem {
  QString Name;
  QString Local;
  int Depth = 0;
};

// The entries of a site map (nested <UL> lists of <OBJECT type="text/sitemap">
// with <param name="Name"> and <param name="Local">), in document order. An
// entry with several topics keeps the first.
std::vector<TSiteMapItem> ParseSiteMap(const QString &Text);
