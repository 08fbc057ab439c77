/*
 * Wraps one libpq connection: opens it from settings, runs statements on it and closes it when its
 * owner goes away. Open hands out a Conn only after a successful connect, and Exec then blocks
 * until the server has answered and turns the answer into rows or an Error. A Conn is the sole
 * owner of its PGconn, and one that was moved from holds null and must not be used for statements.
 */
#include "internal/tools/pgconn/pgconn.h"

#include <libpq-fe.h>

#include <utility>
#include <vector>

#include "internal/interfaces/env.h"

namespace quorvalent::tools::pgconn {

namespace {

PGconn* Pg(void* p) { return static_cast<PGconn*>(p); }

std::string Trimmed(const char* s) {
    std::string out = s ? s : "";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace

db::ConnSettings SettingsFrom(const interfaces::Env& env) {
    db::ConnSettings s;
    s.host = env.GetDBHost();
    s.port = env.GetDBPort();
    s.dbname = env.GetDBName();
    s.user = env.GetDBUser();
    s.password = env.GetDBPassword();
    return s;
}

Result<Conn> Conn::Open(const db::ConnSettings& settings) {
    const std::pair<const char*, const std::string*> given[] = {
        {"host", &settings.host}, {"port", &settings.port},         {"dbname", &settings.dbname},
        {"user", &settings.user}, {"password", &settings.password}, {"application_name", &settings.applicationName},
    };
    // The two arrays run in parallel and end in a null entry, which is how libpq finds their
    // length. The values point into settings and literals, which outlive the connect call.
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : given) {
        if (v->empty()) continue;  // libpq's default
        keys.push_back(k);
        values.push_back(v->c_str());
    }
    for (const auto& [k, v] : {std::pair{"sslmode", "disable"}, std::pair{"gssencmode", "disable"},
                               std::pair{"client_encoding", "UTF8"}, std::pair{"options", "-c DateStyle=ISO,MDY"}}) {
        keys.push_back(k);
        values.push_back(v);
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // The final 0 turns off the expansion of dbname, so a name with "=" in it is taken as a name
    // and not as a connection string.
    PGconn* pg = PQconnectdbParams(keys.data(), values.data(), 0);
    if (!pg) return Fail(Error::Plain("out of memory"));
    // Ownership comes before the status check: libpq returns an object for a failed attempt too,
    // and the destructor frees it on the error return.
    Conn c(pg);
    if (PQstatus(pg) != CONNECTION_OK) return Fail(Error::Plain(Trimmed(PQerrorMessage(pg))));
    // Replaces libpq's default, which prints server notices to standard error.
    PQsetNoticeProcessor(
        pg, [](void*, const char*) {}, nullptr);
    return c;
}

Conn::Conn(Conn&& o) noexcept : pg_(std::exchange(o.pg_, nullptr)) {}
Conn& Conn::operator=(Conn&& o) noexcept {
    if (this != &o) {
        if (pg_) PQfinish(Pg(pg_));
        pg_ = std::exchange(o.pg_, nullptr);
    }
    return *this;
}
Conn::~Conn() {
    if (pg_) PQfinish(Pg(pg_));
}

Result<db::Rows> Conn::Exec(std::string_view sql, const db::Params& params) {
    // libpq needs a terminating null, which a string_view does not promise.
    const std::string text(sql);
    PGresult* res = nullptr;
    if (params.empty()) {
        res = PQexec(Pg(pg_), text.c_str());
    } else {
        std::vector<const char*> vals;
        // An unset parameter becomes a null pointer, which libpq sends as SQL NULL.
        for (const auto& p : params) vals.push_back(p ? p->c_str() : nullptr);
        res = PQexecParams(Pg(pg_), text.c_str(), static_cast<int>(vals.size()), nullptr, vals.data(), nullptr, nullptr,
                           0);
    }
    if (!res) return Fail(Error::Plain(Trimmed(PQerrorMessage(Pg(pg_)))));
    db::Rows rows(res);  // owns the result from here on
    const auto status = PQresultStatus(res);
    // An empty query counts as success, so a text holding nothing but comments passes.
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY) return rows;
    const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    // Errors that libpq raises itself, such as a lost connection, carry no SQLSTATE and end up as
    // plain text below.
    if (state && *state && primary) return Fail(Error::Postgres(primary, state));
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT) return Fail(Error::Plain("COPY is not supported here"));
    return Fail(Error::Plain(Trimmed(PQresultErrorMessage(res))));
}

bool Conn::InTransaction() const {
    const auto st = PQtransactionStatus(Pg(pg_));
    // The states left out are idle and unknown; libpq reports the latter for a broken connection.
    return st == PQTRANS_INTRANS || st == PQTRANS_INERROR || st == PQTRANS_ACTIVE;
}

std::string Conn::QuoteIdent(std::string_view name) const {
    char* q = PQescapeIdentifier(Pg(pg_), name.data(), name.size());
    // Null means failure, for instance a name invalid in the connection's encoding. The empty
    // result is unambiguous, since a quoted name has at least its two quotes.
    if (!q) return {};
    std::string out(q);
    PQfreemem(q);
    return out;
}

}  // namespace quorvalent::tools::pgconn
