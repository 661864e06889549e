// The page the web port serves, built into the binary from beacon/web:
// nothing is ever read from a file at run time.
#pragma once

#include <string_view>

namespace posicast {

struct WebResource {
  std::string_view Path;  // as requested, "/app.js"
  std::string_view ContentType;
  std::string_view Body;
};

// The resource at exactly this path, or nullptr.
const WebResource* FindWebResource(std::string_view path);

}  // namespace posicast
