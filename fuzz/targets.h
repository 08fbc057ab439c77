#pragma once
// One entry function per piece that reads outside input. The libFuzzer driver (fuzz/driver.cpp)
// calls them, and tests/fuzz_replay_test.cpp feeds every file of fuzz/corpus/<target>/ through
// the same function in the normal build, so that an input that once broke a piece stays a test.
//
// Besides "no crash, no hang, no sanitizer report", each entry checks what must hold for every
// input and calls Violation() when it does not: under libFuzzer that aborts and leaves the input
// behind; in the replay test it fails the test.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/api/v1/routes.h"
#include "internal/core/base64.h"
#include "internal/core/json.h"
#include "internal/core/utf8.h"
#include "internal/dto/place.h"
#include "internal/dto/thing.h"
#include "internal/dto/user.h"
#include "internal/helpers/search.h"
#include "internal/helpers/text.h"
#include "internal/server/bind.h"
#include "internal/server/framing.h"
#include "internal/server/jwt.h"
#include "internal/server/multipart.h"
#include "internal/server/router.h"
#include "internal/server/server.h"
#include "internal/server/target.h"
#include "internal/services/env/dotenv.h"
#include "internal/services/env/env.h"
#include "internal/services/env/intlit.h"

namespace quorvalent::fuzz {

// What a broken invariant does; the replay test replaces the default (abort) with a test failure.
inline std::function<void(const std::string&)>& ViolationHook() {
    static std::function<void(const std::string&)> hook = [](const std::string& what) {
        std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
        std::abort();
    };
    return hook;
}

inline void Violation(const std::string& what) { ViolationHook()(what); }

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Splits at the first line feed: a short selector line, then the rest.
inline std::pair<std::string_view, std::string_view> SplitFirstLine(std::string_view s) {
    const auto nl = s.find('\n');
    if (nl == std::string_view::npos) return {s, {}};
    return {s.substr(0, nl), s.substr(nl + 1)};
}

// --- .env reader --------------------------------------------------------------------------

// An accepted integer literal reads the same in decimal and without its underscores; a refused
// one has a one-line reason.
inline void CheckIntLiteral(std::string_view text) {
    const auto v = services::env::ParseIntLiteral(text);
    if (!v) {
        if (!v.error().starts_with("strconv.ParseInt: parsing ") || v.error().find('\n') != std::string::npos)
            Violation("intlit: reason \"" + v.error() + "\"");
        return;
    }
    const auto dec = services::env::ParseIntLiteral(std::to_string(*v));
    if (!dec || *dec != *v) Violation("intlit: " + std::string(text) + " does not read back in decimal");
    std::string plain(text);
    std::erase(plain, '_');
    const auto bare = services::env::ParseIntLiteral(plain);
    if (!bare || *bare != *v) Violation("intlit: " + std::string(text) + " reads otherwise without underscores");
}

inline int Env(const std::uint8_t* data, std::size_t size) {
    // A fixed environment, so that a replayed input behaves as it did under the fuzzer.
    const services::env::Lookup lookup = [](const std::string& name) -> std::optional<std::string> {
        if (name == "HOME") return std::string("/home/fuzz");
        if (name == "EMPTY") return std::string();
        if (name == "SPACED") return std::string(" a b ");
        return std::nullopt;
    };
    const std::string_view text = AsText(data, size);
    auto parsed = services::env::ParseDotenv(text, lookup);

    // CR, LF and CRLF all end a line: the same text with LF alone reads the same.
    std::string lf;
    lf.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            lf.push_back(text[i]);
            continue;
        }
        lf.push_back('\n');
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    const auto again = services::env::ParseDotenv(lf, lookup);
    if (parsed.has_value() != again.has_value() || (parsed && *parsed != *again) ||
        (!parsed && parsed.error().message != again.error().message))
        Violation("env: the line ends changed what the text means");

