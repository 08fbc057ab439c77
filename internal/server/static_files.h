#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/server/http.h"

namespace quorvalent::server {

// Serves the public web directory at "/". A path that would leave the directory (dot segments,
// encoded or not, symbolic links pointing out) counts as not found. The one link that may point
// out is the photo directory `files` itself, which an installation may keep elsewhere (the
// package links it to /var/lib): what lies below its target is served too.
//
// A file that was read stays in memory for 10 seconds and is served from there: a file changed
// or removed on disk may be answered as it was for that long.
//
// Every file carries an ETag and a Last-Modified date and is answered 304 when the client's copy
// is current. The front-end's files are sent as the build's brotli or gzip file beside them
// ("x.js.br", "x.js.gz") when the client takes that coding. A photo's smaller copies are asked
// for as the photo's address with "?size=320" or "?size=1280".
class StaticFiles {
public:
    explicit StaticFiles(const std::filesystem::path& root);
    ~StaticFiles();

    struct Outcome {
        enum class Kind {
            Pass,         // no file: go on down the chain
            Served,       // the answer is in the response
            BadSize,      // a photo asked for with a size that is none of the copies' sizes
            NeedsCopies,  // the photo exists but its copies are not made yet
        } kind = Kind::Pass;
        std::string storedName;          // NeedsCopies: "/files/NAME"
        std::filesystem::path original;  // NeedsCopies: the photo's file
    };
    Outcome Lookup(const Request& req, Response& res) const;
    // True when a file answered the request; false means "go on down the chain".
    bool Serve(const Request& req, Response& res) const { return Lookup(req, res).kind == Outcome::Kind::Served; }

    const std::filesystem::path& Root() const { return root_; }

    static constexpr auto kCacheTime = std::chrono::seconds(10);
    static constexpr std::size_t kCacheMaxFileBytes = 1 << 20;
    static constexpr std::size_t kCacheMaxBytes = 32 << 20;
    // Cached files at least this large keep their file open, up to this many at once, and are
    // sent from it without being copied (see OpenFile).
    static constexpr std::size_t kSendFromFileBytes = 64 << 10;
    static constexpr int kMaxOpenFiles = 64;

    // Sent with every HTML page of the front-end: only the site's own scripts run, never inline ones.
    static constexpr std::string_view kPageSecurityPolicy =
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
        "connect-src 'self'; worker-src 'self'; manifest-src 'self'; object-src 'none'; base-uri 'none'; "
        "frame-ancestors 'none'; form-action 'self'";

    // What a file is to the browser, which decides the headers that keep it from running as
    // active content in the site's origin.
    enum class Kind { Page, Asset, Upload, UploadedImage, Other };

private:
    struct Cached {
        std::shared_ptr<const std::string> body;
        std::shared_ptr<const OpenFile> file;  // body's bytes as an open file, or none
        std::string_view contentType;
        Kind kind;
        std::string encoding;      // "br", "gzip" or "" (the file as it is)
        std::string etag;          // quoted
        std::string lastModified;  // HTTP date
        std::int64_t modifiedSecond = 0;
        std::chrono::steady_clock::time_point expires;
    };
    struct Cache {
        std::shared_mutex mu;
        std::unordered_map<std::string, Cached> files;  // by the cleaned path below the root
        std::size_t bytes = 0;
    };
    void Remember(const std::string& key, Cached entry) const;
    // The file at `rel` (below the root) as sent with `encoding`, from the cache or the disk.
    std::optional<Cached> Load(const std::string& rel, std::string_view encoding,
                               std::chrono::steady_clock::time_point now, bool copy = false) const;

    // The file's path as the public directory names it ("files/x.png"), or none when it lies
    // outside the directory and the photo directory.
    std::optional<std::string> PublicName(const std::filesystem::path& canonical) const;

    std::filesystem::path root_;       // canonical, when it exists
    std::filesystem::path filesRoot_;  // canonical target of root_/files when that is a link
    std::unique_ptr<Cache> cache_;
};

std::string_view ContentTypeFor(std::string_view extension);

// Whether an Accept-Encoding header takes the coding ("br", "gzip"): named or "*", with q > 0.
bool AcceptsEncoding(std::optional<std::string_view> header, std::string_view coding);

// A time as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), and back (none when it is not one).
std::string HttpDateOf(std::int64_t unixSeconds);
std::optional<std::int64_t> ParseHttpDate(std::string_view text);

// The headers of every HTML page the process serves (the front-end's, the API description's, the
// metrics page): the given Content-Security-Policy (which forbids framing), no MIME sniffing, and
// no referrer.
void SetPageSecurityHeaders(Response& res, std::string_view policy = StaticFiles::kPageSecurityPolicy);

// The kind of a file by its path below the public directory ("files/x.png", "index.html").
StaticFiles::Kind KindOf(std::string_view rel);

}  // namespace quorvalent::server
