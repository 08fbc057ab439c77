// Parameter values and the reading of result rows.
#include <libpq-fe.h>

#include <charconv>
#include <string>

#include "internal/services/db/db.h"

namespace quorvalent::services::db {

Param Int(std::int64_t v) { return std::to_string(v); }
// Never yields SQL null: an empty string is sent as an empty string.
Param Text(std::string v) { return v; }
Param NullableInt(const std::optional<std::int64_t>& v) {
    if (!v) return std::nullopt;
    return std::to_string(*v);
}
Param Time(const Instant& t) { return FormatRFC3339(t); }
// Joins the decimal values with commas inside braces: 7 and -2 give "{7,-2}". An empty vector
// gives "{}", a valid empty array, so "= ANY" then matches no row.
Param IntArray(const std::vector<std::int64_t>& v) {
    std::string out;
    out.reserve(2 + v.size() * 8);
    out += '{';
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars always has
    // room and ec needs no check.
    char buf[24];
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ',';
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v[i]);
        out.append(buf, end);
    }
    out += '}';
    return out;
}

namespace {
PGresult* Res(void* p) { return static_cast<PGresult*>(p); }
}  // namespace

Rows::Rows() = default;
Rows::Rows(void* pgresult) : res_(pgresult) {}
// The source is emptied so that only one object calls PQclear on the result.
Rows::Rows(Rows&& o) noexcept : res_(o.res_) { o.res_ = nullptr; }
Rows& Rows::operator=(Rows&& o) noexcept {
    // Without this test a self-move would free the result and then lose the pointer.
    if (this != &o) {
        if (res_) PQclear(Res(res_));
        res_ = o.res_;
        o.res_ = nullptr;
    }
    return *this;
}
Rows::~Rows() {
    if (res_) PQclear(Res(res_));
}

// With no result held (default-constructed or moved from) both counts are 0, so the bounds checks
// reject every index before libpq is called.
int Rows::Size() const { return res_ ? PQntuples(Res(res_)) : 0; }
int Rows::Columns() const { return res_ ? PQnfields(Res(res_)) : 0; }

// Indices are checked here: libpq would report a bad index through the notice hooks of the
// connection that made the result, which may be gone by now.
bool Rows::IsNull(int row, int col) const {
    if (row < 0 || row >= Size() || col < 0 || col >= Columns()) return true;
    return PQgetisnull(Res(res_), row, col) != 0;
}

// The view points into the PGresult, so it must not outlive the Rows object that owns the result;
// GetText returns a copy instead.
std::string_view Rows::Text(int row, int col) const {
    if (IsNull(row, col)) return {};
    return {PQgetvalue(Res(res_), row, col), static_cast<std::size_t>(PQgetlength(Res(res_), row, col))};
}

std::string_view Rows::CommandTag() const {
    if (!res_) return {};
    return PQcmdStatus(Res(res_));
}

// PQcmdTuples gives the count as text, empty for a command that has none, which leaves 0 here.
// "12" is read digit by digit as 1, then 12.
std::int64_t Rows::Affected() const {
    if (!res_) return 0;
    const char* n = PQcmdTuples(Res(res_));
    std::int64_t v = 0;
    for (; n && *n >= '0' && *n <= '9'; ++n) v = v * 10 + (*n - '0');
    return v;
}

// An index outside the result overrides the caller's text, which is why the getters pass "" in
// that case. Column 5 of a 2-row, 3-column result ends in "no such row or column (2 rows, 3
// columns)", and the name is left out because PQfname has none to give.
Error Rows::ScanError(int row, int col, std::string_view what) const {
    std::string msg = "sql: Scan error on column index " + std::to_string(col);
    if (col >= 0 && col < Columns()) {
        msg += ", name \"";
        msg += PQfname(Res(res_), col);
        msg += "\"";
    }
    msg += ": ";
    if (row < 0 || row >= Size() || col < 0 || col >= Columns()) {
        msg += "no such row or column (" + std::to_string(Size()) + " rows, " + std::to_string(Columns()) + " columns)";
    } else {
        msg.append(what);
    }
    return Error::Plain(std::move(msg));
}

namespace {
// IsNull is also true for a bad index, so the getters test this first; otherwise a wrong column
// would pass as a null value.
bool OutOfRange(const Rows& r, int row, int col) { return row < 0 || row >= r.Size() || col < 0 || col >= r.Columns(); }
}  // namespace

Result<std::int64_t> Rows::GetInt(int row, int col) const {
    if (OutOfRange(*this, row, col)) return Fail(ScanError(row, col, ""));
    if (IsNull(row, col)) return Fail(ScanError(row, col, "converting NULL to int64 is unsupported"));
    auto text = Text(row, col);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc::result_out_of_range)
        return Fail(ScanError(row, col, "converting \"" + std::string(text) + "\" to int64: value out of range"));
    // The whole text must be consumed: "12.5" stops at the point with 12 parsed and is refused, as
    // is empty text.
    if (ec != std::errc() || end != text.data() + text.size())
        return Fail(ScanError(row, col, "converting \"" + std::string(text) + "\" to int64: invalid syntax"));
    return v;
}

Result<std::string> Rows::GetText(int row, int col) const {
    if (OutOfRange(*this, row, col)) return Fail(ScanError(row, col, ""));
    if (IsNull(row, col)) return Fail(ScanError(row, col, "converting NULL to string is unsupported"));
    return std::string(Text(row, col));
}

// Null is a successful empty optional, while a bad index stays an error.
Result<std::optional<std::int64_t>> Rows::GetNullInt(int row, int col) const {
    if (OutOfRange(*this, row, col)) return Fail(ScanError(row, col, ""));
    if (IsNull(row, col)) return std::optional<std::int64_t>{};
    auto v = GetInt(row, col);
    // GetInt's error already names the column, so it is passed on unchanged.
    if (!v) return Fail(std::move(v.error()));
    return std::optional<std::int64_t>{*v};
}

Result<std::optional<std::string>> Rows::GetNullText(int row, int col) const {
    if (OutOfRange(*this, row, col)) return Fail(ScanError(row, col, ""));
    if (IsNull(row, col)) return std::optional<std::string>{};
    return std::optional<std::string>{std::string(Text(row, col))};
}

Result<Instant> Rows::GetTime(int row, int col) const {
    if (OutOfRange(*this, row, col)) return Fail(ScanError(row, col, ""));
    if (IsNull(row, col)) return Fail(ScanError(row, col, "converting NULL to time is unsupported"));
    auto t = ParsePgTimestamp(Text(row, col));
    // The parser's message is wrapped so that the error also names the column.
    if (!t) return Fail(ScanError(row, col, t.error().message));
    return *t;
}

}  // namespace quorvalent::services::db
