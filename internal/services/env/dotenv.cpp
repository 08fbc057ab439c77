#include "internal/services/env/dotenv.h"

#include <cstdlib>
#include <unordered_map>

#include "internal/helpers/text.h"

namespace quorvalent::services::env {

namespace {

// The blanks within a line.
constexpr std::string_view kLineBlanks = " \t\v\f";

bool IsBlank(char c) { return kLineBlanks.find(c) != std::string_view::npos; }

bool IsKeyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

bool IsNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

std::string_view Trim(std::string_view s) { return helpers::Trim(s, kLineBlanks); }

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::size_t KeyLength(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && IsKeyChar(s[n])) ++n;
    return n;
}

// Where a setting's key and value lie in a trimmed line.
struct Match {
    std::string_view key;
    std::size_t valueStart = 0;  // offset in the line
};

// "KEY = value" or "KEY: value" starting at `at`.
std::optional<Match> MatchAssignment(std::string_view line, std::size_t at) {
    const std::size_t klen = KeyLength(line.substr(at));
    if (klen == 0) return std::nullopt;
    const std::size_t afterKey = at + klen;
    std::size_t p = afterKey;
    while (p < line.size() && IsBlank(line[p])) ++p;
    if (p < line.size() && line[p] == '=') {
        ++p;
    } else if (afterKey + 1 < line.size() && line[afterKey] == ':' && IsBlank(line[afterKey + 1])) {
        p = afterKey + 1;
    } else {
        return std::nullopt;
    }
    while (p < line.size() && IsBlank(line[p])) ++p;
    return Match{line.substr(at, klen), p};
}

// Offset just past "export" and its blanks, or 0 when the line does not start that way.
std::size_t ExportPrefix(std::string_view line) {
    constexpr std::string_view kExport = "export";
    if (!line.starts_with(kExport) || line.size() == kExport.size() || !IsBlank(line[kExport.size()])) {
        return 0;
    }
    std::size_t p = kExport.size();
    while (p < line.size() && IsBlank(line[p])) ++p;
    return p;
}

class Parser {
public:
    explicit Parser(const Lookup& lookup) : lookup_(lookup) {}

