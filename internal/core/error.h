#pragma once
// Failures travel as values. One Error type serves every layer, and its kind says what went wrong
// in the terms of the domain: the repositories turn "no row", the database's refusals and an
// update that found no row into kinds, the request functions choose among kinds where their
// route answers differently, and the error handler alone maps kinds to statuses (its table in
// internal/server/error_handler.cpp). The HTTP layer's own answers (a refused token, 405, 413,
// 429, ...) carry their status as kind Http. A request function that has already written its own
// answer (for example the validation array) returns Error::Answered(): the error handler must
// then leave the response as it is, and neither log nor mail anything.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace quorvalent {

struct Error {
    enum class Kind {
        Internal,      // a fault of this system or of its database: its text is logged and mailed
        NotFound,      // the row that a key names does not exist
        Conflict,      // a unique key refused the write
        BadReference,  // a value refers to a row that does not exist
        Unavailable,   // the database cannot be reached; the text is the detail, for the log only
        Invalid,       // the client's input cannot be served
        Http,          // an answer of the HTTP layer itself, with its own status
        Answered,      // the response is already written
    };

    Kind kind = Kind::Internal;
    int status = 500;  // meaningful for Kind::Http only
    std::string message;
    std::string sqlstate;  // the database's five-character code, when it gave one
    int retryAfter = 0;    // seconds: when positive, the answer carries "Retry-After" (429, 503)

    static Error Of(Kind kind, std::string msg = {}) { return Error{kind, 500, std::move(msg), {}}; }
    // An internal error with its text.
    static Error Plain(std::string msg) { return Of(Kind::Internal, std::move(msg)); }
    static Error Http(int status, std::string msg = {}) { return Error{Kind::Http, status, std::move(msg), {}}; }
    // An error reported by PostgreSQL with its SQLSTATE; the repositories give it its kind.
    static Error Postgres(std::string msg, std::string state) {
        return Error{Kind::Internal, 500, std::move(msg), std::move(state)};
    }
    // The "no row" result of a single-row read.
    static Error NoRows() { return Of(Kind::NotFound, "sql: no rows in result set"); }
    // Stops the request without an error answer: the response in the context is complete.
    static Error Answered() { return Error{Kind::Answered, 0, "response already written", {}}; }

    bool Is(Kind k) const { return kind == k; }
    bool IsHttp() const { return kind == Kind::Http; }
    bool IsAnswered() const { return kind == Kind::Answered; }
    // The status of an answer of the HTTP layer (kind Http); 500 for any other kind, whose
    // answer the error handler's table chooses.
    int HttpStatus() const { return kind == Kind::Http ? status : 500; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(Error::Kind kind, std::string msg = {}) {
    return Fail(Error::Of(kind, std::move(msg)));
}
inline std::unexpected<Error> HttpFail(int status, std::string msg = {}) {
    return std::unexpected<Error>(Error::Http(status, std::move(msg)));
}

// A reference that came from the request and names a row that does not exist is the client's
// mistake, answered with a text naming it ("place 7 does not exist"). Any other error is returned
// unchanged. `what` is the kind of row the key refers to.
inline Error MissingReference(Error err, std::string_view what, std::int64_t id) {
    if (!err.Is(Error::Kind::BadReference)) return err;
    return Error::Of(Error::Kind::Invalid, std::string(what) + " " + std::to_string(id) + " does not exist");
}

// Where a route answers a missing row as a mistake in the request (400 with an empty body), not
// as a missing resource: the deletes, and the links between two rows. Any other error stays.
inline Error MissingIsInvalid(Error err) {
    if (!err.Is(Error::Kind::NotFound)) return err;
    return Error::Of(Error::Kind::Invalid);
}

}  // namespace quorvalent
