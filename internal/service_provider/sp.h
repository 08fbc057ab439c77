#pragma once
// The service container: owns the configuration, the services and one repository per table,
// all over the one database pool, and hands them out through their interfaces.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "internal/core/error.h"
#include "internal/interfaces/service_provider.h"

namespace quorvalent::interfaces { class Env; }
namespace quorvalent::db { class Pool; }

namespace quorvalent::service_provider {

// Builds the container in the order configuration, auth, mailer, pool (one ping), repositories,
// file store. The first failure is returned as is.
// `publicDir` is the public web directory that holds the image files.
boost::asio::awaitable<Result<std::unique_ptr<interfaces::ServiceProvider>>> Init(std::string configPath,
                                                                                  std::filesystem::path publicDir);

// The same from a configuration built elsewhere (tests, tools).
boost::asio::awaitable<Result<std::unique_ptr<interfaces::ServiceProvider>>> InitWith(
    std::unique_ptr<interfaces::Env> env, std::filesystem::path publicDir);

}  // namespace quorvalent::service_provider
