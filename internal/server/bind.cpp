#include "internal/server/bind.h"

#include <boost/json/basic_parser_impl.hpp>
#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <new>

#include "internal/helpers/text.h"
#include "internal/server/multipart.h"

namespace quorvalent::server::detail {

namespace {

// The media type, lower-cased and without parameters; a "+suffix" subtype becomes the suffix,
// so that application/problem+json reads as application/json.
std::string MediaType(std::string_view contentType) {
    std::string type = helpers::ToLower(helpers::TrimBlanks(contentType.substr(0, contentType.find(';'))));
    std::size_t slash = type.find('/');
    std::size_t plus = type.rfind('+');
    if (slash != std::string::npos && plus != std::string::npos && plus > slash) type.erase(slash + 1, plus - slash);
    return type;
}

// A value as it appears in an error text: quoted and cut short.
std::string Quote(std::string_view s) {
    constexpr std::size_t kMax = 64;
    std::string out = "\"";
    out.append(s.substr(0, kMax));
    if (s.size() > kMax) out.append("...");
    out.push_back('"');
    return out;
}

// The record being filled.
class Target {
public:
    Target(const RecordInfo& info, void* record) : info_(info), record_(record) {}

    // The field for a JSON key (byKey) or a declared name: an exact match first, then one that
    // ignores letter case. Null when the record has no such field.
    const FieldSlot* Find(std::string_view name, bool byKey, bool& exact) const {
        for (std::size_t i = 0; i < info_.count; ++i)
            if ((byKey ? info_.fields[i].key : info_.fields[i].name) == name) {
                exact = true;
                return &info_.fields[i];
            }
        exact = false;
        for (std::size_t i = 0; i < info_.count; ++i)
            if (helpers::IEquals(byKey ? info_.fields[i].key : info_.fields[i].name, name)) return &info_.fields[i];
        return nullptr;
    }

    void* Member(const FieldSlot& f) const { return f.member(record_); }
    std::uint64_t Bit(const FieldSlot& f) const { return std::uint64_t{1} << (&f - info_.fields); }
    std::string_view TypeName() const { return info_.typeName; }

private:
    const RecordInfo& info_;
    void* record_;
};

// Decimal with an optional sign; empty on success, else the reason.
std::string ParseInt(std::string_view fieldName, std::string_view text, std::int64_t& out) {
    const auto v = helpers::ParseInt(text);
    if (v) {
        out = *v;
        return {};
    }
    std::string err = "field ";
    err.append(fieldName);
    if (v.error() == helpers::IntError::Range) return err + ": integer " + Quote(text) + " out of range";
    return err + ": invalid integer " + Quote(text);
}

// A text value of a form field or an XML element into a field. An empty text leaves an integer
// field as it is. Empty on success, else the reason.
std::string AssignText(const Target& t, const FieldSlot& f, std::string_view text, std::string_view intBlanks) {
    void* m = t.Member(f);
    switch (f.slot) {
        case Slot::String:
            static_cast<std::string*>(m)->assign(text);
            return {};
        case Slot::OptString:
            static_cast<std::optional<std::string>*>(m)->emplace(text);
            return {};
        case Slot::Int64:
        case Slot::OptInt64: {
            std::string_view digits = helpers::Trim(text, intBlanks);
            if (digits.empty()) return {};
            std::int64_t v = 0;
            if (std::string err = ParseInt(f.name, digits, v); !err.empty()) return err;
            if (f.slot == Slot::Int64) *static_cast<std::int64_t*>(m) = v;
            else *static_cast<std::optional<std::int64_t>*>(m) = v;
            return {};
        }
    }
    return {};
}

// ---- application/json

// Receives the parser's events and fills the record on the way, without building a document.
// Type mismatches are kept until the end, so that broken JSON is reported as such first.
class JsonSink {
public:
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    using error_code = boost::json::error_code;
    using string_view = boost::json::string_view;

    explicit JsonSink(Target& t) : t_(t) {}

    const std::optional<std::string>& TypeError() const { return typeError_; }

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }

    bool on_object_begin(error_code&) {
        if (depth_ > 0) Mismatch("object");
        if (depth_ == 1) field_ = nullptr;
        ++depth_;
        return true;
    }
    bool on_object_end(std::size_t, error_code&) { return Close(); }
    bool on_array_begin(error_code&) {
        Mismatch("array");
        if (depth_ == 1) field_ = nullptr;
        ++depth_;
        return true;
    }
    bool on_array_end(std::size_t, error_code&) { return Close(); }

    bool on_key_part(string_view s, std::size_t, error_code&) {
        if (depth_ == 1) key_.append(s.data(), s.size());
        return true;
    }
    bool on_key(string_view s, std::size_t, error_code&) {
        if (depth_ != 1) return true;
        std::string_view name(s.data(), s.size());
        if (!key_.empty()) name = key_.append(name);
        bool exact = false;
        field_ = t_.Find(name, true, exact);
        // A key that only matches without regard to letter case never replaces the value of
        // the exact key, whichever comes first.
        if (field_ && exact) exactKeys_ |= t_.Bit(*field_);
        else if (field_ && (exactKeys_ & t_.Bit(*field_))) field_ = nullptr;
        key_.clear();
        return true;
    }