    if (!parsed) {
        if (parsed.error().message.empty()) Violation("env: an error without a text");
        return 0;
    }
    std::map<std::string, std::string> values;
    for (const auto& s : *parsed) {
        values[s.key] = s.value;
        CheckIntLiteral(s.value);
        if (s.key.empty()) Violation("env: a setting without a key");
        for (char c : s.key) {
            const bool ok =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
            if (!ok) Violation("env: key \"" + s.key + "\" holds a character keys cannot have");
        }
    }
    // The settings as a configuration: a bad integer is a decoding error, never anything worse.
    auto env = services::env::FromValues(values);
    if (!env && env.error().message.find("error(s) decoding:") == std::string::npos)
        Violation("env: the configuration failed with \"" + env.error().message + "\"");
    return 0;
}

// --- router over the real route table -------------------------------------------------------

inline const server::Router& RealRouter() {
    static const server::Router router = [] {
        server::Router r;
        const server::Handler none = [](server::Context&) -> boost::asio::awaitable<Status> { co_return Status{}; };
        for (const auto& route : api::v1::RouteTable()) r.Add(std::string(route.method), std::string(route.path), none);
        return r;
    }();
    return router;
}

inline std::string AsciiUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

inline int Router(const std::uint8_t* data, std::size_t size) {
    // First byte: the method (one of the allowed ones, or the first line as it stands).
    if (size == 0) return 0;
    std::string_view rest = AsText(data + 1, size - 1);
    std::string method;
    if (data[0] < 0xF0) {
        method = std::string(server::kMethods[data[0] % std::size(server::kMethods)]);
    } else {
        auto [line, after] = SplitFirstLine(rest);
        method = std::string(line);
        rest = after;
    }
    const std::string path(rest);
    const auto& router = RealRouter();
    const auto m = router.Find(method, path);

    using Outcome = server::Router::Match::Outcome;
    if (m.outcome == Outcome::Found) {
        if (!m.route) Violation("router: found without a route");
        const bool serves = m.route->method == method || (method == "HEAD" && m.route->method == "GET");
        if (!serves) Violation("router: " + method + " " + path + " matched a " + m.route->method + " route");
        for (const auto& p : m.params) {
            if (p.number && helpers::ParseInt(p.text) != *p.number)
                Violation("router: integer parameter " + p.name + " holds \"" + p.text + "\"");
            if (p.text.empty() && p.name != "*") Violation("router: empty parameter " + p.name);
        }
    } else if (m.outcome == Outcome::MethodNotAllowed) {
        if (m.allow.empty()) Violation("router: 405 without an Allow list");
    } else if (!m.allow.empty()) {
        Violation("router: 404 with an Allow list");
    }

    // Letter case and one trailing slash never change which route serves a path.
    const auto same = [&](const server::Router::Match& o, const char* how) {
        if (o.outcome != m.outcome || o.route != m.route || o.allow != m.allow)
            Violation(std::string("router: ") + how + " changed the match of " + method + " " + path);
    };
    same(router.Find(method, AsciiUpper(path)), "upper case");
    if (!path.empty() && path.front() == '/' && path.back() != '/')
        same(router.Find(method, path + "/"), "a trailing slash");
    return 0;
}

// --- request target: the one path that every step of the chain uses --------------------------

