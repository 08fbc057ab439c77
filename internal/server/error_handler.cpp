#include "internal/server/error_handler.h"

#include <boost/asio/this_coro.hpp>

#include "internal/core/log.h"
#include "internal/dto/common.h"
#include "internal/interfaces/env.h"
#include "internal/interfaces/service_provider.h"
#include "internal/services/mailer/digest.h"

namespace quorvalent::server {

ErrorHandler getErrorHandler(const interfaces::ServiceProvider& sp) {
    // ERRORS_EMAIL never changes while the process runs: one sender for it.
    auto mails = services::mailer::ErrorDigest::Make(sp.GetMailerService(), sp.GetEnvService().GetErrorsEmail(),
                                                     "AUTO - Quorvalent error");
    return [&sp, mails](Context& ctx, const Error& err) -> boost::asio::awaitable<void> {
        if (err.IsAnswered()) co_return;  // the request function wrote its own answer
        const int code = err.HttpStatus();
        if (err.retryAfter > 0) ctx.res.SetHeader("Retry-After", std::to_string(err.retryAfter));
        if (err.message.empty()) {
            ctx.Json(dto::EmptyResponse{}, code);
            co_return;
        }
        if (code == 500) {
            // Always in the log, so that an installation without error mail still shows its faults.
            LogLine(err.message);
            // Mailed in the background and in batches: the answer never waits for the mail server.
            if (!sp.GetEnvService().GetErrorsEmail().empty())
                mails->Report(err.message, co_await boost::asio::this_coro::executor);
        }
        ctx.Json(dto::ErrorResponse{err.message}, code);
    };
}

}  // namespace quorvalent::server
