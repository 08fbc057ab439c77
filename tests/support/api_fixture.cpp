/*
 * Brings up a complete API server inside the test process and tears it down again. The constructor
 * clones a database, builds the service container on an io_context, registers the routes, adds the
 * default account and starts the server last; the destructor undoes this in reverse. Requests go
 * through the server's port, while the SQL helpers bypass it and reach the same database directly,
 * so tests can prepare rows and check effects independently. ApiTest shares one such server among
 * the tests of a suite.
 */
#include "support/api_fixture.h"

#include <strings.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <stdexcept>

#include "internal/api/v1/routes.h"
#include "internal/interfaces/auth.h"
#include "internal/models/models.h"
#include "internal/server/server.h"
#include "internal/service_provider/sp.h"
#include "internal/services/auth/auth.h"
#include "internal/services/env/env.h"
#include "support/db.h"
#include "support/test_server.h"

namespace quorvalent::testing {

namespace fs = std::filesystem;

namespace {

bool HaveDatabase() { return ServerFromEnvironment().has_value(); }

// Keeps the names of several servers in one process apart: with process id 4242 the first database
// is qv_api_4242_0, the next qv_api_4242_1.
std::atomic<int> counter{0};

}  // namespace

ApiServer::ApiServer(std::map<std::string, std::string> config, server::LargeAnswerLimits large) {
    if (!HaveDatabase()) throw std::runtime_error("QV_PG_PORT/QV_PG_TEMPLATE not set: run the tests through make test");
    dbname_ = "qv_api_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    std::string templ;
    admin_ = *ServerFromEnvironment(&templ);
    auto own = CloneTemplate(admin_, templ, dbname_);
    if (!own) throw std::runtime_error(own.error().message);
    conn_ = *own;

    publicDir_ = fs::temp_directory_path() / dbname_;
    fs::create_directories(publicDir_ / "files");

    std::map<std::string, std::string> values = {
        {"DB_HOST", conn_.host},
        {"DB_PORT", conn_.port},
        {"DB_NAME", dbname_},
        {"DB_USER", conn_.user},
        {"DB_PASSWORD", conn_.password},
        {"DB_MAX_OPEN_CONNS", "8"},
        {"JWT_SECRET_KEY", "api-test-secret"},
        {"JWT_LIFETIME", "3600"},
    };
    // Applied after the defaults, so a key the caller passes, say JWT_LIFETIME, replaces the value
    // above.
    for (auto& [k, v] : config) values[k] = v;
    auto env = services::env::FromValues(values);
    if (!env) throw std::runtime_error(env.error().message);

    ioc_ = std::make_unique<boost::asio::io_context>();
    // No thread runs the io_context yet, so the loop below drives it from here, one handler at a
    // time, until the future is ready. Waiting on the future alone would block forever.
    auto built =
        boost::asio::co_spawn(*ioc_, service_provider::InitWith(std::move(*env), publicDir_), boost::asio::use_future);
    while (built.wait_for(std::chrono::seconds(0)) != std::future_status::ready) ioc_->run_one();
    auto sp = built.get();
    if (!sp) throw std::runtime_error("service container: " + sp.error().message);
    sp_ = std::move(*sp);
    // An io_context that has run out of work stays stopped and later runs would return at once;
    // this clears that state.
    ioc_->restart();

    app_ = std::make_unique<server::App>(*sp_, publicDir_, large);
    api::v1::registerHandlers(app_->Routes(), *sp_);

    auto hash = services::auth::HashPassword(kPassword);
    if (!hash) throw std::runtime_error(hash.error().message);
    Sql("INSERT INTO \"user\" (username, password) VALUES ($1, $2)", {kUser, *hash});
    token_ = TokenFor(kUser);

    server_ = std::make_unique<TestServer>(*ioc_, *app_, 4);
}

ApiServer::~ApiServer() {
    server_.reset();  // stops the io_context and joins its threads
    // The app was built on the container and the container on the io_context, so each goes before
    // what it depends on, and the database goes after them all.
    app_.reset();
    sp_.reset();
    ioc_.reset();
    DropDatabase(admin_, dbname_);
    std::error_code ec;
    fs::remove_all(publicDir_, ec);
}

int ApiServer::Port() const { return server_->Port(); }

std::string ApiServer::TokenFor(const std::string& username) const {
    models::User u;
    u.Username = username;
    // The account's id and credential version as stored; a name without an account gets a token
    // for no account, which the token check refuses.
    auto rows = Sql("SELECT id::text, credential_version::text FROM \"user\" WHERE username = $1", {username});
    if (!rows.empty()) {
        u.ID = std::stoll(*rows[0][0]);
        u.CredentialVersion = std::stoll(*rows[0][1]);
    }
    auto t = sp_->GetAuthService().GenerateToken(u);
    if (!t) throw std::runtime_error(t.error().message);
    return *t;
}

HttpResponse ApiServer::Call(std::string_view method, std::string_view path, std::string_view body,
                             std::vector<std::string> headers, std::optional<std::string> token) const {
    const std::string& tok = token ? *token : token_;
    if (!tok.empty()) headers.push_back("Authorization: Bearer " + tok);
    bool hasType = false;
    // Header names compare without regard to case, so "content-type: text/plain" also counts; 13
    // is the length of "Content-Type:".
    for (const auto& h : headers)
        if (h.size() >= 13 && strncasecmp(h.c_str(), "Content-Type:", 13) == 0) hasType = true;
    if (!body.empty() && !hasType) headers.push_back("Content-Type: application/json");
    return Request(Port(), method, path, headers, body);
}

std::vector<SqlRow> ApiServer::Sql(const std::string& sql,
                                   const std::vector<std::optional<std::string>>& params) const {
    // Qualified because the member Sql would otherwise hide the free function.
    auto rows = testing::Sql(conn_, sql, params);
    if (!rows) throw std::runtime_error("SQL failed: " + sql + ": " + rows.error().message);
    return std::move(*rows);
}

std::int64_t ApiServer::SqlInt(const std::string& sql, const std::vector<std::optional<std::string>>& params) const {
    auto rows = Sql(sql, params);
    // SELECT max(id) on an empty table, for example, gives one row holding NULL, which throws here
    // just as no row does.
    if (rows.empty() || rows[0].empty() || !rows[0][0]) throw std::runtime_error("no integer from: " + sql);
    return std::stoll(*rows[0][0]);
}

void ApiServer::EmptyHousehold() const {
    // One statement for all, because PostgreSQL refuses to truncate a table that is referenced by
    // a table left out of the list. The "user" table stays, so the default token keeps its
    // account.
    Sql("TRUNCATE place, thing, place_thing, tag, thing_tag, place_image, thing_image, thing_notification, "
        "thing_notification_mail");
}

std::int64_t ApiServer::InsertPlace(const std::string& title, std::optional<std::int64_t> parent) const {
    return SqlInt("INSERT INTO place (title, parent_id) VALUES ($1, $2) RETURNING id",
                  {title, parent ? std::optional<std::string>(std::to_string(*parent)) : std::nullopt});
}

std::int64_t ApiServer::InsertThing(std::int64_t placeID, const std::string& title,
                                    const std::string& description) const {
    // The thing comes first because the link row needs its id.
    auto id = SqlInt("INSERT INTO thing (title, description) VALUES ($1, $2) RETURNING id", {title, description});
    Sql("INSERT INTO place_thing (place_id, thing_id) VALUES ($1, $2)", {std::to_string(placeID), std::to_string(id)});
    return id;
}

std::int64_t ApiServer::InsertTag(const std::string& title, const std::string& style) const {
    return SqlInt("INSERT INTO tag (title, style) VALUES ($1, $2) RETURNING id", {title, style});
}

void ApiTest::SetUpTestSuite() {
    try {
        api_ = new ApiServer();
    } catch (const std::exception& e) {
        whyNot_ = e.what();
    }
}

void ApiTest::TearDownTestSuite() {
    delete api_;
    // The pointer is shared by every suite derived from this class; left set, it would dangle into
    // the next suite.
    api_ = nullptr;
}

void ApiTest::SetUp() {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so Api() is not called on a
    // null pointer.
    if (!api_) GTEST_FAIL() << "no test server: " << whyNot_;
}

boost::json::value Json(const HttpResponse& r) {
    boost::system::error_code ec;
    auto v = boost::json::parse(r.body, ec);
    // Records the failure without stopping the test; the caller then gets a JSON null.
    if (ec) ADD_FAILURE() << "answer is not JSON: " << r.body;
    return v;
}

}  // namespace quorvalent::testing
