#pragma once
// The whole system for API tests: a fresh database cloned from the schema template, the real
// service container over it, a temporary public directory, the real server on loopback, and a
// logged-in user.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/interfaces/service_provider.h"
#include "internal/server/large_answers.h"
#include "internal/services/db/db.h"
#include "support/http_client.h"

namespace quorvalent::server {
class App;
}  // namespace quorvalent::server

namespace quorvalent::testing {

class TestServer;

using SqlRow = std::vector<std::optional<std::string>>;

class ApiServer {
public:
    // `config` adds to or replaces the default test settings (JWT_SECRET_KEY, JWT_LIFETIME, ...).
    explicit ApiServer(std::map<std::string, std::string> config = {}, server::LargeAnswerLimits large = {});
    ~ApiServer();

    int Port() const;
    const interfaces::ServiceProvider& SP() const { return *sp_; }
    const std::filesystem::path& PublicDir() const { return publicDir_; }
    const std::string& Database() const { return dbname_; }
    // The io_context that the server and the container's pool run on, for a test's background tasks.
    boost::asio::any_io_executor Executor() const { return ioc_->get_executor(); }

    // The default account, created at start: name "tester", password "secret".
    static constexpr const char* kUser = "tester";
    static constexpr const char* kPassword = "secret";
    const std::string& Token() const { return token_; }
    // A token for the account of that name as it stands now (id and credential version).
    std::string TokenFor(const std::string& username) const;

    // One request with the default token (or `token` when given; "" sends none). A non-empty body
    // is sent as application/json unless `headers` names a Content-Type.
    HttpResponse Call(std::string_view method, std::string_view path, std::string_view body = {},
                      std::vector<std::string> headers = {}, std::optional<std::string> token = std::nullopt) const;
    HttpResponse Get(std::string_view path, std::vector<std::string> headers = {}) const {
        return Call("GET", path, {}, std::move(headers));
    }
    HttpResponse Post(std::string_view path, std::string_view body) const { return Call("POST", path, body); }
    HttpResponse Put(std::string_view path, std::string_view body) const { return Call("PUT", path, body); }
    HttpResponse Delete(std::string_view path) const { return Call("DELETE", path); }

    // Runs SQL directly on the test database (blocking; for fixtures and checks).
    std::vector<SqlRow> Sql(const std::string& sql, const std::vector<std::optional<std::string>>& params = {}) const;
    std::int64_t SqlInt(const std::string& sql, const std::vector<std::optional<std::string>>& params = {}) const;

    // Removes every place, thing, tag, photo row and reminder: a test's household starts empty.
    void EmptyHousehold() const;

    // Shortcuts that insert rows directly and return the new id.
    std::int64_t InsertPlace(const std::string& title, std::optional<std::int64_t> parent = std::nullopt) const;
    std::int64_t InsertThing(std::int64_t placeID, const std::string& title, const std::string& description = "") const;
    std::int64_t InsertTag(const std::string& title, const std::string& style = "blue") const;

private:
    std::string dbname_;
    services::db::ConnSettings admin_;
    services::db::ConnSettings conn_;
    std::filesystem::path publicDir_;
    std::unique_ptr<boost::asio::io_context> ioc_;
    std::unique_ptr<interfaces::ServiceProvider> sp_;
    std::unique_ptr<server::App> app_;
    std::unique_ptr<TestServer> server_;
    std::string token_;
};

// A suite of API tests sharing one server and one database.
class ApiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    static ApiServer& Api() { return *api_; }

private:
    static inline ApiServer* api_ = nullptr;
    static inline std::string whyNot_;  // why the suite's server could not be made
};

// Parses an answer's body as JSON (a test failure when it is not).
boost::json::value Json(const HttpResponse& r);

}  // namespace quorvalent::testing
