/*
 * Turns page bytes into text and site-map markup into items. ParseSiteMap scans only <ul>,
 * <object> and <param> tags with one pattern, tracks the list depth and the object being filled,
 * and reads parameter values through Attribute.
 */
#include "help/viewer/HelpText.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>

namespace {

// The value of the attribute Name in a tag's text.
QString Attribute(const QString &Tag, const QString &Name) {
  // Name, then "=", then a double-quoted, single-quoted or bare value. The first match in the tag
  // is used, and groups 2 to 4 hold the value without quotes.
  QRegularExpression Pattern(Name + R"re(\s*=\s*("([^"]*)"|'([^']*)'|([^\s>]+)))re",
                             QRegularExpression::CaseInsensitiveOption);
  QRegularExpressionMatch Match = Pattern.match(Tag);
  if (!Match.hasMatch())
    return {};
  // capturedStart shows which alternative matched, so an empty quoted value returns empty instead
  // of falling through.
  for (int I = 2; I <= 4; ++I)
    if (Match.capturedStart(I) >= 0)
      return Match.captured(I);
  return {};
}

} // namespace

QString DecodeHtml(const std::string &Bytes) {
  const QByteArray Data = QByteArray::fromStdString(Bytes);
  QStringDecoder Decoder = QStringDecoder::decoderForHtml(Data);
  if (Decoder.isValid()) {
    QString Text = Decoder.decode(Data);
    // Any decoding error sends the whole page to windows-1252.
    if (!Decoder.hasError())
      return Text;
  }
  QStringDecoder Latin("windows-1252");
  return Latin.isValid() ? Latin.decode(Data) : QString::fromLatin1(Data);
}

std::vector<TSiteMapItem> ParseSiteMap(const QString &Text) {
  static const QRegularExpression Token(R"(<\s*(/?)\s*(ul|object|param)\b([^>]*)>)",
                                        QRegularExpression::CaseInsensitiveOption);
  std::vector<TSiteMapItem> Items;
  TSiteMapItem Item;
  int Depth = -1; // the first <UL> is the top level
  bool InObject = false;
  for (auto It = Token.globalMatch(Text); It.hasNext();) {
    QRegularExpressionMatch Match = It.next();
    const bool Closing = !Match.captured(1).isEmpty();
    const QString Tag = Match.captured(2).toLower();
    if (Tag == QLatin1String("ul")) {
      // A closing </ul> lowers Depth, so unbalanced lists can make it negative; the item's depth
      // is clamped at 0. For example, "<ul><object>" gives depth 0, and one nested <ul> gives 1.
      Depth += Closing ? -1 : 1;
    } else if (Tag == QLatin1String("object")) {
      if (!Closing) {
        InObject = true;
        Item = TSiteMapItem{};
        Item.Depth = std::max(Depth, 0);
      } else if (InObject) {
        InObject = false;
        Items.push_back(Item);
      }
    } else if (InObject) {
      const QString ParamName = Attribute(Match.captured(3), "name").toLower();
      if (ParamName == QLatin1String("name") && Item.Name.isEmpty())
        Item.Name = Attribute(Match.captured(3), "value");
      else if (ParamName == QLatin1String("local") && Item.Local.isEmpty())
        Item.Local = Attribute(Match.captured(3), "value");
    }
  }
  return Items;
}