inline int RequestTarget(const std::uint8_t* data, std::size_t size) {
    // First byte: the method; the rest is the target as received.
    if (size == 0) return 0;
    const std::string method(server::kMethods[data[0] % std::size(server::kMethods)]);
    const std::string_view target = AsText(data + 1, size - 1);
    const auto t = server::ParseTarget(method, target);
    if (!t) {
        if (!target.empty() && target.front() == '/' && target.find("..") == std::string_view::npos &&
            target.find("%2") == std::string_view::npos)
            Violation("target: refused an origin-form target without dot segments: " + std::string(target));
        return 0;
    }
    const std::string& path = t->path;
    if (path == "*") {
        if (method != "OPTIONS" || target != "*") Violation("target: \"*\" for " + method);
        return 0;
    }
    if (path.empty() || path.front() != '/') Violation("target: path without a leading slash: " + path);
    if (path.find("//") != std::string::npos) Violation("target: repeated slash left in " + path);
    const auto q = target.find('?');
    if (t->query != (q == std::string_view::npos ? std::string_view() : target.substr(q + 1)))
        Violation("target: query changed for " + std::string(target));
    // Normal form is a fixed point: a second reading changes nothing.
    const auto again = server::ParseTarget(method, path);
    if (!again || again->path != path) Violation("target: not a fixed point: " + path);
    // The token check guards every path that begins with "/api": whatever the router serves from
    // the API's routes must be such a path.
    const auto m = RealRouter().Find(method, path);
    if (m.route && m.route->pattern.starts_with("/api") && !helpers::IStartsWith(path, "/api"))
        Violation("target: " + path + " reaches " + m.route->pattern + " past the token check");
    return 0;
}

// --- body framing: what the parser frames is what the framing rule let through ----------------

inline int Framing(const std::uint8_t* data, std::size_t size) {
    namespace http = boost::beast::http;
    http::request_parser<http::string_body> parser;
    parser.header_limit(server::kHeaderLimit);
    parser.body_limit(server::kBodyLimit);
    boost::beast::error_code ec;
    std::string_view in = AsText(data, size);
    while (!in.empty() && !parser.is_header_done()) {
        const auto used = parser.put(boost::asio::buffer(in.data(), in.size()), ec);
        if (ec || used == 0) break;
        in.remove_prefix(used);
    }
    if (ec || !parser.is_header_done()) return 0;
    const auto& head = parser.get();
    std::vector<std::string_view> codings;
    for (auto [it, end] = head.equal_range(http::field::transfer_encoding); it != end; ++it)
        codings.push_back(it->value());
    const bool hasLength = head.count(http::field::content_length) > 0;
    if (server::FramingError(codings, hasLength)) return 0;
    // Accepted: the body is delimited in exactly one way, the one the headers name.
    if (!codings.empty() && !parser.chunked()) Violation("framing: Transfer-Encoding accepted but not read as chunked");
    if (codings.empty() && parser.chunked()) Violation("framing: read as chunked without Transfer-Encoding");
    if (parser.chunked() && parser.content_length()) Violation("framing: chunked with a length");
    if (!parser.chunked() && !parser.content_length() && !parser.is_done())
        Violation("framing: a body of unknown length would be read");
    return 0;
}

// --- token check -----------------------------------------------------------------------------

inline constexpr std::string_view kJwtSecret = "fuzz-secret";
inline constexpr std::int64_t kJwtNow = 1700000000;

