#include "internal/server/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>

#include "internal/helpers/text.h"
#include "internal/interfaces/photos.h"

namespace quorvalent::server {

namespace fs = std::filesystem;

StaticFiles::StaticFiles(const fs::path& root) : cache_(std::make_unique<Cache>()) {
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
bool HasHiddenSegment(std::string_view rel) { return rel.starts_with('.') || rel.find("/.") != std::string_view::npos; }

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

// Files kept open by the cache (OpenFile), within StaticFiles::kMaxOpenFiles.
std::atomic<int> openFiles{0};

// Reads the file whole; `keep` receives its descriptor instead of closing it when the file is
// large enough to be sent from it and the cache may hold another open file.
bool ReadWhole(const fs::path& p, std::string& out, int* keep = nullptr) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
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
    out.resize(done);
    if (keep && done == static_cast<std::size_t>(st.st_size) && done >= StaticFiles::kSendFromFileBytes) {
        if (openFiles.fetch_add(1) < StaticFiles::kMaxOpenFiles) {
            *keep = fd;
            return true;
        }
        openFiles.fetch_sub(1);
    }
    ::close(fd);
    return true;
}

// The open file of `bytes`, counted among the cache's open files for as long as it lives.
std::shared_ptr<const OpenFile> KeepOpen(int fd, const std::string* bytes) {
    return {new OpenFile(fd, bytes), [](const OpenFile* f) {
                delete f;
                openFiles.fetch_sub(1);
            }};
}
}  // namespace

std::string_view ContentTypeFor(std::string_view ext) {
    const std::string e = helpers::ToLower(ext);
    struct Entry {
        std::string_view ext, type;
    };
    static constexpr Entry kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".xml", "application/xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".svg", "image/svg+xml"},
        {".ico", "image/vnd.microsoft.icon"},
        {".bmp", "image/bmp"},
        {".avif", "image/avif"},
        {".heic", "image/heic"},
        {".pdf", "application/pdf"},
        {".wasm", "application/wasm"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".map", "application/json"},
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

bool AcceptsEncoding(std::optional<std::string_view> header, std::string_view coding) {
    if (!header) return false;
    std::string_view rest = *header;
    std::optional<bool> star;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const auto semi = item.find(';');
        const auto name = helpers::TrimBlanks(item.substr(0, semi));
        bool allowed = true;
        if (semi != std::string_view::npos) {
            // "q=0", "q=0.0", "q=0.000" refuse; any other weight takes it.
            auto param = helpers::TrimBlanks(item.substr(semi + 1));
            if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
                param.remove_prefix(2);
                allowed = param.find_first_not_of("0.") != std::string_view::npos;
            }
        }
        if (helpers::IEquals(name, coding)) return allowed;
        if (name == "*") star = allowed;
    }
    return star.value_or(false);
}

std::string HttpDateOf(std::int64_t unixSeconds) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::optional<std::int64_t> ParseHttpDate(std::string_view text) {
    static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // IMF-fixdate only ("Sun, 06 Nov 1994 08:49:37 GMT"), which is what every client sends back.
    if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT") return std::nullopt;
    auto num = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    const auto month = kMonths.find(text.substr(8, 3));
    const auto day = num(5, 2), year = num(12, 4), h = num(17, 2), m = num(20, 2), sec = num(23, 2);
    if (month == std::string_view::npos || month % 3 != 0 || !day || !year || !h || !m || !sec) return std::nullopt;
    std::tm tm{};
    tm.tm_year = *year - 1900;
    tm.tm_mon = static_cast<int>(month / 3);
    tm.tm_mday = *day;
    tm.tm_hour = *h;
    tm.tm_min = *m;
    tm.tm_sec = *sec;
    return static_cast<std::int64_t>(::timegm(&tm));
}

void SetPageSecurityHeaders(Response& res, std::string_view policy) {
    res.SetHeader("Content-Security-Policy", std::string(policy));
    res.SetHeader("X-Content-Type-Options", "nosniff");
    res.SetHeader("Referrer-Policy", "no-referrer");
}

