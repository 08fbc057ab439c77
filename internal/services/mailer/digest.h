#pragma once
// Error mails in batches. A failing request only reports its error and is answered at once; one
// background sender mails the first error of a quiet spell right away and gathers the rest until
// a period (a minute) has passed since the last mail, then sends one mail with their count and
// their distinct texts. What a slow or failing mail server holds up is kept for the next mail; the
// texts kept are bounded, and past the bound only the errors are counted.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/interfaces/mailer.h"

namespace quorvalent::services::mailer {

struct DigestLimits {
    std::chrono::milliseconds period{60000};  // at most one mail per period
    std::size_t maxTexts = 100;               // distinct texts kept for one mail
    std::size_t maxTextBytes = 4096;          // a longer text is cut
};

class ErrorDigest : public std::enable_shared_from_this<ErrorDigest> {
public:
    // `mailer` must outlive every executor the sender runs on.
    static std::shared_ptr<ErrorDigest> Make(interfaces::Mailer& mailer, std::string to, std::string subject,
                                             DigestLimits limits = {});

    // Never waits. Starts the sender on `ex` (an io_context that lives as long as the process)
    // when it is not running already.
    void Report(std::string_view text, const boost::asio::any_io_executor& ex);

    // The errors that one mail reports.
    struct Batch {
        std::uint64_t count = 0;                                   // errors, counted or kept
        std::vector<std::pair<std::string, std::uint64_t>> texts;  // distinct texts, first seen first
        std::uint64_t untold = 0;                                  // errors past the bound on texts
        std::chrono::system_clock::time_point first, last;
    };
    // The mail's body: a lone error is its text alone, as ever; a batch starts with the count.
    static std::string Body(const Batch& b, const DigestLimits& limits);

    ErrorDigest(interfaces::Mailer& mailer, std::string to, std::string subject, DigestLimits limits)
        : mailer_(mailer),
          to_(std::move(to)),
          subject_(std::move(subject)),
          limits_(limits) {}

private:
    using Clock = std::chrono::steady_clock;

    void AddLocked(Batch& into, std::string_view text, std::uint64_t times, std::chrono::system_clock::time_point at);
    void MergeBackLocked(Batch older);
    static boost::asio::awaitable<void> Run(std::shared_ptr<ErrorDigest> self);

    interfaces::Mailer& mailer_;
    const std::string to_;
    const std::string subject_;
    const DigestLimits limits_;

    std::mutex mu_;
    Batch pending_;
    bool running_ = false;
    std::optional<Clock::time_point> lastMail_;
};

}  // namespace quorvalent::services::mailer
