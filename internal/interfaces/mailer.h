#pragma once
#include <boost/asio/awaitable.hpp>
#include <string>

#include "internal/core/error.h"

namespace quorvalent::interfaces {

// Sends plain-text mails; succeeds at once without doing anything when mail is switched off.
class Mailer {
public:
    virtual ~Mailer() = default;
    virtual boost::asio::awaitable<Status> Send(std::string to, std::string subject, std::string body) = 0;
};

}  // namespace quorvalent::interfaces