namespace {

// Kinds of files that the build stores compressed beside themselves.
bool Compressible(std::string_view contentType) {
    return contentType.starts_with("text/") || contentType.starts_with("application/json") ||
           contentType.starts_with("application/xml") || contentType.starts_with("image/svg+xml") ||
           contentType.starts_with("application/wasm") || contentType.starts_with("application/manifest+json");
}

// The client's copy is current: an ETag it sent matches (weakly), or, without If-None-Match,
// the file has not changed since the date it sent.
bool NotModified(const Request& req, const std::string& etag, std::int64_t modifiedSecond) {
    if (auto inm = req.Header("If-None-Match")) {
        std::string_view rest = *inm;
        const std::string_view mine = std::string_view(etag);
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            auto tag = helpers::TrimBlanks(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            if (tag.starts_with("W/")) tag.remove_prefix(2);
            if (tag == "*" || tag == mine) return true;
        }
        return false;
    }
    if (auto ims = req.Header("If-Modified-Since"))
        if (auto since = ParseHttpDate(helpers::TrimBlanks(*ims))) return modifiedSecond <= *since;
    return false;
}

// The size asked for by "size=N" in the query: none without it; 0 when it names no copy (or
// is given twice).
std::optional<int> SizeAskedFor(std::string_view query) {
    std::optional<int> size;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) != "size") continue;
        if (size) return 0;
        const auto value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        size = interfaces::Photos::SizeOf(value).value_or(0);
    }
    return size;
}

void SetFileHeaders(Response& res, const std::string& rel, std::string_view contentType, StaticFiles::Kind kind,
                    const std::string& encoding, bool varies) {
    using Kind = StaticFiles::Kind;
    res.status = 200;
    res.SetHeader("Content-Type", std::string(contentType));
    res.SetHeader("X-Content-Type-Options", "nosniff");
    if (!encoding.empty()) res.SetHeader("Content-Encoding", encoding);
    if (varies) res.SetHeader("Vary", "Accept-Encoding");
    switch (kind) {
        case Kind::Upload:
            res.SetHeader("Content-Disposition", "attachment");
            res.SetHeader("Content-Security-Policy", "sandbox");
            // Stored names are random and never reused: what is at one stays as it is.
            res.SetHeader("Cache-Control", "public, max-age=31536000, immutable");
            break;
        case Kind::Page:
            SetPageSecurityHeaders(res);
            res.SetHeader("Cache-Control", "no-cache");  // a new build shows at once
            break;
        case Kind::Asset:
        case Kind::UploadedImage:
            // The front-end's build names these files by their content, and photos have random
            // names that are never reused.
            res.SetHeader("Cache-Control", "public, max-age=31536000, immutable");
            break;
        case Kind::Other:
            // The service worker, the manifest, the icon: fixed names, asked again every time
            // (and answered 304 while they stay the same).
            res.SetHeader("Cache-Control", "no-cache");
            break;
    }
    (void)rel;
}

}  // namespace

