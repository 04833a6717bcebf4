/*
 * Converts between a list and comma text. ReadCommaText walks the text once with the cursor At.
 * WriteCommaText quotes just the items that hold a character which would end an unquoted item, or
 * a double quote.
 */
#include "notify/CommaText.h"

namespace {

bool IsSkipped(char C) {
  const unsigned char Code = static_cast<unsigned char>(C);
  // Codes 1 to 32 are skipped; NUL is left out because it already ends the text.
  return Code >= 1 && Code <= 32;
}

} // namespace

std::vector<std::string> ReadCommaText(const std::string &Text) {
  // The text ends at a NUL, as a stored text does.
  const size_t End = Text.find('\0') == std::string::npos ? Text.size() : Text.find('\0');
  std::vector<std::string> Items;
  size_t At = 0;
  auto SkipBlanks = [&] {
    while (At < End && IsSkipped(Text[At]))
      ++At;
  };

  SkipBlanks();
  while (At < End) {
    std::string Item;
    if (Text[At] == '"') {
      ++At;
      while (At < End) {
        if (Text[At] == '"') {
          // A doubled quote stands for one: "a""b" reads as a"b.
          if (At + 1 < End && Text[At + 1] == '"') {
            Item.push_back('"');
            At += 2;
            continue;
          }
          ++At; // the closing quote
          break;
        }
        Item.push_back(Text[At++]);
      }
    } else {
      while (At<End &&static_cast<unsigned char>(Text[At])> 32 && Text[At] != ',')
        Item.push_back(Text[At++]);
    }
    Items.push_back(std::move(Item));
    SkipBlanks();
    if (At < End && Text[At] == ',') {
      // For "a," this adds the empty item after a. For "a, " the comma is not last, the blank
      // after it is skipped, and only a is read.
      if (At + 1 == End)
        Items.emplace_back();
      ++At;
      SkipBlanks();
    }
  }
  return Items;
}

std::string WriteCommaText(const std::vector<std::string> &Items) {
  // Without this, the item would be written as empty text, which reads back as no items at all.
  if (Items.size() == 1 && Items[0].empty())
    return "\"\"";
  std::string Text;
  for (size_t I = 0; I < Items.size(); ++I) {
    const std::string &Item = Items[I];
    bool Quote = false;
    for (char C : Item)
      if (static_cast<unsigned char>(C) <= 32 || C == '"' || C == ',')
        Quote = true;
    if (I > 0)
      Text += ',';
    if (!Quote) {
      Text += Item;
      continue;
    }
    Text += '"';
    for (char C : Item) {
      if (C == '"')
        Text += '"';
      Text += C;
    }
    Text += '"';
  }
  return Text;
}
