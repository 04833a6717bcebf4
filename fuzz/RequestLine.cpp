// The request server's step from one request line to its reply: the reply is
// one line of XML that pugixml reads, an "IPs" element with its status, and
// every line that it logs is bounded and holds no raw control characters.
#include "FuzzSupport.h"

#include "service/ExternalComm.h"

#include <pugixml.hpp>

namespace {

// The server takes lines of at most this many characters.
constexpr size_t MaxLineLength = 16384;
// A logged line: the request, each byte at most four characters when it is
// shown escaped, and the message around it.
constexpr size_t MaxLogLength = 4 * MaxLineLength + 1024;

bool IsControl(unsigned char C) {
  return C < 32 || C == 127;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > MaxLineLength)
    return 0;
  const std::string Line(reinterpret_cast<const char *>(Data), Size);
  const TCommAnswer Answer = AnswerRequestLine(Line);

  for (unsigned char C : Answer.Reply)
    Fuzz::Check(C != '\r' && C != '\n', "the reply holds a line break", Answer.Reply);
  pugi::xml_document Doc;
  const pugi::xml_parse_result Parsed = Doc.load_buffer(Answer.Reply.data(), Answer.Reply.size());
  Fuzz::Check(static_cast<bool>(Parsed), "the reply is no XML", Answer.Reply);
  const pugi::xml_node Root = Doc.document_element();
  Fuzz::Check(std::string_view(Root.name()) == "IPs" && Root.attribute("Status"),
              "the reply is no IPs element with a status", Answer.Reply);

  for (const TCommLogLine &Log : {Answer.Request, Answer.Outcome}) {
    Fuzz::Check(Log.Text.size() <= MaxLogLength, "a log line is not bounded");
    for (unsigned char C : Log.Text)
      Fuzz::Check(!IsControl(C), "a log line holds a control character", Log.Text);
  }
  return 0;
}
