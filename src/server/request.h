// A request as the server's handlers see it: read off the connection by the
// HTTP front (http_parse.h), answered through http.h.
#pragma once

#include <map>
#include <string>

namespace kelpin::server {

struct Request {
  std::string method;
  std::string path;  // decoded, without the query
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string peer;  // the client's address, for rate limits only
};

}  // namespace kelpin::server
