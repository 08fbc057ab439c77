/*
 * Builds the Swagger 2.0 document of the API as a template, from the route declarations and the
 * texts in api_texts.json. For each route, ApiDocumentTemplate defines the request body, adds
 * parameters and responses, and files the operation under its path; the body definitions gather in
 * one shared object along the way. Only then does Describe lay the texts over the definitions,
 * after which everything is sorted and serialised. Gaps in the texts, such as an operation without
 * an entry, end in a logic_error instead of an incomplete document.
 */
#include "internal/server/api_doc.h"

#include <boost/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/core/embedded.h"
#include "internal/dto/common.h"
#include "internal/dto/validate_error.h"
#include "internal/server/router.h"

namespace quorvalent::server {

namespace json = boost::json;

// "PlaceTree" becomes "dto.PlaceTree"; Describe cuts these four characters off again, so the
// prefix can't change here alone.
std::string DefinitionName(std::string_view typeName) { return "dto." + std::string(typeName); }
std::string DefinitionRef(std::string_view typeName) { return "#/definitions/" + DefinitionName(typeName); }

bool HandWrittenDefinition(std::string_view typeName, json::object& defs) {
    // False tells the caller that nothing was written and the type needs its definition made
    // another way.
    if (typeName != "PlaceTreeResponse") return false;
    // Written by PlaceTreeResponse::AppendJson: each place with the places nested in it.
    schema::Define<dto::EmptyResponse>(defs);
    json::object place{{"$ref", DefinitionRef("PlaceResponse")}};
    // A tree node refers to itself by name, which describes nesting of any depth with one
    // definition.
    defs[DefinitionName("PlaceTree")] = json::object{
        {"type", "object"},
        {"properties",
         json::object{{"place", place},
                      {"nested", json::object{{"type", "array"},
                                              {"items", json::object{{"$ref", DefinitionRef("PlaceTree")}}},
                                              {"x-nullable", true}}}}}};
    defs[DefinitionName("PlaceTreeResponse")] = json::object{
        {"type", "object"},
        {"properties",
         json::object{{"places", json::object{{"type", "array"},
                                              {"items", json::object{{"$ref", DefinitionRef("PlaceTree")}}},
                                              {"x-nullable", true}}}}}};
    return true;
}

namespace {

// internal/server/api_texts.json: what the declarations cannot say (descriptions, examples,
// formats, the statuses particular to a route, the fields of a multipart form).
const json::object& Texts() {
    // Parsed once, at the first call, and shared by later ones. If the text is absent or isn't a
    // JSON object, the initialiser throws and the next call tries again.
    static const json::object texts = [] {
        auto raw = embedded::Find(embedded::Docs(), "api_texts.json");
        if (!raw) throw std::logic_error("api_texts.json is not compiled in");
        return json::parse(*raw).as_object();
    }();
    return texts;
}

// Null stands for both an absent key and a value that is no object. The result points into `o` and
// lasts only as long as that object is left unchanged.
const json::object* Member(const json::object& o, std::string_view key) {
    auto it = o.find(key);
    return it != o.end() && it->value().is_object() ? &it->value().as_object() : nullptr;
}

// Accepts null, so the result of Member can be passed on unchecked; an absent text then ends up as
// an empty view.
std::string_view Text(const json::object* o, std::string_view key) {
    if (!o) return {};
    auto it = o->find(key);
    return it != o->end() && it->value().is_string() ? std::string_view(it->value().as_string()) : std::string_view();
}

json::object Ref(std::string_view typeName) { return {{"$ref", DefinitionRef(typeName)}}; }

json::object Answer(std::string_view description, json::object schema, bool retryAfter = false) {
    json::object r{{"description", description}};
    if (!schema.empty()) r["schema"] = std::move(schema);
    if (retryAfter)
        r["headers"] = json::object{
            {"Retry-After", json::object{{"type", "integer"}, {"description", "Seconds to wait before trying again"}}}};
    return r;
}

// The statuses every route of its kind answers, and the ones its texts name (404, 409, 429).
json::object Responses(const RouteSpec& r, bool secured, const json::object* op, json::object& defs) {
    json::object out;
    // Adds the response body to the shared definitions, so that the reference on the next line has
    // a target.
    r.response.define(defs);
    out["200"] = Answer("OK", Ref(r.response.name));
    // A path parameter counts as input too: a GET on a path with "{id}" can be sent an unreadable
    // id and so gets a 400, while a GET on a fixed path without body or form does not.
    const bool takesInput = r.request || r.form || std::string_view(r.path).find('{') != std::string_view::npos;
    if (takesInput) {
        // The request's definition must already be in `defs`, or at() throws; ApiDocumentTemplate
        // defines it before calling this. Required keys in it decide between the array of
        // validation errors and the plain error body.
        if (r.request && defs.at(DefinitionName(r.request.name)).as_object().contains("required")) {
            schema::Define<dto::ValidateErrorResponse>(defs);
            out["400"] = Answer(
                "Bad Request: a required field is missing (an array naming each), or the body or a parameter cannot be "
                "read (then {\"error\": text})",
                json::object{{"type", "array"}, {"items", Ref("ValidateErrorResponse")}});
        } else {
            out["400"] = Answer("Bad Request", Ref("ErrorResponse"));
        }
    }
    if (secured) out["403"] = Answer("Forbidden: no token, or one that is not valid (any more)", Ref("ErrorResponse"));
    if (const auto* extra = op ? Member(*op, "statuses") : nullptr) {
        // Assigning by code lets a route's own text replace the 400 or 403 set above. The 413, 500
        // and 503 set below would in turn replace a text for those codes.
        for (const auto& [code, text] : *extra) {
            const auto schemaName = code == "404" ? "EmptyResponse" : "ErrorResponse";
            // A 404 is described with the empty body, other codes with the error body, and only
            // 429 gets the Retry-After header in this loop.
            out[code] = Answer(text.as_string(), Ref(schemaName), code == "429");
        }
    }
    if (r.request || r.form) out["413"] = Answer("Payload Too Large: the body is over the limit", Ref("ErrorResponse"));
    out["500"] = Answer("Internal Server Error", Ref("ErrorResponse"));
    out["503"] = Answer("Service Unavailable: the database cannot be reached, or the server is busy",
                        Ref("ErrorResponse"), true);
    return out;
}

json::array Parameters(const RouteSpec& r, bool secured, const json::object& texts) {
    json::array out;
    const auto* names = Member(texts, "parameters");
    const auto* examples = Member(texts, "parameterExamples");
    // The router reads the pattern's parameters and their types, as it does for requests.
    Router probe;
    // The handler is empty because the probe is never asked to serve a request; it holds this one
    // route, which front() then returns.
    probe.Add(std::string(r.method), r.path, Handler{});
    for (const auto& seg : probe.Routes().front().segments) {
        const bool isInt = seg.kind == Router::Segment::Kind::IntParam;
        // Fixed parts of the path are no parameters and are passed over.
        if (!isInt && seg.kind != Router::Segment::Kind::TextParam) continue;
        // A value for tools that call each operation from the document alone (they need one to
        // fill the path); any id will do, a text must pass the route's own rule.
        json::value example = 1;
        if (!isInt) {
            // An absent example stops the build, since a made-up text could fail the route's rule.
            example = Text(examples, seg.text);
            if (example.as_string().empty())
                throw std::logic_error("api_texts.json has no example of the parameter " + seg.text);
        }
        out.push_back(json::object{{"type", isInt ? "integer" : "string"},
                                   {"description", Text(names, seg.text)},
                                   {"name", seg.text},
                                   {"in", "path"},
                                   {"required", true},
                                   {"x-example", std::move(example)}});
    }
    if (r.request)
        out.push_back(json::object{{"description", "Request body"},
                                   {"name", "data"},
                                   {"in", "body"},
                                   {"required", true},
                                   {"schema", Ref(r.request.name)}});
    if (r.form) {
        const auto* forms = Member(texts, "forms");
        // Form fields are listed by operation name, as the route declaration only says that there
        // is a form.
        const auto* fields = forms ? forms->if_contains(r.operation) : nullptr;
        if (!fields || !fields->is_array())
            throw std::logic_error("api_texts.json names no form fields for a form route");
        for (const auto& f : fields->as_array()) {
            // Works on a copy, because the parsed texts are shared and constant; each field only
            // gains its "in".
            json::object p = f.as_object();
            p["in"] = "formData";
            out.push_back(std::move(p));
        }
    }
    // The Timezone header is offered on secured operations alone, and without "required" it is
    // optional.
    if (secured)
        out.push_back(json::object{{"type", "string"},
                                   {"description", Text(Member(texts, "headers"), "Timezone")},
                                   {"name", "Timezone"},
                                   {"in", "header"},
                                   {"x-example", Text(examples, "Timezone")}});
    return out;
}

// Descriptions, examples and formats of the texts file, laid over the definitions made from
// the declarations: by body and key, or by key alone for keys that mean the same everywhere.
void Describe(json::object& defs, const json::object& texts) {
    const auto* byBody = Member(texts, "definitions");
    const auto* byKey = Member(texts, "fields");
    for (auto& [name, def] : defs) {
        auto* props = def.as_object().if_contains("properties");
        // A definition without properties has no keys to describe.
        if (!props) continue;
        // Relies on each name having the "dto." prefix from DefinitionName: "dto.PlaceTree" is
        // looked up as "PlaceTree".
        const auto body = std::string_view(name).substr(4);  // without "dto."
        const auto* own = byBody ? Member(*byBody, body) : nullptr;
        for (auto& [key, prop] : props->as_object()) {
            // The order sets the precedence: texts by key alone come first, then those of this
            // body overwrite them. If both describe "title", the body's own description stays,
            // while an example given only by key is kept.
            for (const auto* source : {byKey, own}) {
                const auto* extra = source ? Member(*source, key) : nullptr;
                if (!extra) continue;
                for (const auto& [k, v] : *extra) prop.as_object()[k] = v;
            }
        }
    }
}

// The document's order, for people reading it and for stable diffs: paths and definitions by
// name, operations GET, PUT, POST, DELETE, properties and required keys by name.
json::object Sorted(const json::object& o, bool (*before)(std::string_view, std::string_view)) {
    // The views point at the keys of `o`, which must stay unchanged until the copy is complete.
    // Inserting in sorted order is enough, as a Boost.JSON object keeps the order of insertion.
    std::vector<std::string_view> keys;
    for (const auto& kv : o) keys.push_back(kv.key());
    std::sort(keys.begin(), keys.end(), before);
    json::object out;
    for (auto k : keys) out[k] = o.at(k);
    return out;
}
bool ByName(std::string_view a, std::string_view b) { return a < b; }
bool ByMethod(std::string_view a, std::string_view b) {
    constexpr std::string_view order[] = {"get", "put", "post", "delete"};
    auto rank = [&](std::string_view m) {
        // The position in the list is the rank, so "get" is 0 and "delete" 3; a method not listed
        // gets 4 and comes last.
        return std::find(std::begin(order), std::end(order), m) - std::begin(order);
    };
    return rank(a) < rank(b);
}

json::object SortedDefinitions(const json::object& defs) {
    json::object out = Sorted(defs, ByName);
    for (auto& [name, def] : out) {
        auto& d = def.as_object();
        if (auto* props = d.if_contains("properties")) {
            // An empty "properties" says nothing and is dropped. Erasing can move other members,
            // so "required" is looked up only afterwards.
            if (props->as_object().empty()) d.erase("properties");
            else *props = Sorted(props->as_object(), ByName);
        }
        if (auto* req = d.if_contains("required")) {
            auto& a = req->as_array();
            std::sort(a.begin(), a.end(),
                      [](const json::value& x, const json::value& y) { return x.as_string() < y.as_string(); });
        }
    }
    return out;
}

}  // namespace

std::string ApiDocumentTemplate(std::span<const RouteSpec> routes, DocumentSlots slots) {
    const auto& texts = Texts();
    const auto* ops = Member(texts, "operations");
    json::object paths;
    json::object defs;
    for (const auto& r : routes) {
        const auto* op = ops ? Member(*ops, r.operation) : nullptr;
        // A route added without its texts fails here, which keeps the two in step.
        if (!op) throw std::logic_error("api_texts.json has no entry for operation " + std::string(r.operation));
        // The presence of the key counts, not its value: even "public": false would make the
        // operation public.
        const bool secured = !op->contains("public");
        json::object o;
        o["operationId"] = r.operation;
        if (secured) o["security"] = json::array{json::object{{"APIKey", json::array{}}}};
        o["consumes"] = json::array{r.form ? "multipart/form-data" : "application/json"};
        o["produces"] = json::array{"application/json"};
        o["tags"] = json::array{Text(op, "tag")};
        o["summary"] = r.summary;
        if (auto d = Text(op, "description"); !d.empty()) o["description"] = d;
        // Its 403 without a text is a wrong current password, not a refused token.
        if (op->contains("checksPassword")) o["x-checks-password"] = true;
        if (auto params = Parameters(r, secured, texts); !params.empty()) o["parameters"] = std::move(params);
        // Has to precede Responses, which reads the required keys of this definition.
        if (r.request) r.request.define(defs);
        o["responses"] = Responses(r, secured, op, defs);
        auto name = RouteName(r.path);
        // Methods on the same path share one entry. A new key starts as null, so it is made an
        // object first; a later route finds the object and adds its method beside the others.
        auto& entry = paths[name];
        if (!entry.is_object()) entry = json::object{};
        std::string method(r.method);
        // Lowers ASCII capitals only, so 'G' becomes 'g'; a method already in lower case would be
        // garbled.
        for (auto& c : method) c = static_cast<char>(c - 'A' + 'a');
        entry.as_object()[method] = std::move(o);
    }
    // Responses refer to these two by name without defining them, and they must be present before
    // Describe adds the texts.
    schema::Define<dto::ErrorResponse>(defs);
    schema::Define<dto::EmptyResponse>(defs);
    Describe(defs, texts);

    json::object doc;
    doc["schemes"] = "@schemes@";
    doc["swagger"] = "2.0";
    doc["info"] = json::object{{"description", "{{description}}"},
                               {"title", "{{title}}"},
                               {"contact", json::object{}},
                               {"version", "{{version}}"}};
    // An empty host or base path is no valid value: without them, clients use the page's own.
    if (slots.host) doc["host"] = "{{host}}";
    if (slots.basePath) doc["basePath"] = "{{basePath}}";
    // Operations are sorted within each path first, as Sorted then copies the paths into the
    // document.
    for (auto& [name, item] : paths) item = Sorted(item.as_object(), ByMethod);
    doc["paths"] = Sorted(paths, ByName);
    doc["definitions"] = SortedDefinitions(defs);
    doc["securityDefinitions"] =
        json::object{{"APIKey", json::object{{"type", "apiKey"},
                                             {"name", "Authorization"},
                                             {"in", "header"},
                                             {"description", Text(Member(texts, "headers"), "Authorization")}}}};
    if (const auto* tags = Member(texts, "tags")) {
        json::array list;
        // Tags keep the order of the texts file, unlike paths and definitions.
        for (const auto& [name, text] : *tags) list.push_back(json::object{{"name", name}, {"description", text}});
        doc["tags"] = std::move(list);
    }
    // The schemes are filled in as a JSON list, the other insertion points inside strings.
    auto text = json::serialize(doc);
    const std::string_view mark = "\"@schemes@\"";
    // The quotes are replaced too, so "schemes":"@schemes@" becomes "schemes":{{schemes}} and
    // takes a bare list. The search finds the right spot because "schemes" was the first key put
    // into the document, ahead of any text. The result is not valid JSON until this slot is
    // filled.
    text.replace(text.find(mark), mark.size(), "{{schemes}}");
    return text;
}

}  // namespace quorvalent::server
