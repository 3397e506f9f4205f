/*
 * Builds the whole text of one request by appending to a single string, so the bytes come out in
 * exactly the order of the statements.
 */
#include "transport/http_request.h"

#include "content/decimal_text.h"

namespace reportsdk {

std::string BuildRequestText(bool isPost, const std::string& origin, const std::string& target,
                             bool keepAlive, const std::string& host, const std::string& body) {
  const bool sendsBody = isPost && !body.empty();
  std::string text;
  // The fixed text, an added '/' and a ten-digit length together fit in 160 bytes.
  text.reserve(160 + origin.size() + target.size() + host.size() +
               (sendsBody ? body.size() : 0));
  text += isPost ? "POST " : "GET ";
  text += origin;
  if (target.empty() || (target[0] != '/' && target[0] != '\\')) text += '/';
  text += target;
  text += " HTTP/1.1\r\n";
  text += "Accept: */*\r\n";
  text += "Content-Type: application/octet-stream\r\n";
  text += keepAlive ? "Connection: Keep-Alive\r\n" : "Connection: Close\r\n";
  text += "Host: ";
  text += host;
  text += "\r\n";
  text += "Cache-Control: no-cache\r\n";
  text += "Content-Length: ";
  // A GET and an empty POST both announce 0, so the header agrees with what follows the blank
  // line.
  text += sendsBody ? FormatUInt32(static_cast<uint32_t>(body.size())) : std::string("0");
  text += "\r\n\r\n";
  if (sendsBody) text += body;
  return text;
}

}  // namespace reportsdk
