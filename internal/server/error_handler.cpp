#include "internal/server/error_handler.h"

#include "internal/core/log.h"
#include "internal/dto/common.h"
#include "internal/interfaces/env.h"
#include "internal/interfaces/mailer.h"
#include "internal/interfaces/service_provider.h"

namespace quorvalent::server {

ErrorHandler getErrorHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](Context& ctx, const Error& err) -> boost::asio::awaitable<void> {
        if (err.IsAnswered()) co_return;  // the request function wrote its own answer
        const int code = err.HttpStatus();
        if (err.retryAfter > 0) ctx.res.SetHeader("Retry-After", std::to_string(err.retryAfter));
        if (err.message.empty()) {
            ctx.Json(dto::EmptyResponse{}, code);
            co_return;
        }
        const auto& to = sp.GetEnvService().GetErrorsEmail();
        if (code == 500 && !to.empty()) {
            LogLine(err.message);
            // The result is ignored: a failed mail must not change the answer.
            (void)co_await sp.GetMailerService().Send(to, "AUTO - Quorvalent error", err.message);
        }
        ctx.Json(dto::ErrorResponse{err.message}, code);
    };
}

}  // namespace quorvalent::server
