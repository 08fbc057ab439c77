#pragma once
// The service container: owns the configuration, the services and one repository per table,
// all over the one database pool, and hands them out through their interfaces.
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "internal/core/error.h"
#include "internal/interfaces/service_provider.h"
#include "internal/services/db/db.h"

namespace quorvalent::interfaces {
class Env;
}  // namespace quorvalent::interfaces

namespace quorvalent::service_provider {

// Builds the container in the order configuration, auth, mailer, pool (one ping), the check that
// the database's schema is at this build's version, repositories, file store. The first failure
// is returned as is. The image files lie in the configured public web directory (PUBLIC_DIR). The
// pool hands its connections to the server's workers (services::db::Workers).
boost::asio::awaitable<Result<std::unique_ptr<interfaces::ServiceProvider>>> Init(std::string configPath,
                                                                                  services::db::Workers workers = {});

// The same from a configuration built elsewhere (tests, tools), with the image files below
// `publicDir`.
boost::asio::awaitable<Result<std::unique_ptr<interfaces::ServiceProvider>>> InitWith(
    std::unique_ptr<interfaces::Env> env, std::filesystem::path publicDir, services::db::Workers workers = {});

}  // namespace quorvalent::service_provider
