#include "internal/server/error_handler.h"

#include <boost/asio/this_coro.hpp>

#include <array>

#include "internal/core/log.h"
#include "internal/dto/common.h"
#include "internal/interfaces/env.h"
#include "internal/interfaces/service_provider.h"
#include "internal/services/mailer/digest.h"

namespace quorvalent::server {

namespace {

// How each kind of error is answered.
struct Answer {
    int status;
    enum class Body { Text, Empty, Fixed } body;  // the error's text, `{}`, or kUnavailableText
    bool report;                                  // logged and mailed (with ERRORS_EMAIL set)
    int retryAfter;                               // seconds; 0: no "Retry-After"
};

// The database is down or unreachable: the client learns no more than that (its connection text
// names hosts and ports); the operator gets the detail.
constexpr std::string_view kUnavailableText = "the database is unavailable: try again shortly";

using Kind = Error::Kind;
constexpr std::array<std::pair<Kind, Answer>, 6> kAnswers{{
    {Kind::Internal, {500, Answer::Body::Text, true, 0}},
    {Kind::NotFound, {404, Answer::Body::Empty, false, 0}},
    {Kind::Conflict, {409, Answer::Body::Text, false, 0}},
    {Kind::BadReference, {400, Answer::Body::Text, false, 0}},
    {Kind::Unavailable, {503, Answer::Body::Fixed, true, 5}},
    {Kind::Invalid, {400, Answer::Body::Text, false, 0}},
}};

constexpr Answer AnswerFor(const Error& err) {
    // The HTTP layer's own answers keep their status; like every error, a 500 is reported.
    if (err.kind == Kind::Http) return {err.status, Answer::Body::Text, err.status == 500, err.retryAfter};
    for (const auto& [kind, answer] : kAnswers)
        if (kind == err.kind) return answer;
    return kAnswers[0].second;
}

}  // namespace

ErrorHandler getErrorHandler(const interfaces::ServiceProvider& sp) {
    // ERRORS_EMAIL never changes while the process runs: one sender for it.
    auto mails = services::mailer::ErrorDigest::Make(sp.GetMailerService(), sp.GetEnvService().GetErrorsEmail(),
                                                     "AUTO - Quorvalent error");
    return [&sp, mails](Context& ctx, const Error& err) -> boost::asio::awaitable<void> {
        if (err.IsAnswered()) co_return;  // the request function wrote its own answer
        const Answer answer = AnswerFor(err);
        const int retryAfter = err.retryAfter > 0 ? err.retryAfter : answer.retryAfter;
        if (retryAfter > 0) ctx.res.SetHeader("Retry-After", std::to_string(retryAfter));
        if (answer.body == Answer::Body::Empty || (answer.body == Answer::Body::Text && err.message.empty())) {
            ctx.Json(dto::EmptyResponse{}, answer.status);
            co_return;
        }
        if (answer.report && !err.message.empty()) {
            // Always in the log, so that an installation without error mail still shows its faults.
            LogLine(err.message);
            // Mailed in the background and in batches: the answer never waits for the mail server.
            if (!sp.GetEnvService().GetErrorsEmail().empty())
                mails->Report(err.message, co_await boost::asio::this_coro::executor);
        }
        ctx.Json(dto::ErrorResponse{answer.body == Answer::Body::Fixed ? std::string(kUnavailableText) : err.message},
                 answer.status);
        // The access log names the cause of a 503, which the answer keeps to itself.
        if (answer.body == Answer::Body::Fixed) ctx.res.errorDetail = err.message;
    };
}

}  // namespace quorvalent::server
