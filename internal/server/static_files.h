#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "internal/server/http.h"

namespace quorvalent::server {

// Serves the public web directory at "/". A path that would leave the directory (dot segments,
// encoded or not, symbolic links pointing out) counts as not found.
class StaticFiles {
public:
    explicit StaticFiles(std::filesystem::path root);

    // True when a file answered the request; false means "go on down the chain".
    bool Serve(const Request& req, Response& res) const;

    const std::filesystem::path& Root() const { return root_; }

private:
    std::filesystem::path root_;  // canonical, when it exists
};

std::string_view ContentTypeFor(std::string_view extension);

}  // namespace quorvalent::server
