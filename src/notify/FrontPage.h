// The web-folder action of the check (TBRVNotify::SendByFrontPage, defined
// here): publishes the expanded page as one file at the web-folder address.
#pragma once

#include <string>

// Creates or replaces the resource at URL with the bytes of LocalFile, with
// User and Password (basic or digest authentication, as the server asks).
// True on success; after any failure logs "FrontPage upload failed.  Error
// \"<message>\"." and returns False. Never raises.
bool FrontPageUpload(const std::string &LocalFile, const std::string &URL, const std::string &User,
                     const std::string &Password);

// The address that FrontPageUpload writes to: URL unchanged when it begins
// with "http://" or "https://" in any letter case, else "http://" + URL.
std::string FrontPageTarget(const std::string &URL);
