#pragma once
#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "internal/core/error.h"

namespace quorvalent::interfaces {

// Sends plain-text mails; succeeds at once without doing anything when mail is switched off.
class Mailer {
public:
    virtual ~Mailer() = default;
    virtual boost::asio::awaitable<Status> Send(std::string to, std::string subject, std::string body) = 0;
    // One mail to every address of `to`: it is sent only when the server takes it for all of them.
    virtual boost::asio::awaitable<Status> SendToAll(std::vector<std::string> to, std::string subject,
                                                     std::string body) = 0;
    // False when mail is switched off, so that a send succeeds without sending anything.
    virtual bool IsEnabled() const = 0;
};

}  // namespace quorvalent::interfaces
