#pragma once
// The request, the response and the per-request context that middleware and request functions
// see. Free of Beast so that handlers compile fast; the connection code converts.
#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/error.h"
#include "internal/core/json.h"
#include "internal/helpers/text.h"

namespace quorvalent::server {

struct PreparedJson;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;  // as received, e.g. "GET"
    std::string target;  // as received: path and query
    std::string path;    // target without the query, undecoded
    std::string query;   // after "?", undecoded; empty when absent
    HeaderList headers;
    std::string body;
    std::string remote;  // the peer's IP address as text ("" when unknown)

    // First header of that name, letter case ignored.
    std::optional<std::string_view> Header(std::string_view name) const;
};

// A body's bytes as an open file as well, so that the connection can send them from the page
// cache without copying them: `bytes` is the Response's sharedBody they are the same as.
struct OpenFile {
    int fd = -1;
    const std::string* bytes = nullptr;
    OpenFile(int f, const std::string* b) : fd(f), bytes(b) {}
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
};

struct Response {
    int status = 200;
    HeaderList headers;
    std::string body;
    // A body held elsewhere and shared rather than copied (a cached file); when set, it is the
    // body and `body` is not sent.
    std::shared_ptr<const std::string> sharedBody;
    // The same bytes as a file, when the sender may take them from there (see OpenFile).
    std::shared_ptr<const OpenFile> bodyFile;
    // A JSON answer made once for many requests (see AnswerPrepared in compress.h); sharedBody
    // holds its body.
    std::shared_ptr<const PreparedJson> prepared;
    // For the access log: the cause of an error whose answer keeps it to itself (a 503 for a
    // database that cannot be reached).
    std::string errorDetail;
    // The body holds a secret (a token): it is never compressed (see compress.h).
    bool secret = false;

    std::string_view Body() const { return sharedBody ? std::string_view(*sharedBody) : std::string_view(body); }

    void SetHeader(std::string_view name, std::string value);  // replaces
    std::optional<std::string_view> Header(std::string_view name) const;
};

// A path parameter as the route matched it: its text undecoded, and for an integer parameter
// ({name:int}) the value.
struct PathParam {
    std::string name;
    std::string text;
    std::optional<std::int64_t> number;
};

struct Context {
    Request& req;
    // Whatever must live until the answer is written and gone (a slot of LargeAnswers): declared
    // before the answer, so that it goes after it.
    std::shared_ptr<void> hold;
    Response res;

    // Request-local values.
    std::optional<std::string> timezone;      // "Timezone": the header's text, when present
    std::optional<boost::json::object> user;  // "user": claims of the verified token
    std::optional<std::int64_t> userID;       // the account the token speaks for, once checked
    std::vector<PathParam> params;
    // What answered: the route's pattern, or "static", "preflight", "unmatched", a health path.
    // Logs and metrics name requests by it, never by their raw path.
    std::string_view route;

    explicit Context(Request& r) : req(r) {}

    // A path parameter's text; "" when the route has none of that name.
    std::string_view Param(std::string_view name) const;
    // An integer path parameter's value. The route matched only an integer there, so this cannot
    // fail for a request; asking for a parameter the route does not declare as {name:int} is a
    // programming fault and throws std::logic_error (answered 500).
    std::int64_t IntParam(std::string_view name) const;
    // The claims of the verified token, as the token check stored them; empty when there are none.
    const boost::json::object& Claims() const;

    // Status 200 (or the given one) with a compact JSON body.
    template <class T>
    void Json(const T& body, int status = 200) {
        res.status = status;
        res.SetHeader("Content-Type", "application/json");
        res.body = json::Write(body);
    }
};

// A request function: writes its answer into ctx.res and succeeds, or returns the error that
// the error handler answers.
using Handler = std::function<boost::asio::awaitable<Status>(Context&)>;

}  // namespace quorvalent::server
