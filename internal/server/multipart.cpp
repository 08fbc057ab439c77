#include "internal/server/multipart.h"

#include <cstddef>

#include "internal/helpers/text.h"

namespace quorvalent::server {

namespace {

// Headers of one part beyond this size are refused rather than scanned without end.
constexpr std::size_t kMaxPartHeaderBytes = 16 * 1024;

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

struct Param {
    std::string name;  // lower-cased
    std::string value;
};

// Splits a header value of the form `type; name=value; name="quoted value"`. Parameters without
// "=" are skipped; the first of repeated names counts. False for an unterminated quoted string.
bool ParseHeaderValue(std::string_view v, std::string& type, std::vector<Param>& params) {
    std::size_t pos = v.find(';');
    type = helpers::ToLower(helpers::TrimBlanks(v.substr(0, pos)));
    while (pos != std::string_view::npos && pos < v.size()) {
        ++pos;  // past ';'
        while (pos < v.size() && IsSpace(v[pos])) ++pos;
        std::size_t stop = v.find_first_of("=;", pos);
        if (stop == std::string_view::npos || v[stop] == ';') {
            pos = stop;
            continue;
        }
        std::string name = helpers::ToLower(helpers::TrimBlanks(v.substr(pos, stop - pos)));
        pos = stop + 1;
        while (pos < v.size() && IsSpace(v[pos])) ++pos;
        std::string value;
        if (pos < v.size() && v[pos] == '"') {
            ++pos;
            bool closed = false;
            while (pos < v.size()) {
                char c = v[pos++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // Only an escaped quote or backslash is an escape: clients send Windows paths
                // such as C:\dir\photo.jpg unescaped inside quotes.
                if (c == '\\' && pos < v.size() && (v[pos] == '"' || v[pos] == '\\')) c = v[pos++];
                value.push_back(c);
            }
            if (!closed) return false;
            pos = v.find(';', pos);
        } else {
            std::size_t end = v.find(';', pos);
            value = std::string(helpers::TrimBlanks(v.substr(pos, end == std::string_view::npos ? end : end - pos)));
            pos = end;
        }
        if (name.empty()) continue;
        bool seen = false;
        for (const auto& p : params) seen = seen || p.name == name;
        if (!seen) params.push_back(Param{std::move(name), std::move(value)});
    }
    return true;
}

const std::string* FindParam(const std::vector<Param>& params, std::string_view name) {
    for (const auto& p : params)
        if (p.name == name) return &p.value;
    return nullptr;
}

// An extended parameter value (charset'language'percent-encoded text); none when it is not
// UTF-8 or ASCII or is badly encoded, so that the plain parameter is used instead.
std::optional<std::string> DecodeExtValue(std::string_view v) {
    std::size_t q1 = v.find('\'');
    if (q1 == std::string_view::npos) return std::nullopt;
    std::size_t q2 = v.find('\'', q1 + 1);
    if (q2 == std::string_view::npos) return std::nullopt;
    std::string charset = helpers::ToLower(v.substr(0, q1));
    if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
    return helpers::PercentDecode(v.substr(q2 + 1));
}

// The last path element, so that a name derived from it cannot leave its directory.
std::string BaseName(std::string_view name) {
    std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name == "." || name == "..") return {};
    return std::string(name);
}

// The boundary of a multipart/form-data Content-Type; false when the type is another one or
// has no usable boundary.
bool MultipartBoundary(std::string_view contentType, std::string& boundary) {
    std::string type;
    std::vector<Param> params;
    if (!ParseHeaderValue(contentType, type, params) || type != "multipart/form-data") return false;
    const std::string* b = FindParam(params, "boundary");
    // A line break inside the boundary could never match a delimiter line; it also keeps the
    // delimiter search linear, since a delimiter then holds exactly one line break.
    if (!b || b->empty() || b->find_first_of("\r\n") != std::string::npos) return false;
    boundary = *b;
    return true;
}

struct PartHeaders {
    std::optional<std::string> disposition;
    std::optional<std::string> contentType;
};

class Reader {
public:
    Reader(std::string_view body, std::string_view boundary) : body_(body) {
        dash_.reserve(boundary.size() + 2);
        dash_.append("--").append(boundary);
    }

    // Empty on success, else the reason.
    std::string Read(MultipartForm& form) {
        std::size_t cur = 0;
        Tail tail = OpenBoundary(cur);
        if (tail == Tail::Invalid) return "no opening boundary";
        delim_ = std::string(nl_) + dash_;
        while (tail == Tail::Next) {
            PartHeaders headers;
            if (std::string err = ReadHeaders(cur, headers); !err.empty()) return err;
            std::size_t end = 0, next = 0;
            tail = FindDelimiter(cur, end, next);
            if (tail == Tail::Invalid) return "missing closing boundary";
            if (std::string err = AddPart(form, headers, body_.substr(cur, end - cur)); !err.empty()) return err;
            cur = next;
        }
        return {};  // the epilogue after the closing delimiter is ignored
    }

private:
    enum class Tail { Invalid, Next, Close };

    // What follows a "--boundary" at pos: "--" closes the form; blanks and a line end start the
    // next part at *next; anything else means it was no delimiter.
    Tail ReadTail(std::size_t pos, std::size_t& next, std::string_view* lineEnd = nullptr) const {
        if (body_.compare(pos, 2, "--") == 0) return Tail::Close;
        while (pos < body_.size() && IsSpace(body_[pos])) ++pos;
        if (body_.compare(pos, 2, "\r\n") == 0) {
            next = pos + 2;
            if (lineEnd) *lineEnd = "\r\n";
            return Tail::Next;
        }
        if (body_.compare(pos, 1, "\n") == 0) {
            next = pos + 1;
            if (lineEnd) *lineEnd = "\n";
            return Tail::Next;
        }
        return Tail::Invalid;
    }

