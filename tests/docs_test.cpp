#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "internal/api/v1/routes.h"
#include "internal/dto/common.h"
#include "internal/dto/image.h"
#include "internal/dto/place.h"
#include "internal/dto/search.h"
#include "internal/dto/tag.h"
#include "internal/dto/thing.h"
#include "internal/dto/thing_notification.h"
#include "internal/dto/user.h"
#include "internal/dto/validate_error.h"
#include "internal/interfaces/env.h"
#include "internal/interfaces/mailer.h"
#include "internal/interfaces/service_provider.h"
#include "internal/server/router.h"
#include "internal/server/server.h"
#include "internal/server/static_files.h"
#include "internal/server/swagger.h"
#include "support/http_client.h"
#include "support/stub_sp.h"
#include "support/test_server.h"

namespace quorvalent::server {
namespace {

namespace json = boost::json;

// The API description pages use no service but the configuration.
class TestProvider : public testing::StubServiceProvider {
public:
    TestProvider() : StubServiceProvider({{"JWT_SECRET_KEY", "docs-test-secret"}, {"JWT_LIFETIME", "3600"}}) {}
};

struct Answer {
    Status status;
    Response res;
};

Answer Call(const Handler& h, std::string method, std::string rest, HeaderList headers = {}, std::string remote = {}) {
    Request req;
    req.remote = std::move(remote);
    req.method = std::move(method);
    req.path = req.target = "/docs/" + rest;
    req.headers = std::move(headers);
    Context ctx(req);
    ctx.params.push_back({"*", rest, std::nullopt});
    boost::asio::io_context ioc;
    auto done = boost::asio::co_spawn(ioc, h(ctx), boost::asio::use_future);
    ioc.run();
    Status st = done.get();
    return {std::move(st), std::move(ctx.res)};
}

json::object Document() {
    auto text = ReadSwaggerDoc("swagger");
    EXPECT_TRUE(text.has_value());
    return json::parse(text.value_or("{}")).as_object();
}

std::vector<std::string> Keys(const json::object& o) {
    std::vector<std::string> keys;
    for (const auto& kv : o) keys.emplace_back(kv.key());
    return keys;
}

std::string ReadRepoFile(const std::string& path) {
    // Tests run in cmd/app.
    std::ifstream in("../../" + path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The type of each parameter of a route's pattern ("{placeId:int}"), in the document's words.
std::map<std::string, std::string> ParameterTypes(std::string_view pattern) {
    std::map<std::string, std::string> types;
    for (std::size_t at = 0; (at = pattern.find('{', at)) != std::string_view::npos; ++at) {
        const auto param = pattern.substr(at + 1, pattern.find('}', at) - at - 1);
        const auto colon = param.find(':');
        types[std::string(param.substr(0, colon))] = param.substr(colon + 1) == "int" ? "integer" : "string";
    }
    return types;
}

TEST(SwaggerDocument, OperationsAreExactlyTheRouteTable) {
    std::map<std::pair<std::string, std::string>, std::map<std::string, std::string>> routeParameters;
    for (const auto& r : api::v1::RouteTable())
        routeParameters[{std::string(r.method), RouteName(r.path)}] = ParameterTypes(r.path);
    auto doc = Document();
    const auto& paths = doc.at("paths").as_object();
    // 35 routes on 24 paths: the photos of a place or thing and the deletion of one of them share
    // one path each, its parameter named once.
    EXPECT_EQ(paths.size(), 24u);

    std::set<std::tuple<std::string, std::string, std::string>> documented, routed;
    std::size_t operations = 0;
    const std::vector<std::string> methodOrder = {"get", "put", "post", "delete"};
    std::string previousPath;
    for (const auto& [path, item] : paths) {
        EXPECT_LT(previousPath, std::string(path)) << "paths out of order";
        previousPath = path;
        std::size_t lastRank = 0;
        for (const auto& [method, opValue] : item.as_object()) {
            auto rank = std::find(methodOrder.begin(), methodOrder.end(), std::string(method)) - methodOrder.begin();
            ASSERT_LT(rank, 4) << path << " " << method;
            EXPECT_GE(std::size_t(rank), lastRank) << path << ": operations not in the order GET, PUT, POST, DELETE";
            lastRank = rank;
            ++operations;
            const auto& op = opValue.as_object();
            std::string upper(method);
            for (auto& c : upper) c = static_cast<char>(std::toupper(c));
            documented.emplace(upper, path, std::string(op.at("summary").as_string()));

            const auto where = std::string(path) + " " + upper;
            ASSERT_EQ(op.at("consumes").as_array().size(), 1u) << where;
            EXPECT_EQ(op.at("produces"), json::parse(R"(["application/json"])")) << where;
            ASSERT_EQ(op.at("tags").as_array().size(), 1u) << where;
            const bool authTag = op.at("tags").as_array()[0] == "Auth";
            EXPECT_EQ(authTag, std::string(path).starts_with("/api/v1/auth/")) << where;
            // Only the sign-in is reached without a token; every other operation answers 403 without one.
            const bool signIn = where == "/api/v1/auth/login POST";
            if (signIn) EXPECT_FALSE(op.contains("security")) << where;
            else EXPECT_EQ(op.at("security"), json::parse(R"([{"APIKey":[]}])")) << where;
            EXPECT_EQ(op.at("responses").as_object().contains("403"), true) << where;
            EXPECT_TRUE(op.contains("operationId")) << where;
            EXPECT_EQ(op.at("consumes").as_array()[0] == "multipart/form-data", std::string(path) == "/api/v1/images")
                << where;

            // Every {name} of the path is a required path parameter, and nothing else is.
            std::set<std::string> inPath, declared;
            for (std::size_t at = 0; (at = std::string(path).find('{', at)) != std::string::npos; ++at)
                inPath.insert(std::string(path).substr(at + 1, std::string(path).find('}', at) - at - 1));
            if (op.contains("parameters")) {
                for (const auto& p : op.at("parameters").as_array()) {
                    const auto& po = p.as_object();
                    if (po.at("in") != "path") continue;
                    declared.insert(std::string(po.at("name").as_string()));
                    EXPECT_EQ(po.at("required"), true) << where;
                    // The type the route's pattern gives the parameter.
                    const auto& types = routeParameters[{upper, std::string(path)}];
                    const auto type = types.find(std::string(po.at("name").as_string()));
                    ASSERT_NE(type, types.end()) << where << " " << po.at("name");
                    EXPECT_EQ(po.at("type"), json::value(type->second)) << where;
                }
            }
            EXPECT_EQ(declared, inPath) << where;
            EXPECT_TRUE(op.at("responses").as_object().contains("200")) << where;
            EXPECT_TRUE(op.at("responses").as_object().contains("500")) << where;
        }
    }
    EXPECT_EQ(operations, 38u);
    for (const auto& r : api::v1::RouteTable())
        routed.emplace(std::string(r.method), RouteName(r.path), std::string(r.summary));
    EXPECT_EQ(documented, routed);
}

TEST(SwaggerDocument, TopLevelInfoAndSecurity) {
    auto doc = Document();
    // No host and no base path: an empty one is no valid value, and clients use the page's own.
    EXPECT_EQ(Keys(doc), (std::vector<std::string>{"schemes", "swagger", "info", "paths", "definitions",
                                                   "securityDefinitions", "tags"}));
    EXPECT_EQ(doc.at("schemes"), json::array());
    EXPECT_EQ(doc.at("swagger"), "2.0");
    const auto& info = doc.at("info").as_object();
    EXPECT_EQ(Keys(info), (std::vector<std::string>{"description", "title", "contact", "version"}));
    EXPECT_EQ(info.at("title"), "Quorvalent API");
    EXPECT_EQ(info.at("version"), "1.0");
    EXPECT_EQ(info.at("description"), "");
    EXPECT_EQ(info.at("contact"), json::object());
    auto scheme = doc.at("securityDefinitions").at("APIKey").as_object();
    EXPECT_NE(std::string(scheme.at("description").as_string()).find("\"Bearer \""), std::string::npos);
    scheme.erase("description");
    EXPECT_EQ(scheme, json::parse(R"({"type":"apiKey","name":"Authorization","in":"header"})"));
    // Every operation's tag is described once.
    std::set<std::string> tags, used;
    for (const auto& t : doc.at("tags").as_array()) tags.emplace(t.at("name").as_string());
    for (const auto& [path, item] : doc.at("paths").as_object())
        for (const auto& [method, op] : item.as_object()) used.emplace(op.at("tags").at(0).as_string());
    EXPECT_EQ(tags, used);
}

// Collects every "$ref" below a value.
void Refs(const json::value& v, std::vector<std::string>& out) {
    if (v.is_object()) {
        for (const auto& [k, e] : v.as_object()) {
            if (k == "$ref") out.emplace_back(e.as_string());
            else Refs(e, out);
        }
    } else if (v.is_array()) {
        for (const auto& e : v.as_array()) Refs(e, out);
    }
}

TEST(SwaggerDocument, DefinitionsAndReferences) {
    auto doc = Document();
    const auto& defs = doc.at("definitions").as_object();
    const std::vector<std::string> names = {"AddPlaceRequest",
                                            "AddTagRequest",
                                            "AddThingNotificationRequest",
                                            "AddThingRequest",
                                            "AddUserRequest",
                                            "CountsResponse",
                                            "EmptyResponse",
                                            "ErrorResponse",
                                            "ImageResponse",
                                            "ImagesResponse",
                                            "LoginRequest",
                                            "LoginResponse",
                                            "PlaceCountResponse",
                                            "PlaceCountsResponse",
                                            "PlaceResponse",
                                            "PlaceTree",
                                            "PlaceTreeResponse",
                                            "PlacesResponse",
                                            "SearchResponse",
                                            "SearchThingResponse",
                                            "TagCountResponse",
                                            "TagResponse",
                                            "TagsResponse",
                                            "ThingExtResponse",
                                            "ThingNotificationExtResponse",
                                            "ThingNotificationResponse",
                                            "ThingNotificationsExtResponse",
                                            "ThingResponse",
                                            "ThingsExtResponse",
                                            "ThingsResponse",
                                            "UpdatePlaceRequest",
                                            "UpdateTagRequest",
                                            "UpdateThingNotificationRequest",
                                            "UpdateThingRequest",
                                            "UpdateUserRequest",
                                            "UserResponse",
                                            "ValidateErrorResponse"};
    std::vector<std::string> expected;
    for (const auto& n : names) expected.push_back("dto." + n);
    EXPECT_EQ(Keys(defs), expected);

    // Every reference, in paths and definitions alike, names an existing definition.
    std::vector<std::string> refs;
    Refs(doc.at("paths"), refs);
    Refs(defs, refs);
    EXPECT_GT(refs.size(), 100u);
    for (const auto& r : refs) {
        ASSERT_TRUE(r.starts_with("#/definitions/")) << r;
        EXPECT_TRUE(defs.contains(r.substr(14))) << r;
    }

    // The "required" keys of the request bodies, alphabetical.
    const std::vector<std::pair<std::string, std::string>> required = {
        {"AddPlaceRequest", R"(["title"])"},
        {"AddTagRequest", R"(["style","title"])"},
        {"AddThingNotificationRequest", R"(["notification_date","thing_id"])"},
        {"AddThingRequest", R"(["place_id","title"])"},
        {"AddUserRequest", R"(["password","username"])"},
        {"LoginRequest", R"(["password","username"])"},
        {"UpdatePlaceRequest", R"(["title"])"},
        {"UpdateTagRequest", R"(["style","title"])"},
        {"UpdateThingNotificationRequest", R"(["notification_date"])"},
        {"UpdateThingRequest", R"(["place_id","title"])"},
    };
    for (const auto& [name, keys] : required)
        EXPECT_EQ(defs.at("dto." + name).at("required"), json::parse(keys)) << name;
    EXPECT_FALSE(defs.at("dto.UpdateUserRequest").as_object().contains("required"));
    EXPECT_EQ(defs.at("dto.EmptyResponse"), json::parse(R"({"type":"object"})"));

    for (const char* body : {"dto.AddThingNotificationRequest", "dto.UpdateThingNotificationRequest"})
        EXPECT_EQ(defs.at(body).at("properties").at("notification_date").at("format"), "date-time") << body;
    // The thing with its tags: the thing's keys and "tags", all at one level.
    const auto& ext = defs.at("dto.ThingExtResponse").at("properties").as_object();
    auto extList = Keys(ext);
    std::set<std::string> extKeys(extList.begin(), extList.end());
    auto thingKeys = Keys(defs.at("dto.ThingResponse").at("properties").as_object());
    std::set<std::string> want(thingKeys.begin(), thingKeys.end());
    want.insert("tags");
    EXPECT_EQ(extKeys, want);
    auto tags = ext.at("tags").as_object();
    tags.erase("description");
    EXPECT_EQ(tags,
              json::parse(R"({"type":"array","items":{"$ref":"#/definitions/dto.TagResponse"},"x-nullable":true})"));
}

// What the document says of a body: its properties' schemas (without "format" and the texts) and
// its required keys.
struct BodyShape {
    std::map<std::string, json::value> properties;
    std::set<std::string> required;
};

json::value Ref(std::string_view typeName) {
    return json::object{{"$ref", "#/definitions/dto." + std::string(typeName)}};
}
json::value ArrayOf(json::value items) { return json::object{{"type", "array"}, {"items", std::move(items)}}; }

// The schema that a member of type M must have.
template <class M>
json::value SchemaOf() {
    if constexpr (fields::IsOptional<M>::value) {
        auto s = SchemaOf<typename M::value_type>().as_object();
        s["x-nullable"] = true;
        return s;
    } else if constexpr (std::is_same_v<M, std::string>) return json::object{{"type", "string"}};
    else if constexpr (std::is_same_v<M, std::int64_t>) return json::object{{"type", "integer"}};
    else if constexpr (fields::IsVector<M>::value) return ArrayOf(SchemaOf<typename M::value_type>());
    else if constexpr (fields::Record<M> || ::quorvalent::json::SelfWriting<M>) return Ref(M::TypeName);
    else static_assert(sizeof(M) == 0, "no schema for this member type");
}

// The shape that a body's field declaration gives; an embedded record's fields count as its own.
template <fields::Record T>
void AddFields(BodyShape& shape) {
    fields::ForEach<T>([&](auto const& f) {
        using M = typename std::decay_t<decltype(f)>::Member;
        if constexpr (fields::Record<M>) {
            if (f.flags & fields::Embed) {
                AddFields<M>(shape);
                return;
            }
        }
        EXPECT_TRUE(shape.properties.emplace(std::string(f.key), SchemaOf<M>()).second) << T::TypeName << "." << f.key;
        if (f.flags & fields::Required) shape.required.emplace(f.key);
    });
}

template <fields::Record T>
BodyShape ShapeOf() {
    BodyShape shape;
    AddFields<T>(shape);
    return shape;
}

// Checks the definition "dto.<name>" against the shape, in both directions.
void ExpectDefinition(const json::object& defs, std::string_view name, const BodyShape& want) {
    const std::string where = "dto." + std::string(name);
    ASSERT_TRUE(defs.contains(where)) << where << " is not documented";
    const auto& def = defs.at(where).as_object();
    EXPECT_EQ(def.at("type"), "object") << where;
    std::map<std::string, json::value> documented;
    if (def.contains("properties")) {
        for (const auto& [key, schema] : def.at("properties").as_object()) {
            auto s = schema.as_object();
            if (s.contains("format")) {
                EXPECT_EQ(s.at("format"), "date-time") << where << "." << key;
            }
            s.erase("format");
            s.erase("description");
            s.erase("example");
            documented.emplace(std::string(key), std::move(s));
        }
    }
    for (const auto& [key, schema] : want.properties) {
        auto it = documented.find(key);
        if (it == documented.end()) {
            ADD_FAILURE() << where << ": the field \"" << key << "\" is not documented";
        } else {
            EXPECT_EQ(it->second, schema) << where << "." << key;
        }
    }
    for (const auto& [key, schema] : documented)
        if (!want.properties.contains(key))
            ADD_FAILURE() << where << ": the property \"" << key << "\" is no field of the body";
    // Alphabetical, as the set holds them; absent when nothing is required.
    json::array required;
    for (const auto& key : want.required) required.emplace_back(key);
    if (required.empty()) {
        EXPECT_FALSE(def.contains("required")) << where;
    } else {
        EXPECT_EQ(def.contains("required") ? def.at("required") : json::value(), json::value(required)) << where;
    }
}

template <class... T>
struct Bodies {};
// Every body the document describes through its field declaration.
using DeclaredBodies =
    Bodies<dto::AddPlaceRequest, dto::AddTagRequest, dto::AddThingNotificationRequest, dto::AddThingRequest,
           dto::AddUserRequest, dto::CountsResponse, dto::EmptyResponse, dto::ErrorResponse, dto::ImageResponse,
           dto::ImagesResponse, dto::LoginRequest, dto::LoginResponse, dto::PlaceCountResponse,
           dto::PlaceCountsResponse, dto::PlaceResponse, dto::PlacesResponse, dto::SearchResponse,
           dto::SearchThingResponse, dto::TagCountResponse, dto::TagResponse, dto::TagsResponse, dto::ThingExtResponse,
           dto::ThingNotificationExtResponse, dto::ThingNotificationResponse, dto::ThingNotificationsExtResponse,
           dto::ThingResponse, dto::ThingsExtResponse, dto::ThingsResponse, dto::UpdatePlaceRequest,
           dto::UpdateTagRequest, dto::UpdateThingNotificationRequest, dto::UpdateThingRequest, dto::UpdateUserRequest,
           dto::UserResponse, dto::ValidateErrorResponse>;

// PlaceTreeResponse writes itself (internal/dto/place.cpp) and has no field declaration: the keys
// it writes for the answer and for each place of the tree (the document's dto.PlaceTree), the
// lists null when empty.
json::value NullableArrayOf(json::value items) {
    auto a = ArrayOf(std::move(items)).as_object();
    a["x-nullable"] = true;
    return a;
}
const BodyShape kPlaceTreeResponse{{{"places", NullableArrayOf(Ref("PlaceTree"))}}, {}};
const BodyShape kPlaceTree{{{"place", Ref("PlaceResponse")}, {"nested", NullableArrayOf(Ref("PlaceTree"))}}, {}};

std::set<std::string> KeySet(const json::object& o) {
    std::set<std::string> keys;
    for (const auto& kv : o) keys.emplace(kv.key());
    return keys;
}
std::set<std::string> KeySet(const BodyShape& shape) {
    std::set<std::string> keys;
    for (const auto& kv : shape.properties) keys.insert(kv.first);
    return keys;
}

TEST(SwaggerDocument, DefinitionsAreTheBodiesFields) {
    auto doc = Document();
    const auto& defs = doc.at("definitions").as_object();
    std::set<std::string> covered = {"dto.PlaceTreeResponse", "dto.PlaceTree"};
    [&]<class... T>(Bodies<T...>) {
        ((ExpectDefinition(defs, T::TypeName, ShapeOf<T>()), covered.insert("dto." + std::string(T::TypeName))), ...);
    }(DeclaredBodies{});
    EXPECT_EQ(KeySet(defs), covered) << "a definition that no body backs, or a body listed twice";

    ExpectDefinition(defs, dto::PlaceTreeResponse::TypeName, kPlaceTreeResponse);
    ExpectDefinition(defs, "PlaceTree", kPlaceTree);
    // The self-writing body writes exactly those keys: a place with a nested one, and one without.
    dto::PlaceTreeResponse tree;
    tree.Places.resize(2);
    tree.Places[0].ID = 1;
    tree.Places[1].ID = 2;
    tree.Places[1].ParentID = 1;
    tree.Nested = {1, 0};    // the box in the room, then the room at the top level
    tree.First = {0, 1, 1};  // the room's places from 0, the box's (none) from 1, the top level from 1
    const auto written = json::parse(::quorvalent::json::Write(tree)).as_object();
    EXPECT_EQ(KeySet(written), KeySet(kPlaceTreeResponse));
    const auto& top = written.at("places").as_array().at(0).as_object();
    EXPECT_EQ(KeySet(top), KeySet(kPlaceTree));
    EXPECT_EQ(KeySet(top.at("place").as_object()), KeySet(ShapeOf<dto::PlaceResponse>()));
    EXPECT_EQ(KeySet(top.at("nested").as_array().at(0).as_object()), KeySet(kPlaceTree));
}

// Runs a command; its exit status and what it wrote on both outputs.
std::pair<int, std::string> RunCommand(const std::string& command) {
    std::string out;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return {-1, "popen failed"};
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The served document passes a Swagger 2.0 validator from npm (tests/validate_api_document.mjs,
// with no exception list); a broken copy does not.
TEST(SwaggerDocument, PassesTheSwagger2Validator) {
    const auto dir = std::filesystem::temp_directory_path() / ("qv-docs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string script = "node ../../tests/validate_api_document.mjs ";
    auto check = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return RunCommand(script + (dir / name).string());
    };

    const std::string text = ReadSwaggerDoc("swagger").value();
    auto [status, out] = check("doc.json", text);
    EXPECT_EQ(status, 0) << out;

    struct Case {
        const char* what;
        std::string from, to, reason;
    };
    const Case broken[] = {
        {"a reference to no definition", R"("#/definitions/dto.TagResponse")", R"("#/definitions/dto.TagResponses")",
         "dto.TagResponses"},
        {"a response without description", R"("description":"OK",)", "", "description"},
        {"a path parameter that may be left out", R"("in":"path","required":true)", R"("in":"path","required":false)",
         "required"},
    };
    for (const auto& c : broken) {
        const auto at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.what;
        auto bad = text;
        bad.replace(at, c.from.size(), c.to);
        auto [badStatus, badOut] = check("bad.json", bad);
        EXPECT_EQ(badStatus, 1) << c.what << ": " << badOut;
        EXPECT_NE(badOut.find(c.reason), std::string::npos) << c.what << ": " << badOut;
    }
    std::filesystem::remove_all(dir);
}

// Dredd (from npm) compiles a request for every operation and answer of the served document:
// its loader reports what it cannot make a request of (a path parameter without a value, an
// ambiguous template) as errors and warnings, which must be none. A dry run sends nothing.
TEST(SwaggerDocument, LoadsInDredd) {
    const auto dir = std::filesystem::temp_directory_path() / ("qv-dredd-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto load = [&](const std::string& text) {
        std::ofstream(dir / "doc.json", std::ios::binary) << text;
        return RunCommand("../../node_modules/.bin/dredd " + (dir / "doc.json").string() +
                          " http://127.0.0.1:9 --dry-run --no-color --loglevel=warning");
    };
    auto complaints = [](const std::string& out) {
        std::string found;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("error:") || line.starts_with("warn:")) found += line + "\n";
        return found;
    };

    const std::string text = ReadSwaggerDoc("swagger").value();
    auto [status, out] = load(text);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(complaints(out), "");
    EXPECT_NE(out.find(" 0 errors,"), std::string::npos) << out;

    // A path parameter without its example leaves Dredd nothing to call the operation with.
    const std::string example = R"(,"x-example":"lamp")";
    const auto at = text.find(example);
    ASSERT_NE(at, std::string::npos);
    auto bad = text;
    bad.erase(at, example.size());
    auto [badStatus, badOut] = load(bad);
    EXPECT_NE(badStatus, 0) << badOut;
    EXPECT_NE(complaints(badOut).find("'search' has no example"), std::string::npos) << badOut;
    std::filesystem::remove_all(dir);
}

TEST(SwaggerDocument, TemplateIsFilledOnEveryRead) {
    SwaggerSpec doc{.version = "2.1",
                    .host = "example.test",
                    .basePath = "/base",
                    .schemes = {"http", "https"},
                    .title = "T",
                    .description = "line one\nsaid \"two\"\tend",
                    .instanceName = "t",
                    .templ = R"({"schemes": {{schemes}}, "d": "{{description}}", "t": "{{title}}",)"
                             R"( "v": "{{version}}", "h": "{{host}}", "b": "{{basePath}}", "keep": "{{other}}"})"};
    auto filled = json::parse(doc.ReadDoc());
    EXPECT_EQ(filled, json::parse(R"({"schemes":["http","https"],"d":"line one\nsaid \"two\"\tend","t":"T",)"
                                  R"("v":"2.1","h":"example.test","b":"/base","keep":"{{other}}"})"));
    doc.title = "Changed";
    EXPECT_EQ(json::parse(doc.ReadDoc()).at("t"), "Changed");

    EXPECT_FALSE(ReadSwaggerDoc("no-such-instance").has_value());
    // The same name twice is a programming fault.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static const SwaggerSpec once{};
    EXPECT_DEATH(
        {
            RegisterSwagger("dup", once);
            RegisterSwagger("dup", once);
        },
        "registered twice: dup");
}

TEST(SwaggerUi, PrefixFromForwardedHeader) {
    struct Case {
        std::optional<std::string_view> header;
        const char* prefix;
    };
    const Case cases[] = {
        {std::nullopt, "/docs/"},
        {"", "/docs/"},
        {"/", "/docs/"},
        {"/proxy/", "/proxy/docs/"},
        {"/proxy", "/proxy/docs/"},
        {"/a//,/b/", "/a/b/docs/"},
        {"/a, /b", "/a/b/docs/"},
        {"/outer,,/inner", "/outer/inner/docs/"},
        {"/a-b_c.d~e/f", "/a-b_c.d~e/f/docs/"},
        // Anything but a plain path of this site is ignored.
        {"//evil.example", "/docs/"},
        {"/a,//evil.example", "/docs/"},
        {"https://evil.example/", "/docs/"},
        {"evil.example", "/docs/"},
        {"/..", "/docs/"},
        {"/a/./b", "/docs/"},
        {"/a/%2f/b", "/docs/"},
        {"/a\\b", "/docs/"},
        {"/x\"><script>", "/docs/"},
        {"/a?b", "/docs/"},
        {"/a b", "/docs/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DocsPrefix("/docs/", c.header), c.prefix) << (c.header ? *c.header : "(none)");
}

TEST(SwaggerUi, ServesTheDocumentThePageAndTheAssets) {
    TestProvider sp;
    Handler h = DocsHandler(sp);

    auto redirect = Call(h, "GET", "");
    ASSERT_TRUE(redirect.status.has_value());
    EXPECT_EQ(redirect.res.status, 301);
    EXPECT_EQ(redirect.res.Header("Location").value_or(""), "/docs/index.html");

    auto doc = Call(h, "GET", "doc.json");
    ASSERT_TRUE(doc.status.has_value());
    EXPECT_EQ(doc.res.status, 200);
    EXPECT_EQ(doc.res.Header("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(doc.res.body, ReadSwaggerDoc("swagger").value());

    auto page = Call(h, "GET", "index.html");
    ASSERT_TRUE(page.status.has_value());
    EXPECT_EQ(page.res.status, 200);
    EXPECT_EQ(page.res.Header("Content-Type").value_or(""), "text/html");
    for (const char* setting :
         {"<title>Swagger UI</title>", R"(href="./swagger-ui.css")", R"(href="./favicon-32x32.png")",
          R"(href="./favicon-16x16.png")", R"(src="./swagger-ui-bundle.js")",
          R"(src="./swagger-ui-standalone-preset.js")", R"(src="./docs-init.js")", R"(data-doc-url="/docs/doc.json")"})
        EXPECT_NE(page.res.body.find(setting), std::string::npos) << setting;
    EXPECT_EQ(page.res.body.find("{{"), std::string::npos);
    // The page runs no inline script: its policy would refuse it.
    EXPECT_FALSE(std::regex_search(page.res.body, std::regex(R"(<script(?![^>]*\bsrc=)[^>]*>)")));
    auto start = Call(h, "GET", "docs-init.js");
    ASSERT_TRUE(start.status.has_value());
    EXPECT_EQ(start.res.Header("Content-Type").value_or(""), "text/javascript; charset=utf-8");
    for (const char* setting :
         {R"(url: root.getAttribute("data-doc-url"))", R"(layout: "StandaloneLayout")",
          "SwaggerUIBundle.plugins.DownloadUrl", "SwaggerUIBundle.presets.apis,", "SwaggerUIStandalonePreset",
          "deepLinking: true", "defaultModelsExpandDepth: 1", R"(defaultModelRendering: "example")",
          R"(docExpansion: "list")", "activated: true", R"(theme: "agate")", "showMutatedRequest: true",
          "filter: false", "tryItOutEnabled: false", "requestSnippetsEnabled: false", "validatorUrl: null"})
        EXPECT_NE(start.res.body.find(setting), std::string::npos) << setting;
    // Every answer carries the front-end page's headers.
    for (const auto* a : {&redirect, &doc, &page, &start}) {
        EXPECT_EQ(a->res.Header("Content-Security-Policy").value_or(""), StaticFiles::kPageSecurityPolicy);
        EXPECT_EQ(a->res.Header("X-Content-Type-Options").value_or(""), "nosniff");
        EXPECT_EQ(a->res.Header("Referrer-Policy").value_or(""), "no-referrer");
    }

    struct AssetCase {
        const char* name;
        const char* type;
    };
    for (const auto& c : {AssetCase{"swagger-ui.css", "text/css; charset=utf-8"},
                          AssetCase{"swagger-ui-bundle.js", "text/javascript; charset=utf-8"},
                          AssetCase{"swagger-ui-standalone-preset.js", "text/javascript; charset=utf-8"},
                          AssetCase{"favicon-32x32.png", "image/png"}, AssetCase{"favicon-16x16.png", "image/png"}}) {
        auto a = Call(h, "GET", c.name);
        ASSERT_TRUE(a.status.has_value()) << c.name;
        EXPECT_EQ(a.res.Header("Content-Type").value_or(""), c.type) << c.name;
        const std::string onDisk = ReadRepoFile(std::string("node_modules/swagger-ui-dist/") + c.name);
        ASSERT_FALSE(onDisk.empty()) << c.name;
        EXPECT_TRUE(a.res.body == onDisk) << c.name << ": served bytes differ from the package's file";
    }

    for (const auto& [method, rest, message] : {std::tuple{"GET", "missing.js", "Cannot GET missing.js"},
                                                std::tuple{"HEAD", "sub/dir/x.css", "Cannot HEAD sub/dir/x.css"},
                                                std::tuple{"GET", "../docs.cpp", "Cannot GET ../docs.cpp"},
                                                std::tuple{"GET", "Index.html", "Cannot GET Index.html"}}) {
        auto a = Call(h, method, rest);
        ASSERT_FALSE(a.status.has_value()) << rest;
        EXPECT_EQ(a.status.error().HttpStatus(), 404) << rest;
        EXPECT_EQ(a.status.error().message, message);
    }
}

// Only a trusted proxy names the prefix, for its own request only: a client cannot move the page
// (or its document) to another host, nor fix it for everyone after it.
TEST(SwaggerUi, OnlyATrustedProxyNamesThePrefixAndOnlyForItsRequest) {
    testing::StubServiceProvider sp(
        {{"JWT_SECRET_KEY", "docs-test-secret"}, {"JWT_LIFETIME", "3600"}, {"TRUSTED_PROXIES", "10.0.0.1"}});
    Handler h = DocsHandler(sp);
    auto location = [&](HeaderList headers, std::string remote) {
        auto r = Call(h, "GET", "", std::move(headers), std::move(remote));
        return std::string(r.res.Header("Location").value_or(""));
    };
    auto docUrl = [&](HeaderList headers, std::string remote) {
        auto r = Call(h, "GET", "index.html", std::move(headers), std::move(remote));
        std::smatch m;
        return std::regex_search(r.res.body, m, std::regex(R"re(data-doc-url="([^"]*)")re")) ? m[1].str() : "?";
    };
    const HeaderList viaProxy = {{"X-Forwarded-Prefix", "/proxy/"}};
    EXPECT_EQ(location(viaProxy, "198.51.100.7"), "/docs/index.html");
    EXPECT_EQ(docUrl(viaProxy, "198.51.100.7"), "/docs/doc.json");
    EXPECT_EQ(location(viaProxy, "10.0.0.1"), "/proxy/docs/index.html");
    EXPECT_EQ(docUrl(viaProxy, "10.0.0.1"), "/proxy/docs/doc.json");
    // Not kept: the next request without the header gets the plain prefix again.
    EXPECT_EQ(location({}, "10.0.0.1"), "/docs/index.html");
    EXPECT_EQ(docUrl({}, "198.51.100.7"), "/docs/doc.json");
    // Even the trusted proxy names only a plain path.
    EXPECT_EQ(location({{"X-Forwarded-Prefix", "//evil.example"}}, "10.0.0.1"), "/docs/index.html");
    EXPECT_EQ(docUrl({{"X-Forwarded-Prefix", R"(/x"><script>alert(1)</script>)"}}, "10.0.0.1"), "/docs/doc.json");
}

TEST(SwaggerUi, ServedOverHttpWithoutToken) {
    TestProvider sp;
    auto app = Init(sp);
    boost::asio::io_context ioc;
    testing::TestServer server(ioc, *app);

    for (const char* path : {"/docs", "/docs/", "/DOCS"}) {
        auto redirect = testing::Request(server.Port(), "GET", path);
        EXPECT_EQ(redirect.status, 301) << path;
        EXPECT_EQ(redirect.Header("Location").value_or(""), "/docs/index.html") << path;
    }

    auto doc = testing::Request(server.Port(), "GET", "/docs/doc.json");
    EXPECT_EQ(doc.status, 200);
    EXPECT_EQ(json::parse(doc.body).at("info").at("title"), "Quorvalent API");

    auto head = testing::Request(server.Port(), "HEAD", "/docs/index.html");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("Content-Type").value_or(""), "text/html");

    auto missing = testing::Request(server.Port(), "GET", "/docs/missing.js");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"error":"Cannot GET missing.js"})");

    // The first request after start once fixed a client's prefix for everyone: an open redirect.
    for (const char* hostile : {"//evil.example", "/elsewhere"}) {
        auto r = testing::Request(server.Port(), "GET", "/docs/", {std::string("X-Forwarded-Prefix: ") + hostile});
        EXPECT_EQ(r.Header("Location").value_or(""), "/docs/index.html") << hostile;
        EXPECT_EQ(r.Header("Content-Security-Policy").value_or(""), StaticFiles::kPageSecurityPolicy);
    }
    auto after = testing::Request(server.Port(), "GET", "/docs/index.html");
    EXPECT_NE(after.body.find(R"(data-doc-url="/docs/doc.json")"), std::string::npos);

    auto post = testing::Request(server.Port(), "POST", "/docs/doc.json");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.Header("Allow").value_or(""), "GET, HEAD");
}

}  // namespace
}  // namespace quorvalent::server
