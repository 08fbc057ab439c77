#include "internal/server/compress.h"

#include <zlib.h>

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

void CompressAnswer(const Request& req, Response& res) {
    if (res.status != 200 || res.sharedBody || res.body.size() < kCompressMinBytes || res.secret) return;
    const auto type = res.Header("Content-Type");
    if (!type || !type->starts_with("application/json") || res.Header("Content-Encoding")) return;
    // Whether this answer is compressed depends on the request's Accept-Encoding.
    if (auto vary = res.Header("Vary"); vary && !vary->empty()) res.SetHeader("Vary", std::string(*vary) + ", Accept-Encoding");
    else res.SetHeader("Vary", "Accept-Encoding");
    if (!AcceptsEncoding(req.Header("Accept-Encoding"), "gzip")) return;
    auto gz = Gzip(res.body);
    if (!gz || gz->size() >= res.body.size()) return;
    res.body = std::move(*gz);
    res.SetHeader("Content-Encoding", "gzip");
}

}  // namespace quorvalent::server