    // The first delimiter line, after any preamble. Its line end decides how the following
    // delimiters are written (CRLF, or LF from lenient clients).
    Tail OpenBoundary(std::size_t& next) {
        const std::string lineDash = "\n" + dash_;
        std::size_t pos = 0;
        if (!body_.starts_with(dash_)) {
            pos = body_.find(lineDash);
            if (pos == std::string_view::npos) return Tail::Invalid;
            ++pos;
        }
        for (;;) {
            Tail t = ReadTail(pos + dash_.size(), next, &nl_);
            if (t != Tail::Invalid) return t;
            pos = body_.find(lineDash, pos + dash_.size());
            if (pos == std::string_view::npos) return Tail::Invalid;
            ++pos;
        }
    }

    std::string ReadHeaders(std::size_t& cur, PartHeaders& headers) const {
        const std::size_t limit = std::min(body_.size(), cur + kMaxPartHeaderBytes);
        std::string* last = nullptr;  // value of the previous line, for folded continuation lines
        bool any = false;
        for (;;) {
            std::size_t eol = body_.substr(0, limit).find('\n', cur);
            if (eol == std::string_view::npos)
                return limit < body_.size() ? "part header block too large" : "unexpected end of part headers";
            std::string_view line = body_.substr(cur, eol - cur);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            cur = eol + 1;
            if (line.empty()) return {};
            if (IsSpace(line.front())) {
                if (!any) return "malformed part header line";
                if (last) last->append(" ").append(helpers::TrimBlanks(line));
                continue;
            }
            std::size_t colon = line.find(':');
            if (colon == std::string_view::npos || colon == 0) return "malformed part header line";
            std::string_view name = line.substr(0, colon);
            for (char c : name)
                if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return "malformed part header line";
            std::string_view value = helpers::TrimBlanks(line.substr(colon + 1));
            any = true;
            last = nullptr;
            std::optional<std::string>* slot = nullptr;
            if (helpers::IEquals(name, "Content-Disposition")) slot = &headers.disposition;
            else if (helpers::IEquals(name, "Content-Type")) slot = &headers.contentType;
            if (slot && !*slot) {
                slot->emplace(value);
                last = &**slot;
            }
        }
    }

    // The end of the content that starts at cur and where the next part starts.
    Tail FindDelimiter(std::size_t cur, std::size_t& end, std::size_t& next) const {
        // A part without content may be followed by the delimiter without a line break.
        if (body_.compare(cur, dash_.size(), dash_) == 0) {
            Tail t = ReadTail(cur + dash_.size(), next);
            if (t != Tail::Invalid) {
                end = cur;
                return t;
            }
        }
        std::size_t from = cur;
        for (;;) {
            std::size_t q = body_.find(delim_, from);
            if (q == std::string_view::npos) return Tail::Invalid;
            Tail t = ReadTail(q + delim_.size(), next);
            if (t != Tail::Invalid) {
                end = q;
                return t;
            }
            // delim_ holds one line break, at its start: no other delimiter begins inside it.
            from = q + delim_.size();
        }
    }

    static std::string AddPart(MultipartForm& form, const PartHeaders& headers, std::string_view content) {
        if (!headers.disposition) return {};  // not a form field
        std::string type;
        std::vector<Param> params;
        if (!ParseHeaderValue(*headers.disposition, type, params)) return "malformed Content-Disposition header";
        const std::string* name = FindParam(params, "name");
        if (type != "form-data" || !name || name->empty()) return {};
        std::optional<std::string> filename;
        if (const std::string* ext = FindParam(params, "filename*")) filename = DecodeExtValue(*ext);
        if (!filename)
            if (const std::string* plain = FindParam(params, "filename")) filename = *plain;
        if (!filename || filename->empty()) {
            form.values.emplace_back(*name, std::string(content));
            return {};
        }
        std::string contentType = headers.contentType ? *headers.contentType : "application/octet-stream";
        form.files.push_back(FilePart{*name, BaseName(*filename), std::move(contentType), std::string(content)});
        return {};
    }

    std::string_view body_;
    std::string dash_;              // "--" + boundary
    std::string_view nl_ = "\r\n";  // line end of the delimiter lines
    std::string delim_;             // nl_ + dash_: how a part's content ends
};

}  // namespace

std::optional<std::string_view> MultipartForm::Value(std::string_view field) const {
    for (const auto& [k, v] : values)
        if (k == field) return std::string_view(v);
    return std::nullopt;
}

std::vector<const FilePart*> MultipartForm::Files(std::string_view field) const {
    std::vector<const FilePart*> out;
    for (const auto& f : files)
        if (f.field == field) out.push_back(&f);
    return out;
}

Result<MultipartForm> ParseMultipartForm(const Request& req) {
    std::string boundary;
    auto contentType = req.Header("Content-Type");
    if (!contentType || !MultipartBoundary(*contentType, boundary))
        return HttpFail(400, "request has no multipart/form-data Content-Type");
    if (req.body.empty()) return HttpFail(400, "form size must be greater than 0. Given 0");
    MultipartForm form;
    try {
        if (std::string err = Reader(req.body, boundary).Read(form); !err.empty())
            return HttpFail(400, "cannot read multipart/form-data body: " + err);
    } catch (const std::bad_alloc&) {
        return Fail(Error::Plain("cannot read multipart/form-data body: out of memory"));
    }
    return form;
}

}  // namespace quorvalent::server
