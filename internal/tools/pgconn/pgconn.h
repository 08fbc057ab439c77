#pragma once
// One blocking PostgreSQL connection, for the command-line tools (migrate, backup): they do one
// thing at a time, so nothing is gained by the pool's asynchrony, and a migration file needs the
// simple query protocol, which runs several statements given as one text.
#include <memory>
#include <string>
#include <string_view>

#include "internal/core/error.h"
#include "internal/services/db/db.h"

namespace quorvalent::interfaces {
class Env;
}  // namespace quorvalent::interfaces

namespace quorvalent::tools::pgconn {

namespace db = services::db;

// The connection settings of the configuration, as the server's pool uses them.
db::ConnSettings SettingsFrom(const interfaces::Env& env);

class Conn {
public:
    // Connects with the pool's options (no TLS, UTF-8, ISO dates); the error is libpq's text.
    static Result<Conn> Open(const db::ConnSettings& settings);

    Conn(Conn&&) noexcept;
    Conn& operator=(Conn&&) noexcept;
    ~Conn();

    // Without parameters the text may hold several statements (simple protocol); the rows are
    // those of the last one. With parameters it is one statement. Server errors keep their
    // SQLSTATE.
    Result<db::Rows> Exec(std::string_view sql, const db::Params& params = {});

    // True while a transaction is open on the connection (also after a failed statement in it).
    bool InTransaction() const;

    // An identifier quoted for splicing into a statement (for catalog names only).
    std::string QuoteIdent(std::string_view name) const;

private:
    explicit Conn(void* pg) : pg_(pg) {}
    void* pg_ = nullptr;  // PGconn
};

}  // namespace quorvalent::tools::pgconn