    bool on_string_part(string_view s, std::size_t, error_code&) {
        AppendString(s);
        return true;
    }
    bool on_string(string_view s, std::size_t, error_code&) {
        AppendString(s);
        stringStarted_ = false;
        field_ = nullptr;
        return true;
    }

    bool on_number_part(string_view s, error_code&) {
        if (field_ || depth_ == 0) number_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t v, string_view s, error_code&) {
        if (Current(Slot::Int64) || Current(Slot::OptInt64)) {
            void* m = t_.Member(*field_);
            if (field_->slot == Slot::Int64) *static_cast<std::int64_t*>(m) = v;
            else *static_cast<std::optional<std::int64_t>*>(m) = v;
            EndValue();
            return true;
        }
        return NumberMismatch(s);
    }
    // Beyond int64, or written with a fraction or an exponent: never an integer field.
    bool on_uint64(std::uint64_t, string_view s, error_code&) { return NumberMismatch(s); }
    bool on_double(double, string_view s, error_code&) { return NumberMismatch(s); }

    bool on_bool(bool b, error_code&) {
        Mismatch("bool");
        EndValue();
        return true;
    }
    bool on_null(error_code&) {
        if (Current(Slot::OptString)) static_cast<std::optional<std::string>*>(t_.Member(*field_))->reset();
        else if (Current(Slot::OptInt64)) static_cast<std::optional<std::int64_t>*>(t_.Member(*field_))->reset();
        EndValue();
        return true;
    }

    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }

private:
    bool Current(Slot s) const { return depth_ == 1 && field_ && field_->slot == s; }

    bool Close() {
        --depth_;
        EndValue();
        return true;
    }
    void EndValue() {
        if (depth_ <= 1) field_ = nullptr;
        number_.clear();
    }

    void AppendString(string_view s) {
        if (Current(Slot::String) || Current(Slot::OptString)) {
            void* m = t_.Member(*field_);
            std::string* target = nullptr;
            if (field_->slot == Slot::String) {
                target = static_cast<std::string*>(m);
            } else {
                auto* opt = static_cast<std::optional<std::string>*>(m);
                if (!stringStarted_) opt->emplace();
                target = &**opt;
            }
            if (!stringStarted_) target->clear();
            target->append(s.data(), s.size());
            stringStarted_ = true;
        } else if (!stringStarted_) {
            Mismatch("string");
            stringStarted_ = true;
        }
    }

    bool NumberMismatch(string_view s) {
        number_.append(s.data(), s.size());
        Mismatch("number " + number_);
        EndValue();
        return true;
    }

    // A value of the wrong kind for the field it is given to, or a top level that is no object.
    void Mismatch(std::string_view what) {
        if (typeError_) return;
        if (depth_ == 0) {
            typeError_ =
                "json: cannot unmarshal " + std::string(what) + " into value of type " + std::string(t_.TypeName());
        } else if (depth_ == 1 && field_) {
            bool isInt = field_->slot == Slot::Int64 || field_->slot == Slot::OptInt64;
            typeError_ = "json: cannot unmarshal " + std::string(what) + " into field " + std::string(t_.TypeName()) +
                         "." + std::string(field_->key) + " of type " + (isInt ? "int64" : "string");
        }
    }

    Target& t_;
    std::size_t depth_ = 0;             // open objects and arrays
    const FieldSlot* field_ = nullptr;  // the field the next value at the top object's level goes to
    std::uint64_t exactKeys_ = 0;       // fields already named by their exact key
    bool stringStarted_ = false;
    std::string key_;     // a key delivered in pieces
    std::string number_;  // a number delivered in pieces, for error texts
    std::optional<std::string> typeError_;
};

Status BindJson(std::string_view body, Target& t) {
    boost::json::basic_parser<JsonSink> parser(boost::json::parse_options{}, t);
    boost::json::error_code ec;
    std::size_t used = parser.write_some(false, body.data(), body.size(), ec);
    if (ec == boost::json::error::incomplete) return HttpFail(400, "unexpected end of JSON input");
    if (ec) return HttpFail(400, "invalid JSON at offset " + std::to_string(used) + ": " + ec.message());
    if (used < body.size())
        return HttpFail(400, "invalid JSON at offset " + std::to_string(used) + ": extra data after the value");
    if (const auto& err = parser.handler().TypeError()) return HttpFail(400, *err);
    return {};
}

// ---- application/x-www-form-urlencoded

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes and "+" as a blank; empty on success, else the reason.
std::string FormDecode(std::string_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            int hi = i + 1 < in.size() ? HexValue(in[i + 1]) : -1;
            int lo = i + 2 < in.size() ? HexValue(in[i + 2]) : -1;
            if (hi < 0 || lo < 0) return "invalid URL escape " + Quote(in.substr(i, 3));
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return {};
}

