// The mail message of the mail notification: a recipient's address text
// split into name and address, and the whole message text (header and
// body) as it goes after DATA.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

struct TMailAddress {
  std::string Name;    // display name, may be empty
  std::string Address; // the address itself, without angle brackets
};

// Splits an address text: a display name (in double quotes or not)
// followed by the address in angle brackets, or a bare address. Blanks
// around the parts are dropped.
TMailAddress ParseMailAddress(const std::string &Text);

struct TMailMessage {
  TMailAddress From;
  std::vector<TMailAddress> Recipients; // the To header, in this order
  std::string Subject;
  std::string Body;
  bool Html = false; // text/html, else text/plain
};

// The body cut into lines: a line ends at CR LF, a lone LF or a lone CR;
// a line end at the very end starts no further line.
std::vector<std::string> BodyLines(const std::string &Body);

// The message with header lines From, To (when there are recipients),
// Subject, Date (Now, local time with its offset), Message-ID,
// MIME-Version and Content-Type with the charset ("utf-8" when the texts
// are valid UTF-8, else "iso-8859-1"), then the body; every line ends with
// CR LF. A line break in the subject or a display name becomes a blank;
// texts outside printable ASCII in the header are encoded words; a
// body outside ASCII or with lines too long for SMTP goes
// quoted-printable, else 7bit. A display name goes in quotes, or as encoded
// words when it is not printable ASCII or its quoted form would not fold.
// Header lines are folded at blanks; raises ETransportError when one cannot
// be folded within SMTP's 998 characters: an address holds a part of about
// that length without a blank, or a run of blanks between two parts so long
// that the two lines cannot share it.
std::string BuildMailMessage(const TMailMessage &Message, std::time_t Now);

// Bytes in base64 (the standard alphabet, "=" padding, no line breaks).
std::string Base64(std::string_view Bytes);
