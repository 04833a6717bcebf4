// The web-folder action of the check: publishes the expanded page as one file
// at the web-folder address.
#pragma once

#include <string>

// True when the page was published. False when it was not, with ErrText
// naming the failure (empty when the upload logged its own failure line).
bool SendByFrontPage(const std::string &Text, std::string &ErrText);