inline int Jwt(const std::uint8_t* data, std::size_t size) {
    // First byte even: the whole "Authorization" header; odd: a bare token.
    if (size == 0) return 0;
    const std::string_view input = AsText(data + 1, size - 1);
    std::string_view token;
    Result<boost::json::object> claims;
    if (data[0] % 2 == 0) {
        claims = server::jwt::Verify(input, kJwtSecret, kJwtNow);
        if (!claims) {
            if (claims.error().message.empty()) Violation("jwt: a refusal without a text");
            return 0;
        }
        // Success means "Bearer" (any case) and the token after it, trimmed.
        token = input.substr(6);
        constexpr std::string_view kBlanks = " \t\n\v\f\r";
        while (!token.empty() && kBlanks.find(token.front()) != std::string_view::npos) token.remove_prefix(1);
        while (!token.empty() && kBlanks.find(token.back()) != std::string_view::npos) token.remove_suffix(1);
    } else {
        claims = server::jwt::VerifyToken(input, kJwtSecret, kJwtNow);
        if (!claims) {
            if (claims.error().message.empty()) Violation("jwt: a refusal without a text");
            return 0;
        }
        token = input;
    }
    // An accepted token carries a correct HS256 signature over its first two parts.
    const auto dot2 = token.rfind('.');
    if (dot2 == std::string_view::npos || token.find('.') == dot2)
        Violation("jwt: accepted a token without three parts");
    const std::string_view signingInput = token.substr(0, dot2);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    HMAC(EVP_sha256(), kJwtSecret.data(), static_cast<int>(kJwtSecret.size()),
         reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size(), mac, &macLen);
    // Strict base64 gives every MAC one spelling (padding aside), so the texts must be equal.
    std::string_view sig = token.substr(dot2 + 1);
    while (!sig.empty() && sig.back() == '=') sig.remove_suffix(1);
    const std::string want =
        base64::Encode(std::string_view(reinterpret_cast<const char*>(mac), macLen), base64::kRawURL);
    if (sig != want) Violation("jwt: accepted a token whose signature is wrong");
    const auto* exp = claims->if_contains("exp");
    if (exp && exp->is_number() && exp->to_number<double>() <= static_cast<double>(kJwtNow))
        Violation("jwt: accepted an expired token");
    // Checked again (a thread remembers its last good token), it is accepted with the same
    // claims; later, once its expiry has passed, it is refused all the same.
    const auto again = server::jwt::VerifyToken(token, kJwtSecret, kJwtNow);
    if (!again || *again != *claims) Violation("jwt: the same token checked again gave another answer");
    if (exp && exp->is_number() && exp->to_number<double>() < 4e9) {
        const auto later = server::jwt::VerifyToken(token, kJwtSecret, 4000000000);
        if (later) Violation("jwt: accepted a token after its expiry");
    }
    return 0;
}

// --- body readers -----------------------------------------------------------------------------

inline server::Request BodyRequest(std::string contentType, std::string_view body) {
    server::Request req;
    req.method = "POST";
    req.target = req.path = "/api/v1/fuzz";
    req.headers.emplace_back("Content-Type", std::move(contentType));
    req.body = std::string(body);
    return req;
}

// The JSON writer's text for any record must be JSON (invalid UTF-8 is replaced, not copied).
template <class T>
void CheckWritable(const T& record, const char* what) {
    const std::string text = json::Write(record);
    boost::system::error_code ec;
    (void)boost::json::parse(text, ec);
    if (ec) Violation(std::string(what) + ": the JSON writer made broken JSON: " + text);
}

// The record's fields as other body formats, by declared name, for round trips.
inline std::string PercentAll(std::string_view v) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : v) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

inline std::string XmlEscape(std::string_view v) {
    std::string out;
    for (char c : v) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Calls fn(name, text) for every field that has a value, integers in decimal.
template <class T, class Fn>
void EachText(const T& record, Fn&& fn) {
    fields::ForEach<T>([&](auto const& f) {
        const auto& m = record.*(f.member);
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, std::string>) fn(f.name, std::string_view(m));
        else if constexpr (std::is_same_v<M, std::int64_t>) fn(f.name, std::string_view(std::to_string(m)));
        else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
            if (m) fn(f.name, std::string_view(*m));
        } else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>) {
            if (m) fn(f.name, std::string_view(std::to_string(*m)));
        }
    });
}

// Strict UTF-8: no overlong forms, surrogates or values above U+10FFFF.
inline bool IsUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || s.size() - i < len) return false;
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

template <class T>
bool AllUtf8(const T& record) {
    bool ok = true;
    EachText(record, [&](std::string_view, std::string_view text) { ok = ok && IsUtf8(text); });
    return ok;
}

template <class T>
std::string FormOf(const T& record) {
    std::string out;
    EachText(record, [&](std::string_view name, std::string_view text) {
        if (!out.empty()) out.push_back('&');
        out += PercentAll(name) + "=" + PercentAll(text);
    });
    return out;
}

// None when a text holds a NUL byte, which an XML text cannot carry.
template <class T>
std::optional<std::string> XmlOf(const T& record) {
    std::string out = "<r>";
    bool nul = false;
    EachText(record, [&](std::string_view name, std::string_view text) {
        nul = nul || text.find('\0') != std::string_view::npos;
        out += "<" + std::string(name) + ">" + XmlEscape(text) + "</" + std::string(name) + ">";
    });
    if (nul) return std::nullopt;
    return out + "</r>";
}

