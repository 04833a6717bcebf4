// Reading and writing a list stored as comma text: the form in which the configuration
// window stores the lines of its recipient box in one setting.
#pragma once

#include <string>
#include <vector>

// The items of Text. Items are separated by commas; blanks and control
// characters around them are skipped. An item that begins with a double
// quote runs to the next lone double quote (a doubled one inside stands for
// one double quote; without a closing quote it runs to the end); any other
// item ends at the first comma, blank or control character. A comma that
// ends the text adds one empty item. A NUL character ends the text.
std::vector<std::string> ReadCommaText(const std::string &Text);

// Items as comma text: joined by commas, an item holding a blank, a control
// character, a comma or a double quote enclosed in double quotes (a double
// quote inside doubled). A single empty item gives two double quotes.
std::string WriteCommaText(const std::vector<std::string> &Items);
