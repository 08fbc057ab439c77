#pragma once
// Failures travel as values. One Error type serves every layer: an HTTP error carries its
// status, a database error its SQLSTATE, and the "no row" result of a single-row read is one
// recognisable value. A request function that has already written its own answer (for example
// the validation array) returns Error::Answered(): the error handler must then leave the response
// as it is, and neither log nor mail anything.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace quorvalent {

struct Error {
    enum class Kind { Plain, Http, NoRows, Postgres, Answered };

    Kind kind = Kind::Plain;
    int status = 500;          // meaningful for Kind::Http only
    std::string message;
    std::string sqlstate;      // five characters for Kind::Postgres
    int retryAfter = 0;        // seconds: when positive, the answer carries "Retry-After" (429, 503)

    static Error Plain(std::string msg) { return Error{Kind::Plain, 500, std::move(msg), {}}; }
    static Error Http(int status, std::string msg = {}) { return Error{Kind::Http, status, std::move(msg), {}}; }
    static Error Postgres(std::string msg, std::string state) {
        return Error{Kind::Postgres, 500, std::move(msg), std::move(state)};
    }
    static Error NoRows() { return Error{Kind::NoRows, 500, "sql: no rows in result set", {}}; }
    // Stops the request without an error answer: the response in the context is complete.
    static Error Answered() { return Error{Kind::Answered, 0, "response already written", {}}; }

    bool IsNoRows() const { return kind == Kind::NoRows; }
    bool IsHttp() const { return kind == Kind::Http; }
    bool IsAnswered() const { return kind == Kind::Answered; }
    // PostgreSQL's own refusals, by SQLSTATE: 23503 foreign_key_violation, 23505 unique_violation.
    bool IsForeignKeyViolation() const { return kind == Kind::Postgres && sqlstate == "23503"; }
    bool IsUniqueViolation() const { return kind == Kind::Postgres && sqlstate == "23505"; }
    // The status the error handler answers with: only an HTTP error carries its own code.
    int HttpStatus() const { return kind == Kind::Http ? status : 500; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> HttpFail(int status, std::string msg = {}) {
    return std::unexpected<Error>(Error::Http(status, std::move(msg)));
}

// A write refused for a foreign key whose value came from the request names a row that does not
// exist: the client's mistake, an HTTP 400 naming it ("place 7 does not exist"). Any other error is
// returned unchanged. `what` is the kind of row the key refers to.
inline Error MissingReference(Error err, std::string_view what, std::int64_t id) {
    if (!err.IsForeignKeyViolation()) return err;
    return Error::Http(400, std::string(what) + " " + std::to_string(id) + " does not exist");
}

}  // namespace quorvalent