// Binds the request into a record, validates it and writes it back out.
template <class T>
Result<T> BindOne(const server::Request& req, const char* what) {
    T record;
    auto st = server::Bind(req, record);
    if (!st) {
        if (st.error().HttpStatus() != 400) Violation(std::string(what) + ": a bind failure that is not a 400");
        if (st.error().message.empty()) Violation(std::string(what) + ": a bind failure without a text");
        return Fail(std::move(st.error()));
    }
    (void)server::Validate(record);
    CheckWritable(record, what);
    return record;
}

enum class Format { Json, Form, Xml };

// Binds into three record shapes: integers and texts, an optional integer, optional texts.
// Whatever format a record was read from, written as JSON, as a form or as XML and read again
// it is the same record.
inline void BindAll(const server::Request& req, const char* what) {
    auto thing = BindOne<dto::AddThingRequest>(req, what);
    auto place = BindOne<dto::AddPlaceRequest>(req, what);
    auto user = BindOne<dto::UpdateUserRequest>(req, what);
    auto again = [&](const auto& record, Format format) {
        using T = std::decay_t<decltype(record)>;
        std::string body, type;
        switch (format) {
            case Format::Json:
                body = json::Write(record), type = "application/json";
                break;
            case Format::Form:
                body = FormOf(record), type = "application/x-www-form-urlencoded";
                break;
            case Format::Xml: {
                auto xml = XmlOf(record);
                if (!xml) return;
                body = *xml, type = "application/xml";
                break;
            }
        }
        // JSON texts are UTF-8 by definition; a record holding other bytes cannot go that way.
        if (format == Format::Json && !AllUtf8(record)) return;
        auto back = BindOne<T>(BodyRequest(type, body), what);
        if (!back)
            Violation(std::string(what) + ": the record written as " + type +
                      " does not bind again: " + back.error().message);
        else if (json::Write(*back) != json::Write(record))
            Violation(std::string(what) + ": the record changed on a round trip through " + type + ": " +
                      json::Write(record) + " became " + json::Write(*back));
    };
    for (auto format : {Format::Json, Format::Form, Format::Xml}) {
        if (thing) again(*thing, format);
        if (place) again(*place, format);
        if (user) again(*user, format);
    }
}

inline int BindJson(const std::uint8_t* data, std::size_t size) {
    BindAll(BodyRequest("application/json; charset=utf-8", AsText(data, size)), "json");
    return 0;
}

inline int BindForm(const std::uint8_t* data, std::size_t size) {
    BindAll(BodyRequest("application/x-www-form-urlencoded", AsText(data, size)), "form");
    return 0;
}

inline int BindXml(const std::uint8_t* data, std::size_t size) {
    // First byte picks the spelling of the type, so both XML types are reached.
    if (size == 0) return 0;
    const char* type = data[0] % 2 ? "application/xml" : "text/xml; charset=utf-8";
    BindAll(BodyRequest(type, AsText(data + 1, size - 1)), "xml");
    return 0;
}