std::optional<StaticFiles::Cached> StaticFiles::Load(const std::string& rel, std::string_view encoding,
                                                     std::chrono::steady_clock::time_point now, bool copy) const {
    const std::string key = std::string(encoding) + ":" + rel;
    {
        std::shared_lock lk(cache_->mu);
        auto it = cache_->files.find(key);
        if (it != cache_->files.end() && now < it->second.expires) return it->second;
    }
    std::string full = root_.native();
    if (!rel.empty()) {
        full.push_back('/');
        full.append(rel);
    }
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0) return std::nullopt;
    if (S_ISDIR(st.st_mode)) full.append("/index.html");
    std::string original = full;
    if (encoding == "br") full.append(".br");
    else if (encoding == "gzip") full.append(".gz");
    // Symbolic links may not lead out of the public directory (but for the photo directory link).
    std::error_code ec;
    auto canon = fs::canonical(full, ec);
    if (ec) return std::nullopt;
    const auto name = PublicName(canon);
    // Hidden names are never served, but for a photo's copy asked for by its photo's address
    // (`copy`), and then only the file of exactly that name, not one that a link leads to.
    if (!name || (HasHiddenSegment(*name) && !(copy && *name == rel))) return std::nullopt;
    // The type and the kind are those of the file as it is, whatever coding it is sent in; a
    // link inside the directory may lead elsewhere in it, so they follow the file read.
    auto canonOriginal = encoding.empty() ? canon : fs::canonical(original, ec);
    if (ec) return std::nullopt;
    const auto originalName = encoding.empty() ? name : PublicName(canonOriginal);
    if (!originalName) return std::nullopt;
    struct stat ost {};
    if (!encoding.empty() && (::stat(canonOriginal.c_str(), &ost) != 0 || !S_ISREG(ost.st_mode))) return std::nullopt;
    auto body = std::make_shared<std::string>();
    struct stat fst {};
    int fd = -1;
    if (::stat(canon.c_str(), &fst) != 0 || !ReadWhole(canon, *body, &fd)) return std::nullopt;
    Cached c;
    if (fd >= 0) c.file = KeepOpen(fd, body.get());
    // A compressed file older than its original is left over from an earlier build.
    if (!encoding.empty() && fst.st_mtim.tv_sec < ost.st_mtim.tv_sec) return std::nullopt;
    c.body = std::move(body);
    c.kind = KindOf(*originalName);
    // An upload that is not a raster image is bytes to download: never a type that a browser runs
    // or renders (script, HTML, XML, SVG), so that it cannot start as a worker, a service worker,
    // a module or a page of the site.
    c.contentType = c.kind == Kind::Upload ? std::string_view("application/octet-stream")
                                           : ContentTypeFor(canonOriginal.extension().native());
    c.encoding = std::string(encoding);
    const struct stat& which = encoding.empty() ? fst : ost;
    char tag[64];
    std::snprintf(tag, sizeof tag, "\"%llx-%llx%s%s\"", static_cast<unsigned long long>(which.st_size),
                  static_cast<unsigned long long>(which.st_mtim.tv_sec) * 1000000000ull +
                      static_cast<unsigned long long>(which.st_mtim.tv_nsec),
                  encoding.empty() ? "" : "-", std::string(encoding).c_str());
    c.etag = tag;
    c.modifiedSecond = which.st_mtim.tv_sec;
    c.lastModified = HttpDateOf(c.modifiedSecond);
    c.expires = now + kCacheTime;
    Remember(key, c);
    return c;
}

StaticFiles::Outcome StaticFiles::Lookup(const Request& req, Response& res) const {
    using K = Outcome::Kind;
    std::string rel;
    if (!CleanPath(req.path, rel)) return {};
    const auto now = std::chrono::steady_clock::now();
    const bool photo = rel.starts_with("files/");
    std::optional<Cached> file;
    if (photo) {
        if (auto size = SizeAskedFor(req.query)) {
            if (*size == 0) return {K::BadSize, {}, {}};
            const auto slash = rel.rfind('/');
            const std::string fileName = rel.substr(slash + 1);
            // Copies are made only for a stored name: one file name right in `files`.
            if (slash != 5 || fileName.empty() || fileName[0] == '.') return {};
            file = Load("files/" + interfaces::Photos::CopyFileName(fileName, *size), "", now, true);
            if (!file) {
                if (!Load(rel, "", now)) return {};
                return {K::NeedsCopies, "/" + rel, root_ / rel};
            }
            file->contentType = "image/webp";
            file->kind = Kind::UploadedImage;
        } else {
            file = Load(rel, "", now);
        }
    } else {
        // The build's compressed files, when the client takes them; else the file as it is.
        const auto accept = req.Header("Accept-Encoding");
        for (std::string_view coding : {"br", "gzip"})
            if (!file && AcceptsEncoding(accept, coding)) file = Load(rel, coding, now);
        if (!file) file = Load(rel, "", now);
    }
    if (!file) return {};
    const bool varies = !photo && Compressible(file->contentType);
    SetFileHeaders(res, rel, file->contentType, file->kind, file->encoding, varies);
    res.SetHeader("ETag", file->etag);
    res.SetHeader("Last-Modified", file->lastModified);
    if (NotModified(req, file->etag, file->modifiedSecond)) {
        res.status = 304;
        res.sharedBody.reset();
        res.bodyFile.reset();
        res.body.clear();
        return {K::Served, {}, {}};
    }
    res.sharedBody = std::move(file->body);
    res.bodyFile = std::move(file->file);
    return {K::Served, {}, {}};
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
    // (keyed by the coding and the path)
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
