#include "internal/server/compress.h"

#include <libdeflate.h>

#include <cstdio>

#include "internal/server/static_files.h"

namespace quorvalent::server {

std::optional<std::string> Gzip(std::string_view bytes, int level) {
    // A compressor holds its tables: one per thread, made again only for another level.
    struct Free {
        void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    };
    thread_local std::unique_ptr<libdeflate_compressor, Free> compressor;
    thread_local int compressorLevel = 0;
    if (!compressor || compressorLevel != level) {
        compressor.reset(libdeflate_alloc_compressor(level));
        compressorLevel = level;
    }
    if (!compressor) return std::nullopt;
    // The room for the worst case is left unwritten: its untouched pages are never made resident,
    // where zeroing them would keep the whole input's size in memory for a tenth of it in use.
    std::string out;
    out.resize_and_overwrite(
        libdeflate_gzip_compress_bound(compressor.get(), bytes.size()), [&](char* buf, std::size_t room) {
            return libdeflate_gzip_compress(compressor.get(), bytes.data(), bytes.size(), buf, room);
        });
    if (out.empty()) return std::nullopt;
    return out;
}

namespace {

bool IsRead(const Request& req) { return req.method == "GET" || req.method == "HEAD"; }

// A read's answer is revalidated, never stored for others: the client sends back the ETag, and
// an answer that came out the same is 304 without its body. The tag is made from the body itself
// (its length and two checksums), so it changes whenever the answer does.
std::string BodyTag(std::string_view body) {
    char tag[48];
    std::snprintf(tag, sizeof tag, "\"j%zx-%08x%08x\"", body.size(), libdeflate_crc32(0, body.data(), body.size()),
                  libdeflate_adler32(1, body.data(), body.size()));
    return tag;
}

// Sets the validator headers of a read's answer; 304 without a body when the request names the tag.
bool AnsweredNotModified(const Request& req, Response& res, const std::string& tag) {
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
            res.sharedBody.reset();
            return true;
        }
    }
    return false;
}

// Whether an answer of that size is compressed depends on the request's Accept-Encoding.
bool VariesByEncoding(Response& res, std::size_t size) {
    if (size < kCompressMinBytes) return false;
    if (auto vary = res.Header("Vary"); vary && !vary->empty())
        res.SetHeader("Vary", std::string(*vary) + ", Accept-Encoding");
    else res.SetHeader("Vary", "Accept-Encoding");
    return true;
}

// The gzip worth sending: none when compression fails or the result is no smaller.
std::optional<std::string> Compressed(const std::string& body) {
    auto gz = Gzip(body);
    if (!gz || gz->size() >= body.size()) return std::nullopt;
    return gz;
}

// A prepared answer: its tag and gzip were made with it.
void CompressPrepared(const Request& req, Response& res) {
    const auto& a = res.prepared;
    if (res.status != 200) return;
    if (IsRead(req) && AnsweredNotModified(req, res, a->etag)) return;
    if (VariesByEncoding(res, a->body.size()) && !a->gzip.empty() &&
        AcceptsEncoding(req.Header("Accept-Encoding"), "gzip")) {
        res.SetHeader("Content-Encoding", "gzip");
        res.sharedBody = std::shared_ptr<const std::string>(a, &a->gzip);
    }
}

}  // namespace

void CompressAnswer(const Request& req, Response& res) {
    if (res.prepared) return CompressPrepared(req, res);
    if (res.status != 200 || res.sharedBody || res.secret) return;
    const auto type = res.Header("Content-Type");
    if (!type || !type->starts_with("application/json") || res.Header("Content-Encoding")) return;
    if (IsRead(req) && AnsweredNotModified(req, res, BodyTag(res.body))) return;
    if (!VariesByEncoding(res, res.body.size()) || !AcceptsEncoding(req.Header("Accept-Encoding"), "gzip")) return;
    auto gz = Compressed(res.body);
    if (!gz) return;
    res.body = std::move(*gz);
    res.SetHeader("Content-Encoding", "gzip");
}

std::shared_ptr<const PreparedJson> PrepareJson(std::string body) {
    auto p = std::make_shared<PreparedJson>();
    p->etag = BodyTag(body);
    if (body.size() >= kCompressMinBytes)
        if (auto gz = Compressed(body)) p->gzip = std::move(*gz);
    p->body = std::move(body);
    return p;
}

void AnswerPrepared(Response& res, std::shared_ptr<const PreparedJson> answer) {
    res.status = 200;
    res.SetHeader("Content-Type", "application/json");
    res.body.clear();
    res.sharedBody = std::shared_ptr<const std::string>(answer, &answer->body);
    res.prepared = std::move(answer);
}

}  // namespace quorvalent::server
