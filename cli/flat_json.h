#pragma once
// The HTTP API's body reader.

#include <map>
#include <string>
#include <string_view>

namespace http_api {

// A body that is one JSON object of scalar members, read into name → text (strings
// decoded). False for anything else.
bool parseFlatJsonObject(std::string_view body, std::map<std::string, std::string>& out);

}  // namespace http_api