inline std::string QuotedParam(std::string_view v) {
    std::string out = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// The form written again as a plain multipart body, with a boundary that none of its texts holds.
inline std::pair<std::string, std::string> MultipartOf(const server::MultipartForm& form, std::string_view original) {
    std::string boundary = "QvFuzzBoundary";
    while (original.find(boundary) != std::string_view::npos) boundary += "x";
    std::string body;
    for (const auto& [name, value] : form.values)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=" + QuotedParam(name) + "\r\n\r\n" + value +
                "\r\n";
    for (const auto& f : form.files)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=" + QuotedParam(f.field) +
                "; filename=" + QuotedParam(f.filename) + "\r\nContent-Type: " + f.contentType + "\r\n\r\n" +
                f.content + "\r\n";
    body += "--" + boundary + "--\r\n";
    return {"multipart/form-data; boundary=" + boundary, body};
}

// First line: the Content-Type value (boundary included); the rest: the body.
inline int Multipart(const std::uint8_t* data, std::size_t size) {
    auto [type, body] = SplitFirstLine(AsText(data, size));
    const auto req = BodyRequest(std::string(type), body);
    auto form = server::ParseMultipartForm(req);
    if (form) {
        for (const auto& f : form->files) {
            if (f.filename.find_first_of("/\\") != std::string::npos || f.filename == "." || f.filename == "..")
                Violation("multipart: file name \"" + f.filename + "\" can leave its directory");
            if (f.field.empty()) Violation("multipart: a file part without a field name");
        }
        for (const auto& [name, value] : form->values)
            if (name.empty()) Violation("multipart: a value without a field name");
        // Written again and read again, the form is the same; a file that lost its whole name
        // would come back as a text field, so those are left out.
        server::MultipartForm named = *form;
        std::erase_if(named.files, [](const server::FilePart& f) { return f.filename.empty(); });
        if (!named.values.empty() || !named.files.empty()) {
            auto [type2, body2] = MultipartOf(named, body);
            auto back = server::ParseMultipartForm(BodyRequest(type2, body2));
            if (!back) {
                Violation("multipart: the form written again does not read: " + back.error().message);
            } else {
                bool same = back->values == named.values && back->files.size() == named.files.size();
                for (std::size_t i = 0; same && i < named.files.size(); ++i) {
                    const auto &x = named.files[i], &y = back->files[i];
                    same = x.field == y.field && x.filename == y.filename && x.contentType == y.contentType &&
                           x.content == y.content;
                }
                if (!same) Violation("multipart: the form changed when written and read again");
            }
        }
    } else if (form.error().HttpStatus() != 400 && form.error().HttpStatus() != 500) {
        Violation("multipart: a failure that is neither 400 nor 500");
    }
    BindAll(req, "multipart");
    return 0;
}

// --- search text ------------------------------------------------------------------------------

inline int Search(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw = AsText(data, size);
    (void)helpers::QueryUnescape(raw);
    const auto text = helpers::SearchText(raw);
    if (!text) return 0;
    // What passes is valid UTF-8 of letters, digits, inner blanks and the punctuation of words:
    // no "%", "_", backslash, quote or control character reaches the search pattern.
    if (text->empty() || text->front() == ' ' || text->back() == ' ')
        Violation("search: accepted text with surrounding blanks: \"" + *text + "\"");
    std::size_t chars = 0;
    for (std::size_t i = 0, n = 0; i < text->size(); ++chars, i += n) {
        char32_t cp = 0;
        n = utf8::Decode(*text, i, cp);
        if (n == 0) {
            Violation("search: accepted invalid UTF-8: \"" + *text + "\"");
            return 0;
        }
        const bool ascii = cp < 0x80;
        const bool ok = ascii ? (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
                                    std::string_view(" -'.,/&+#").find(static_cast<char>(cp)) != std::string_view::npos
                              : cp > 0xA0;  // no C1 control, no no-break space
        if (!ok) Violation("search: accepted the character " + std::to_string(static_cast<unsigned>(cp)));
    }
    if (chars < 3) Violation("search: accepted fewer than three characters: \"" + *text + "\"");
    return 0;
}

// Every target by name: the name of its corpus directory and of its make target (fuzz-<name>).
struct Target {
    const char* name;
    int (*run)(const std::uint8_t*, std::size_t);
};

inline constexpr Target kTargets[] = {
    {"env", &Env},
    {"router", &Router},
    {"jwt", &Jwt},
    {"bind_json", &BindJson},
    {"bind_form", &BindForm},
    {"bind_xml", &BindXml},
    {"multipart", &Multipart},
    {"search", &Search},
    {"target", &RequestTarget},
    {"framing", &Framing},
};

}  // namespace quorvalent::fuzz