    Result<std::vector<Setting>> Run(std::string_view text) {
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        const auto lines = SplitLines(text);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            auto st = ParseLine(lines, i);
            if (!st) return std::unexpected(st.error());
        }
        return std::move(settings_);
    }

private:
    // Parses the setting that starts at lines[i]; moves i to its last line.
    Status ParseLine(const std::vector<std::string_view>& lines, std::size_t& i) {
        const std::string_view raw = lines[i];
        const std::string_view line = Trim(raw);
        if (line.empty() || line.front() == '#') return {};
        const auto mismatch = [&] {
            return Fail(Error::Plain("line `" + std::string(line) + "` doesn't match format"));
        };

        std::optional<Match> m;
        if (const std::size_t ex = ExportPrefix(line); ex > 0) {
            m = MatchAssignment(line, ex);
            if (!m && KeyLength(line.substr(ex)) == line.size() - ex) {
                // "export NAME" only marks a variable of the text for export: it must exist.
                if (!values_.contains(std::string(line.substr(ex)))) {
                    return Fail(Error::Plain("line `" + std::string(line) + "` has an unset variable"));
                }
                return {};
            }
        }
        if (!m) m = MatchAssignment(line, 0);
        if (!m) return mismatch();

        // Offsets refer to the trimmed line; a quoted value is read from the raw line so that
        // blanks inside the quotes survive.
        const std::size_t lead = static_cast<std::size_t>(line.data() - raw.data());
        const std::string_view rest = raw.substr(lead + m->valueStart);
        std::string value;
        if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
            const char q = rest.front();
            const bool dq = q == '"';
            std::size_t close = FindClose(rest, 1, dq);
            if (close != std::string_view::npos) {
                const std::string_view after = Trim(rest.substr(close + 1));
                if (after.empty() || after.front() == '#') {
                    value = Unquote(rest.substr(1, close - 1), dq);
                } else {
                    // Text after the closing quote: the whole thing is an ordinary value.
                    value = Expand(Unquoted(line.substr(m->valueStart)), false);
                }
            } else {
                // The value goes on over the following lines up to its closing quote.
                std::string joined(rest);
                std::string shown(line);
                for (;;) {
                    if (i + 1 >= lines.size()) return Fail(Error::Plain("missing quotes"));
                    ++i;
                    const std::size_t from = joined.size() + 1;
                    joined += '\n';
                    joined += lines[i];
                    shown += '\n';
                    shown += lines[i];
                    close = FindClose(joined, from, dq);
                    if (close != std::string::npos) break;
                }
                const std::string_view after = Trim(std::string_view(joined).substr(close + 1));
                if (!after.empty() && after.front() != '#') {
                    return Fail(Error::Plain("line `" + std::string(Trim(shown)) + "` doesn't match format"));
                }
                value = Unquote(std::string_view(joined).substr(1, close - 1), dq);
            }
        } else {
            value = Expand(Unquoted(line.substr(m->valueStart)), false);
        }
        std::string key(m->key);
        values_[key] = value;
        settings_.push_back(Setting{std::move(key), std::move(value)});
        return {};
    }

    // The first closing quote at or after `from`; in double quotes a backslash hides the next
    // character. A backslash that ends a line hides the line feed, so a scan may resume at the
    // start of the next line.
    static std::size_t FindClose(std::string_view s, std::size_t from, bool dq) {
        const char q = dq ? '"' : '\'';
        for (std::size_t k = from; k < s.size(); ++k) {
            if (dq && s[k] == '\\') {
                ++k;
                continue;
            }
            if (s[k] == q) return k;
        }
        return std::string_view::npos;
    }

    static std::string_view Unquoted(std::string_view v) {
        const std::size_t hash = v.find('#');
        if (hash != std::string_view::npos) v = v.substr(0, hash);
        return Trim(v);
    }

    std::string Unquote(std::string_view inner, bool dq) {
        if (!dq) return std::string(inner);
        return Expand(inner, true);
    }

    // Expands $NAME and ${NAME}; \$ is a literal dollar sign. With `escapes` (double quotes)
    // \n and \r are LF and CR and any other backslash is dropped before the character it precedes.
    std::string Expand(std::string_view s, bool escapes) {
        std::string out;
        out.reserve(s.size());
        for (std::size_t k = 0; k < s.size(); ++k) {
            const char c = s[k];
            if (c == '\\' && k + 1 < s.size()) {
                const char n = s[k + 1];
                if (n == '$') {
                    out += '$';
                    ++k;
                    continue;
                }
                if (escapes) {
                    out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
                    ++k;
                    continue;
                }
            }
            if (c == '$') {
                std::size_t end = k + 1;
                std::size_t next = 0;
                std::string_view name;
                if (end < s.size() && s[end] == '{') {
                    std::size_t e = end + 1;
                    while (e < s.size() && IsNameChar(s[e])) ++e;
                    if (e > end + 1 && e < s.size() && s[e] == '}') {
                        name = s.substr(end + 1, e - end - 1);
                        next = e + 1;
                    }
                } else {
                    while (end < s.size() && IsNameChar(s[end])) ++end;
                    if (end > k + 1) {
                        name = s.substr(k + 1, end - k - 1);
                        next = end;
                    }
                }
                if (!name.empty()) {
                    out += Resolve(std::string(name));
                    k = next - 1;
                    continue;
                }
            }
            out += c;
        }
        return out;
    }

    std::string Resolve(const std::string& name) {
        if (auto v = lookup_(name)) return *v;
        if (auto it = values_.find(name); it != values_.end()) return it->second;
        return {};
    }

    const Lookup& lookup_;
    std::vector<Setting> settings_;
    std::unordered_map<std::string, std::string> values_;  // latest value of each key so far
};

}  // namespace

std::optional<std::string> ProcessEnvironment(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

Result<std::vector<Setting>> ParseDotenv(std::string_view text, const Lookup& lookup) {
    return Parser(lookup).Run(text);
}

}  // namespace quorvalent::services::env
