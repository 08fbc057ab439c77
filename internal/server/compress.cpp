#include "internal/server/compress.h"

#include <zlib.h>

#include <cstdio>

#include "internal/server/static_files.h"

namespace quorvalent::server {

std::optional<std::string> Gzip(std::string_view bytes, int level) {
    z_stream z{};
    // 15 bits of window, +16 for the gzip wrapper; memory level 8 is zlib's default.
    if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

namespace {

// A read's answer is revalidated, never stored for others: the client sends back the ETag, and
// an answer that came out the same is 304 without its body. The tag is made from the body itself
// (its length and two checksums), so it changes whenever the answer does.
bool AnsweredNotModified(const Request& req, Response& res) {
    if ((req.method != "GET" && req.method != "HEAD") || res.secret) return false;
    const auto* data = reinterpret_cast<const Bytef*>(res.body.data());
    const auto size = static_cast<uInt>(res.body.size());
    char tag[48];
    std::snprintf(tag, sizeof tag, "\"j%zx-%08lx%08lx\"", res.body.size(), crc32(0, data, size),
                  adler32(1, data, size));
    res.SetHeader("ETag", tag);
    if (!res.Header("Cache-Control")) res.SetHeader("Cache-Control", "private, no-cache");
    const auto inm = req.Header("If-None-Match");
    if (!inm) return false;
    std::string_view rest = *inm;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        auto t = helpers::TrimBlanks(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (t.starts_with("W/")) t.remove_prefix(2);
        if (t == tag) {
            res.status = 304;
            res.body.clear();
            return true;
        }
    }
    return false;
}

}  // namespace

void CompressAnswer(const Request& req, Response& res) {
    if (res.status != 200 || res.sharedBody || res.secret) return;
    const auto type = res.Header("Content-Type");
    if (!type || !type->starts_with("application/json") || res.Header("Content-Encoding")) return;
    if (AnsweredNotModified(req, res)) return;
    if (res.body.size() < kCompressMinBytes) return;
    // Whether this answer is compressed depends on the request's Accept-Encoding.
    if (auto vary = res.Header("Vary"); vary && !vary->empty())
        res.SetHeader("Vary", std::string(*vary) + ", Accept-Encoding");
    else res.SetHeader("Vary", "Accept-Encoding");
    if (!AcceptsEncoding(req.Header("Accept-Encoding"), "gzip")) return;
    auto gz = Gzip(res.body);
    if (!gz || gz->size() >= res.body.size()) return;
    res.body = std::move(*gz);
    res.SetHeader("Content-Encoding", "gzip");
}

}  // namespace quorvalent::server
