#include "internal/server/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/helpers/text.h"

namespace quorvalent::server {

namespace fs = std::filesystem;

StaticFiles::StaticFiles(fs::path root) : cache_(std::make_unique<Cache>()) {
    std::error_code ec;
    auto canon = fs::canonical(root, ec);
    root_ = ec ? fs::absolute(root).lexically_normal() : canon;
    if (fs::is_symlink(root_ / "files", ec)) {
        auto target = fs::canonical(root_ / "files", ec);
        if (!ec) filesRoot_ = std::move(target);
    }
}

StaticFiles::~StaticFiles() = default;

namespace {

// A segment that starts with "." names a file that is not for the public (".env", ".git", a
// photo store's own bookkeeping): never served.
bool HasHiddenSegment(std::string_view rel) {
    return rel.starts_with('.') || rel.find("/.") != std::string_view::npos;
}

// Percent-decodes the path into the file's path below the root, its segments joined by one "/";
// refuses dot segments, hidden names and bytes that cannot be part of a file name.
bool CleanPath(std::string_view path, std::string& out) {
    const auto text = helpers::PercentDecode(path);
    if (!text || text->find_first_of(std::string_view("\0\\", 2)) != std::string::npos) return false;
    const std::string& decoded = *text;
    std::size_t start = 0;
    while (start <= decoded.size()) {
        auto slash = decoded.find('/', start);
        std::string_view seg(decoded);
        seg = seg.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (seg == "." || seg == "..") return false;
        if (!seg.empty()) {
            if (!out.empty()) out.push_back('/');
            out.append(seg);
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return !HasHiddenSegment(out);
}

bool ReadWhole(const fs::path& p, std::string& out) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < out.size()) {
        auto n = ::read(fd, out.data() + done, out.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(done);
    return true;
}
}  // namespace

std::string_view ContentTypeFor(std::string_view ext) {
    const std::string e = helpers::ToLower(ext);
    struct Entry { std::string_view ext, type; };
    static constexpr Entry kTypes[] = {
        {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"}, {".xml", "application/xml"},
        {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
        {".gif", "image/gif"}, {".webp", "image/webp"}, {".svg", "image/svg+xml"},
        {".ico", "image/vnd.microsoft.icon"}, {".bmp", "image/bmp"}, {".avif", "image/avif"},
        {".heic", "image/heic"}, {".pdf", "application/pdf"}, {".wasm", "application/wasm"},
        {".woff", "font/woff"}, {".woff2", "font/woff2"}, {".map", "application/json"},
    };
    for (const auto& t : kTypes)
        if (t.ext == e) return t.type;
    return "application/octet-stream";
}

StaticFiles::Kind KindOf(std::string_view rel) {
    const auto slash = rel.rfind('/');
    const auto dot = rel.rfind('.');
    const std::string ext = (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
                                ? std::string()
                                : helpers::ToLower(rel.substr(dot));
    if (rel.starts_with("files/")) {
        // Uploads are whatever anyone sent: only raster images are shown inline.
        static constexpr std::string_view kRaster[] = {".jpg", ".jpeg", ".png", ".gif", ".webp", ".avif", ".heic"};
        for (auto r : kRaster)
            if (ext == r) return StaticFiles::Kind::UploadedImage;
        return StaticFiles::Kind::Upload;
    }
    if (ext == ".html" || ext == ".htm") return StaticFiles::Kind::Page;
    if (rel.starts_with("assets/")) return StaticFiles::Kind::Asset;
    return StaticFiles::Kind::Other;
}

void SetPageSecurityHeaders(Response& res, std::string_view policy) {
    res.SetHeader("Content-Security-Policy", std::string(policy));
    res.SetHeader("X-Content-Type-Options", "nosniff");
    res.SetHeader("Referrer-Policy", "no-referrer");
}

namespace {
void SetFileHeaders(Response& res, std::string_view contentType, StaticFiles::Kind kind,
                    std::shared_ptr<const std::string> body) {
    using Kind = StaticFiles::Kind;
    res.status = 200;
    res.SetHeader("Content-Type", std::string(contentType));
    res.SetHeader("X-Content-Type-Options", "nosniff");
    switch (kind) {
        case Kind::Upload:
            res.SetHeader("Content-Disposition", "attachment");
            res.SetHeader("Content-Security-Policy", "sandbox");
            break;
        case Kind::Page:
            SetPageSecurityHeaders(res);
            res.SetHeader("Cache-Control", "no-cache");  // a new build shows at once
            break;
        case Kind::Asset:
            // The front-end's build names these files by their content.
            res.SetHeader("Cache-Control", "public, max-age=31536000, immutable");
            break;
        case Kind::UploadedImage:
        case Kind::Other:
            break;
    }
    res.sharedBody = std::move(body);
}
}  // namespace

bool StaticFiles::Serve(const Request& req, Response& res) const {
    std::string rel;
    if (!CleanPath(req.path, rel)) return false;
    const auto now = std::chrono::steady_clock::now();
    {
        std::shared_lock lk(cache_->mu);
        auto it = cache_->files.find(rel);
        if (it != cache_->files.end() && now < it->second.expires) {
            SetFileHeaders(res, it->second.contentType, it->second.kind, it->second.body);
            return true;
        }
    }
    std::string full = root_.native();
    if (!rel.empty()) {
        full.push_back('/');
        full.append(rel);
    }
    struct stat st{};
    if (::stat(full.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) full.append("/index.html");
    // Symbolic links may not lead out of the public directory (but for the photo directory link).
    std::error_code ec;
    auto canon = fs::canonical(full, ec);
    if (ec) return false;
    const auto name = PublicName(canon);
    if (!name || HasHiddenSegment(*name)) return false;
    auto body = std::make_shared<std::string>();
    if (!ReadWhole(canon, *body)) return false;
    // The kind follows the file actually read: a link inside the directory may lead elsewhere in it.
    const auto kind = KindOf(*name);
    // An upload that is not a raster image is bytes to download: never a type that a browser runs
    // or renders (script, HTML, XML, SVG), so that it cannot start as a worker, a service worker,
    // a module or a page of the site.
    const auto type = kind == Kind::Upload ? std::string_view("application/octet-stream")
                                           : ContentTypeFor(canon.extension().native());
    SetFileHeaders(res, type, kind, body);
    Remember(rel, Cached{std::move(body), type, kind, now + kCacheTime});
    return true;
}

std::optional<std::string> StaticFiles::PublicName(const fs::path& canon) const {
    const auto below = [&](const fs::path& dir) -> std::optional<std::string> {
        if (dir.empty()) return std::nullopt;
        auto rel = canon.lexically_relative(dir);
        if (rel.empty() || *rel.begin() == "..") return std::nullopt;
        return rel.native();
    };
    if (auto in = below(root_)) return in;
    if (auto photo = below(filesRoot_)) return "files/" + *photo;
    return std::nullopt;
}

void StaticFiles::Remember(const std::string& rel, Cached entry) const {
    const std::size_t size = entry.body->size();
    if (size > kCacheMaxFileBytes) return;
    std::unique_lock lk(cache_->mu);
    auto& c = *cache_;
    if (auto old = c.files.find(rel); old != c.files.end()) {
        c.bytes -= old->second.body->size();
        c.files.erase(old);
    }
    if (c.bytes + size > kCacheMaxBytes) {
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(c.files, [&](const auto& kv) {
            if (now < kv.second.expires) return false;
            c.bytes -= kv.second.body->size();
            return true;
        });
        if (c.bytes + size > kCacheMaxBytes) return;  // full of fresh files: serve this one uncached
    }
    c.bytes += size;
    c.files.emplace(rel, std::move(entry));
}

}  // namespace quorvalent::server