// Text fields by declared name; the first value of a field counts, as when a form value is read.
class TextFields {
public:
    explicit TextFields(Target& t) : t_(t) {}

    std::string Set(std::string_view name, std::string_view value, std::string_view intBlanks = {}) {
        bool exact = false;
        const FieldSlot* f = t_.Find(name, false, exact);
        if (!f || (done_ & t_.Bit(*f))) return {};
        done_ |= t_.Bit(*f);
        return AssignText(t_, *f, value, intBlanks);
    }

private:
    Target& t_;
    std::uint64_t done_ = 0;
};

Status BindForm(std::string_view body, Target& t) {
    TextFields fields(t);
    std::string key, value;
    std::size_t pos = 0;
    while (pos <= body.size()) {
        std::size_t amp = body.find('&', pos);
        std::string_view pair = body.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        pos = amp == std::string_view::npos ? body.size() + 1 : amp + 1;
        if (pair.empty()) continue;
        std::size_t eq = pair.find('=');
        std::string err = FormDecode(pair.substr(0, eq), key);
        if (err.empty() && eq != std::string_view::npos) err = FormDecode(pair.substr(eq + 1), value);
        else if (err.empty()) value.clear();
        if (err.empty()) err = fields.Set(key, value);
        if (!err.empty()) return HttpFail(400, "failed to decode: " + err);
    }
    return {};
}

// ---- multipart/form-data

Status BindMultipart(const Request& req, Target& t) {
    auto form = ParseMultipartForm(req);
    if (!form) return Fail(std::move(form.error()));
    TextFields fields(t);
    for (const auto& [name, value] : form->values)
        if (std::string err = fields.Set(name, value); !err.empty()) return HttpFail(400, "failed to decode: " + err);
    return {};
}

// ---- text/xml, application/xml

Status BindXml(std::string_view body, Target& t) {
    // pugixml reads no external entities and expands no entities declared in a DTD.
    pugi::xml_document doc;
    // parse_ws_pcdata keeps a text made of blanks only, which pugixml drops by default.
    pugi::xml_parse_result parsed =
        doc.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!parsed) {
        std::string msg = "failed to unmarshal: ";
        msg += parsed.description();
        if (parsed.status != pugi::status_no_document_element) msg += " at offset " + std::to_string(parsed.offset);
        return HttpFail(400, msg);
    }
    TextFields fields(t);
    std::string text;
    for (pugi::xml_node child = doc.document_element().first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        text.clear();
        for (pugi::xml_node n = child.first_child(); n; n = n.next_sibling())
            if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) text += n.value();
        if (std::string err = fields.Set(child.name(), text, " \t\r\n"); !err.empty())
            return HttpFail(400, "failed to unmarshal: " + err);
    }
    return {};
}

Status Read(const Request& req, Target& t) {
    auto contentType = req.Header("Content-Type");
    const std::string type = contentType ? MediaType(*contentType) : std::string();
    try {
        if (type.starts_with("application/json")) return BindJson(req.body, t);
        if (type.starts_with("application/x-www-form-urlencoded")) return BindForm(req.body, t);
        if (type.starts_with("multipart/form-data")) return BindMultipart(req, t);
        if (type.starts_with("text/xml") || type.starts_with("application/xml")) return BindXml(req.body, t);
    } catch (const std::bad_alloc&) {
        return Fail(Error::Plain("out of memory while reading the request body"));
    }
    return HttpFail(400, "Unprocessable Entity");
}

// The database stores no NUL character in a text, and cutting the text there would store
// something else than was sent: such a text is the client's mistake, whatever the reader.
Status RefuseNul(const RecordInfo& info, const Target& t) {
    for (std::size_t i = 0; i < info.count; ++i) {
        const FieldSlot& f = info.fields[i];
        const std::string* text = nullptr;
        if (f.slot == Slot::String) {
            text = static_cast<const std::string*>(t.Member(f));
        } else if (f.slot == Slot::OptString) {
            const auto* opt = static_cast<const std::optional<std::string>*>(t.Member(f));
            if (*opt) text = &**opt;
        }
        if (text && text->find('\0') != std::string::npos)
            return HttpFail(400,
                            "field " + std::string(f.name) + ": a text must not contain the NUL character (U+0000)");
    }
    return {};
}

}  // namespace

Status BindRecord(const Request& req, const RecordInfo& info, void* record) {
    Target t(info, record);
    if (auto st = Read(req, t); !st) return st;
    return RefuseNul(info, t);
}

}  // namespace quorvalent::server::detail

namespace quorvalent::server {

std::vector<dto::ValidateErrorResponse> CreateValidateErrorResponse(const std::vector<FieldError>& errors) {
    std::vector<dto::ValidateErrorResponse> out;
    out.reserve(errors.size());
    for (const auto& e : errors) out.push_back(dto::ValidateErrorResponse{e.field, e.tag, e.param});
    return out;
}

}  // namespace quorvalent::server
