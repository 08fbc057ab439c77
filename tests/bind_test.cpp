// Body binding, the multipart reader, the "required" validator and the validation answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <tuple>

#include "internal/server/bind.h"
#include "internal/server/multipart.h"

namespace qv = quorvalent;
using qv::server::Request;

namespace {

struct LoginRequest {
    std::string Username;
    std::string Password;
    static constexpr std::string_view TypeName = "LoginRequest";
    static constexpr auto fields() {
        using namespace qv::fields;
        return std::tuple{F("Username", "username", &LoginRequest::Username, Required),
                          F("Password", "password", &LoginRequest::Password, Required)};
    }
};

struct AddThingRequest {
    std::int64_t PlaceID = 0;
    std::string Title;
    std::string Description;
    static constexpr std::string_view TypeName = "AddThingRequest";
    static constexpr auto fields() {
        using namespace qv::fields;
        return std::tuple{F("PlaceID", "place_id", &AddThingRequest::PlaceID, Required),
                          F("Title", "title", &AddThingRequest::Title, Required),
                          F("Description", "description", &AddThingRequest::Description)};
    }
};

struct PlaceBody {
    std::string Title;
    std::optional<std::int64_t> ParentID;
    std::optional<std::string> Note;
    static constexpr std::string_view TypeName = "PlaceBody";
    static constexpr auto fields() {
        using namespace qv::fields;
        return std::tuple{F("Title", "title", &PlaceBody::Title, Required),
                          F("ParentID", "parent_id", &PlaceBody::ParentID, Required),
                          F("Note", "note", &PlaceBody::Note)};
    }
};

// Two JSON keys that differ only in letter case.
struct CaseBody {
    std::string Lower;
    std::string Upper;
    static constexpr std::string_view TypeName = "CaseBody";
    static constexpr auto fields() {
        using namespace qv::fields;
        return std::tuple{F("Lower", "name", &CaseBody::Lower), F("Upper", "NAME", &CaseBody::Upper)};
    }
};

Request Req(std::string contentType, std::string body) {
    Request r;
    r.method = "POST";
    r.target = r.path = "/api/v1/test";
    if (!contentType.empty()) r.headers.emplace_back("Content-Type", std::move(contentType));
    r.body = std::move(body);
    return r;
}

template <class T>
std::string BindError(const std::string& contentType, const std::string& body) {
    T out;
    auto st = qv::server::Bind(Req(contentType, body), out);
    if (st) return "<bound>";
    EXPECT_TRUE(st.error().IsHttp());
    EXPECT_EQ(st.error().HttpStatus(), 400);
    return st.error().message;
}

template <class T>
T MustBind(const std::string& contentType, const std::string& body) {
    T out;
    auto st = qv::server::Bind(Req(contentType, body), out);
    EXPECT_TRUE(st) << body << " -> " << (st ? "" : st.error().message);
    return out;
}

}  // namespace

// ---- JSON

TEST(BindJson, RefusedBodiesAnswer400WithTheReadersText) {
    struct Case {
        std::string body;
        std::string message;
    } cases[] = {
        {"", "unexpected end of JSON input"},
        {"{", "unexpected end of JSON input"},
        {"  \r\n ", "unexpected end of JSON input"},
        {R"({"place_id": 5, "title": )", "unexpected end of JSON input"},
        {R"({"place_id": "5"})", "json: cannot unmarshal string into field AddThingRequest.place_id of type int64"},
        {R"({"place_id": 1.5})", "json: cannot unmarshal number 1.5 into field AddThingRequest.place_id of type int64"},
        {R"({"place_id": 1e3})", "json: cannot unmarshal number 1e3 into field AddThingRequest.place_id of type int64"},
        {R"({"place_id": 2.0})", "json: cannot unmarshal number 2.0 into field AddThingRequest.place_id of type int64"},
        {R"({"place_id": 9223372036854775808})",
         "json: cannot unmarshal number 9223372036854775808 into field AddThingRequest.place_id of type int64"},
        {R"({"place_id": -9223372036854775809})",
         "json: cannot unmarshal number -9223372036854775809 into field AddThingRequest.place_id of type int64"},
        {R"({"place_id": 123456789012345678901234567890})",
         "json: cannot unmarshal number 123456789012345678901234567890 into field AddThingRequest.place_id of type "
         "int64"},
        {R"({"place_id": 1e99999})",
         "json: cannot unmarshal number 1e99999 into field AddThingRequest.place_id of type int64"},
        {R"({"place_id": true})", "json: cannot unmarshal bool into field AddThingRequest.place_id of type int64"},
        {R"({"place_id": [1]})", "json: cannot unmarshal array into field AddThingRequest.place_id of type int64"},
        {R"({"title": 7})", "json: cannot unmarshal number 7 into field AddThingRequest.title of type string"},
        {R"({"Title": {"a": "b"}})", "json: cannot unmarshal object into field AddThingRequest.title of type string"},
        // The first mismatch is the one reported.
        {R"({"title": false, "place_id": "x"})",
         "json: cannot unmarshal bool into field AddThingRequest.title of type string"},
        {"[]", "json: cannot unmarshal array into value of type AddThingRequest"},
        {R"("thing")", "json: cannot unmarshal string into value of type AddThingRequest"},
        {"12", "json: cannot unmarshal number 12 into value of type AddThingRequest"},
    };
    for (const auto& c : cases) EXPECT_EQ(BindError<AddThingRequest>("application/json", c.body), c.message) << c.body;
}

TEST(BindJson, BrokenJsonIsReportedBeforeAnyTypeMismatch) {
    const std::string bodies[] = {
        R"({"place_id": "x",})",                              // trailing comma
        R"({"place_id": 1} {})",                              // two values
        R"({"place_id": 1} x)",                               //
        R"({"title": "a\qb"})",                               // bad escape
        "{\"title\": \"\xff\xfe\"}",                          // invalid UTF-8
        R"({"title": 'single'})",                             //
        "{\"title\": \"a\"} // note",                         // comments are not JSON
        std::string(100000, '[') + std::string(100000, ']'),  // nesting without end
    };
    for (const auto& b : bodies) {
        std::string msg = BindError<AddThingRequest>("application/json", b);
        EXPECT_TRUE(msg.starts_with("invalid JSON at offset ")) << b.substr(0, 40) << " -> " << msg;
    }
    EXPECT_EQ(BindError<AddThingRequest>("application/json", R"({"place_id": 1} x)"),
              "invalid JSON at offset 16: extra data after the value");
}

TEST(BindJson, KeysMatchExactlyFirstThenIgnoringLetterCase) {
    auto login = MustBind<LoginRequest>("application/json", R"({"Username": "ann", "PASSWORD": "pw"})");
    EXPECT_EQ(login.Username, "ann");
    EXPECT_EQ(login.Password, "pw");

    // An exact key is never overridden by a key that only matches without regard to case.
    for (const char* body :
         {R"({"username": "exact", "Username": "folded"})", R"({"Username": "folded", "username": "exact"})"})
        EXPECT_EQ(MustBind<LoginRequest>("application/json", body).Username, "exact") << body;
    // Among exact keys the last one counts.
    EXPECT_EQ(MustBind<LoginRequest>("application/json", R"({"username": "a", "username": "b"})").Username, "b");

    // Two fields whose keys differ only in case: each exact key goes to its own field, a
    // key matching neither exactly goes to the first declared.
    auto both = MustBind<CaseBody>("application/json", R"({"NAME": "up", "name": "low"})");
    EXPECT_EQ(both.Lower, "low");
    EXPECT_EQ(both.Upper, "up");
    EXPECT_EQ(MustBind<CaseBody>("application/json", R"({"Name": "x"})").Lower, "x");
}

TEST(BindJson, UnknownKeysAndNestedValuesAreSkipped) {
    auto thing = MustBind<AddThingRequest>(
        "application/json",
        R"({"x": {"title": "nested", "place_id": "s"}, "title": "top", "y": [{"title": 1}, [2, "3"]],)"
        R"( "z": null, "place_id": -4, "w": 1.5e10})");
    EXPECT_EQ(thing.Title, "top");
    EXPECT_EQ(thing.PlaceID, -4);
    EXPECT_EQ(thing.Description, "");
}

TEST(BindJson, ValuesNullsAndLimits) {
    auto place = MustBind<PlaceBody>("application/json", R"({"title": "a\"b\u00e9\ud83d\ude00\n", "parent_id": null})");
    EXPECT_EQ(place.Title, "a\"b\xc3\xa9\xf0\x9f\x98\x80\n");
    EXPECT_FALSE(place.ParentID.has_value());
    EXPECT_FALSE(place.Note.has_value());

    place = MustBind<PlaceBody>("application/json", R"({"parent_id": 7, "note": ""})");
    EXPECT_EQ(place.ParentID, 7);
    EXPECT_EQ(place.Note, std::optional<std::string>(""));

    // null after a value makes an optional absent again; a plain field keeps what it has.
    place =
        MustBind<PlaceBody>("application/json", R"({"parent_id": 7, "parent_id": null, "title": "t", "title": null})");
    EXPECT_FALSE(place.ParentID.has_value());
    EXPECT_EQ(place.Title, "t");

    auto hi = MustBind<AddThingRequest>("application/json", R"({"place_id": 9223372036854775807})");
    EXPECT_EQ(hi.PlaceID, std::numeric_limits<std::int64_t>::max());
    auto lo = MustBind<AddThingRequest>("application/json", R"({"place_id": -9223372036854775808})");
    EXPECT_EQ(lo.PlaceID, std::numeric_limits<std::int64_t>::min());

    // A long text full of escapes arrives in pieces and must come out whole.
    std::string expected, json = R"({"description": ")";
    for (int i = 0; i < 20000; ++i) {
        expected += "x\"\\\xc3\xa9";
        json += "x\\\"\\\\\\u00e9";
    }
    json += "\"}";
    EXPECT_EQ(MustBind<AddThingRequest>("application/json", json).Description, expected);

    // "null" leaves the record as it was.
    AddThingRequest kept;
    kept.Title = "before";
    ASSERT_TRUE(qv::server::Bind(Req("application/json", "null"), kept));
    EXPECT_EQ(kept.Title, "before");
}

// ---- Content-Type

TEST(BindContentType, ChoosesTheReader) {
    struct Case {
        std::string contentType;
        std::string body;
        std::string title;  // empty: "Unprocessable Entity" expected
    } cases[] = {
        {"application/json", R"({"title":"j"})", "j"},
        {"Application/JSON; charset=UTF-8", R"({"title":"j"})", "j"},
        {"application/problem+json", R"({"title":"p"})", "p"},
        {"application/x-www-form-urlencoded", "Title=f", "f"},
        {"application/x-www-form-urlencoded; charset=utf-8", "Title=f", "f"},
        {"text/xml", "<r><Title>x</Title></r>", "x"},
        {"application/xml; charset=utf-8", "<r><Title>x</Title></r>", "x"},
        {"application/soap+xml", "<r><Title>s</Title></r>", "s"},
        {"text/plain", R"({"title":"j"})", ""},
        {"", R"({"title":"j"})", ""},
        {"application/octet-stream", R"({"title":"j"})", ""},
        {"json", R"({"title":"j"})", ""},
    };
    for (const auto& c : cases) {
        if (c.title.empty())
            EXPECT_EQ(BindError<AddThingRequest>(c.contentType, c.body), "Unprocessable Entity") << c.contentType;
        else EXPECT_EQ(MustBind<AddThingRequest>(c.contentType, c.body).Title, c.title) << c.contentType;
    }
}

// ---- forms

TEST(BindForm, KeysAreDeclaredNamesWithoutRegardToCase) {
    auto place = MustBind<PlaceBody>("application/x-www-form-urlencoded",
                                     "title=Hello+W%C3%B6rld%21&PARENTID=-5&unknown=%41&&note");
    EXPECT_EQ(place.Title, "Hello W\xc3\xb6rld!");
    EXPECT_EQ(place.ParentID, -5);
    EXPECT_EQ(place.Note, std::optional<std::string>(""));

    // JSON keys are not form keys; the first value of a field counts; an empty number is none.
    auto thing =
        MustBind<AddThingRequest>("application/x-www-form-urlencoded", "place_id=3&Title=first&title=second&PlaceID=");
    EXPECT_EQ(thing.PlaceID, 0);
    EXPECT_EQ(thing.Title, "first");
    EXPECT_EQ(MustBind<AddThingRequest>("application/x-www-form-urlencoded", "PlaceID=%2B12").PlaceID, 12);
}

TEST(BindForm, BadValuesFailToDecode) {
    struct Case {
        std::string body;
        std::string message;
    } cases[] = {
        {"Title=%zz", R"(failed to decode: invalid URL escape "%zz")"},
        {"Title=ok&x=%4", R"(failed to decode: invalid URL escape "%4")"},
        {"PlaceID=abc", R"(failed to decode: field PlaceID: invalid integer "abc")"},
        {"PlaceID=1.5", R"(failed to decode: field PlaceID: invalid integer "1.5")"},
        {"PlaceID=%2B-1", R"(failed to decode: field PlaceID: invalid integer "+-1")"},
        {"PlaceID=%201", R"(failed to decode: field PlaceID: invalid integer " 1")"},
        {"PlaceID=9223372036854775808",
         R"(failed to decode: field PlaceID: integer "9223372036854775808" out of range)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BindError<AddThingRequest>("application/x-www-form-urlencoded", c.body), c.message) << c.body;
}

// ---- XML

TEST(BindXml, ChildElementsOfTheRootByDeclaredName) {
    auto thing = MustBind<AddThingRequest>(
        "text/xml",
        "<?xml version=\"1.0\"?><AddThingRequest><placeid> 42\n</placeid><Title>a &amp; <![CDATA[<b>]]></Title>"
        "<Other><Description>nested</Description></Other></AddThingRequest>");
    EXPECT_EQ(thing.PlaceID, 42);
    EXPECT_EQ(thing.Title, "a & <b>");
    EXPECT_EQ(thing.Description, "");

    // Entities of a document type are not expanded: nothing is read from outside the body.
    auto safe = MustBind<AddThingRequest>("application/xml",
                                          "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\"><!ENTITY y "
                                          "\"yyyyyyyy\">]><r><Title>&x;&y;</Title></r>");
    EXPECT_EQ(safe.Title.find("yyyy"), std::string::npos) << safe.Title;
    EXPECT_LT(safe.Title.size(), 16u) << safe.Title;
}

TEST(BindXml, BrokenXmlFailsToUnmarshal) {
    for (const std::string body : {"", "<r><Title>x</r>", "<r>", "not xml", "<r><PlaceID>x</PlaceID></r>"}) {
        std::string msg = BindError<AddThingRequest>("text/xml", body);
        EXPECT_TRUE(msg.starts_with("failed to unmarshal: ")) << body << " -> " << msg;
    }
    EXPECT_EQ(BindError<AddThingRequest>("text/xml", "<r><PlaceID>x</PlaceID></r>"),
              R"(failed to unmarshal: field PlaceID: invalid integer "x")");
    // Deep nesting is refused or read, but never crashes.
    std::string open, close;
    for (int i = 0; i < 200000; ++i) {
        open += "<a>";
        close += "</a>";
    }
    AddThingRequest out;
    (void)qv::server::Bind(Req("text/xml", open), out);
    EXPECT_TRUE(qv::server::Bind(Req("text/xml", open + "<Title>deep</Title>" + close), out));
    EXPECT_EQ(out.Title, "");
}

// ---- multipart/form-data

namespace {

const std::string kBoundary = "----qvB0undary7MA4YWxk";

std::string Part(const std::string& disposition, const std::string& content, const std::string& extraHeaders = "") {
    return "--" + kBoundary + "\r\nContent-Disposition: " + disposition + "\r\n" + extraHeaders + "\r\n" + content +
           "\r\n";
}

std::string Close() { return "--" + kBoundary + "--\r\n"; }

Request MultipartReq(const std::string& body) { return Req("multipart/form-data; boundary=" + kBoundary, body); }

}  // namespace

TEST(Multipart, ReadsTextFieldsAndFileParts) {
    const std::string binary = std::string("\x00\xff\r\n--", 6) + kBoundary.substr(0, 10) + "\r\n-" + kBoundary + "x";
    std::string body =
        "preamble to be ignored\r\n" + Part(R"(form-data; name="place_id")", "3") +
        Part(R"(form-data; name="files"; filename="C:\Users\me\photo.JPG")", binary, "Content-Type: image/jpeg\r\n") +
        Part(R"(form-data; name=files; filename="../../etc/passwd.tar.gz")", "second") +
        Part(R"(form-data; name="note"; filename="")", "a text after all") +
        Part(R"(form-data; name="place_id")", "4") + Part(R"(form-data; name="dots"; filename="..")", "") +
        Part(R"(form-data; name="utf"; filename="plain.txt"; filename*=UTF-8''caf%C3%A9.txt)", "u") +
        Part(R"(attachment; name="skipped")", "x") + Part(R"(form-data; filename="noname")", "x") + Close() +
        "epilogue\r\n--" + kBoundary + "\r\n";
    // A quoted boundary, with other parameters around it.
    auto form = qv::server::ParseMultipartForm(
        Req("Multipart/Form-Data; charset=utf-8; boundary=\"" + kBoundary + "\"; x=y", body));
    ASSERT_TRUE(form) << form.error().message;

    ASSERT_EQ(form->values.size(), 3u);
    EXPECT_EQ(form->Value("place_id"), "3");
    EXPECT_EQ(form->values[2].second, "4");
    EXPECT_EQ(form->Value("note"), "a text after all");
    EXPECT_FALSE(form->Value("files").has_value());
    EXPECT_FALSE(form->Value("Place_ID").has_value());

    auto files = form->Files("files");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]->filename, "photo.JPG");
    EXPECT_EQ(files[0]->contentType, "image/jpeg");
    EXPECT_EQ(files[0]->content, binary);
    EXPECT_EQ(files[1]->filename, "passwd.tar.gz");
    EXPECT_EQ(files[1]->contentType, "application/octet-stream");
    EXPECT_EQ(files[1]->content, "second");
    ASSERT_EQ(form->Files("dots").size(), 1u);
    EXPECT_EQ(form->Files("dots")[0]->filename, "");
    ASSERT_EQ(form->Files("utf").size(), 1u);
    EXPECT_EQ(form->Files("utf")[0]->filename, "caf\xc3\xa9.txt");
    EXPECT_EQ(form->files.size(), 4u);
}

TEST(Multipart, LenientLayouts) {
    // Line feeds alone, blanks after a delimiter, an empty part without its line break, an
    // empty form.
    std::string lf =
        "--b\nContent-Disposition: form-data; name=\"a\"\n\nx\n--b  \t\r\n"
        "content-disposition:  form-data;\r\n name=\"b\"\r\n\r\n--b--";
    auto form = qv::server::ParseMultipartForm(Req("multipart/form-data; boundary=b", lf));
    ASSERT_TRUE(form) << form.error().message;
    ASSERT_EQ(form->values.size(), 2u);
    EXPECT_EQ(form->Value("a"), "x");
    EXPECT_EQ(form->Value("b"), "");

    auto empty = qv::server::ParseMultipartForm(MultipartReq(Close()));
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_TRUE(empty->values.empty() && empty->files.empty());
}

TEST(Multipart, Errors) {
    const std::string none = "request has no multipart/form-data Content-Type";
    const std::string read = "cannot read multipart/form-data body: ";
    struct Case {
        std::string contentType;
        std::string body;
        std::string message;
    } cases[] = {
        {"", Close(), none},
        {"application/json", Close(), none},
        {"multipart/form-data", Close(), none},
        {"multipart/form-data; boundary=", Close(), none},
        {"multipart/form-data; boundary=\"unterminated", Close(), none},
        {"multipart/mixed; boundary=" + kBoundary, Close(), none},
        {"multipart/form-data; boundary=" + kBoundary, "", "form size must be greater than 0. Given 0"},
        {"", "", none},
        {"multipart/form-data; boundary=" + kBoundary, "just text", read + "no opening boundary"},
        {"multipart/form-data; boundary=" + kBoundary, "--" + kBoundary + "x\r\n", read + "no opening boundary"},
        {"multipart/form-data; boundary=" + kBoundary, Part("form-data; name=a", "x"),
         read + "missing closing boundary"},
        {"multipart/form-data; boundary=" + kBoundary,
         "--" + kBoundary + "\r\nContent-Disposition: form-data; name=a\r\n", read + "unexpected end of part headers"},
        {"multipart/form-data; boundary=" + kBoundary, "--" + kBoundary + "\r\nno colon here\r\n\r\nx\r\n" + Close(),
         read + "malformed part header line"},
        {"multipart/form-data; boundary=" + kBoundary, "--" + kBoundary + "\r\n folded\r\n\r\nx\r\n" + Close(),
         read + "malformed part header line"},
        {"multipart/form-data; boundary=" + kBoundary, Part("form-data; name=\"abc", "x") + Close(),
         read + "malformed Content-Disposition header"},
    };
    for (const auto& c : cases) {
        auto form = qv::server::ParseMultipartForm(Req(c.contentType, c.body));
        ASSERT_FALSE(form) << c.contentType << " | " << c.body;
        EXPECT_EQ(form.error().HttpStatus(), 400);
        EXPECT_EQ(form.error().message, c.message) << c.contentType << " | " << c.body;
    }
}

TEST(Multipart, HostileBodiesEndInAnAnswer) {
    constexpr std::size_t kBody = 4 * 1024 * 1024;
    auto fill = [&](std::string head, const std::string& unit, std::string tail = "") {
        while (head.size() + unit.size() + tail.size() <= kBody) head += unit;
        return head + tail;
    };
    const std::string open = "--" + kBoundary + "\r\n";
    const std::string headers = "Content-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n\r\n";
    const std::string bodies[] = {
        // Content full of almost-delimiters.
        fill(open + headers, "\r\n--" + kBoundary.substr(0, kBoundary.size() - 1), "\r\n" + Close()),
        fill(open + headers, "\r\n--" + kBoundary + "X"),
        // Delimiters followed by endless blanks.
        fill(open + headers, "\r\n--" + kBoundary + std::string(1000, ' ') + "x"),
        // Endless header lines, and one endless header line.
        fill(open, "X-A: b\r\n"),
        fill(open + "X-A: ", "b"),
        // Endless tiny parts, and an endless preamble of near-boundaries.
        fill("", "--" + kBoundary + "\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n", Close()),
        fill("", "\n--" + kBoundary.substr(0, 5)),
        std::string(kBody, '\n'),
        std::string(kBody, '-'),
    };
    for (const auto& b : bodies) {
        auto form = qv::server::ParseMultipartForm(MultipartReq(b));
        if (!form) {
            EXPECT_TRUE(form.error().message.starts_with("cannot read multipart/form-data body: "));
        }
    }
    auto many = qv::server::ParseMultipartForm(MultipartReq(bodies[5]));
    ASSERT_TRUE(many) << many.error().message;
    EXPECT_GT(many->values.size(), 40000u);
    auto big = qv::server::ParseMultipartForm(MultipartReq(bodies[0]));
    ASSERT_TRUE(big) << big.error().message;
    ASSERT_EQ(big->files.size(), 1u);
    EXPECT_GT(big->files[0].content.size(), kBody - 200);
    auto lines = qv::server::ParseMultipartForm(MultipartReq(bodies[3]));
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error().message, "cannot read multipart/form-data body: part header block too large");

    // Random damage to a valid form: every outcome is a form or one of the reader's errors.
    const std::string valid =
        Part(R"(form-data; name="place_id")", "3") +
        Part(R"(form-data; name="files"; filename="a/b.png")", "PNGDATA", "Content-Type: image/png\r\n") + Close();
    std::mt19937 rng(12345);
    const char alphabet[] = {'\r', '\n', '-', '"', ';', '=', ':', ' ', '\\', 'a', '\0'};
    for (int i = 0; i < 3000; ++i) {
        std::string b = valid;
        int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits && !b.empty(); ++e) {
            std::size_t at = rng() % b.size();
            switch (rng() % 3) {
                case 0:
                    b[at] = alphabet[rng() % sizeof(alphabet)];
                    break;
                case 1:
                    b.erase(at, 1 + rng() % 8);
                    break;
                default:
                    b.insert(at, 1, alphabet[rng() % sizeof(alphabet)]);
                    break;
            }
        }
        auto form = qv::server::ParseMultipartForm(MultipartReq(b));
        if (form) {
            for (const auto& f : form->files) EXPECT_EQ(f.filename.find_first_of("/\\"), std::string::npos);
        } else {
            const auto& m = form.error().message;
            EXPECT_TRUE(m.starts_with("cannot read multipart/form-data body: ") ||
                        m == "form size must be greater than 0. Given 0")
                << m;
        }
    }
}

TEST(BindMultipart, TextFieldsByDeclaredName) {
    std::string body = Part(R"(form-data; name="placeid")", "12") + Part(R"(form-data; name="Title")", "Box") +
                       Part(R"(form-data; name="Description"; filename="d.txt")", "file, not a field") + Close();
    auto thing = MustBind<AddThingRequest>("multipart/form-data; boundary=" + kBoundary, body);
    EXPECT_EQ(thing.PlaceID, 12);
    EXPECT_EQ(thing.Title, "Box");
    EXPECT_EQ(thing.Description, "");

    EXPECT_EQ(BindError<AddThingRequest>("multipart/form-data; boundary=" + kBoundary,
                                         Part(R"(form-data; name="PlaceID")", "x") + Close()),
              R"(failed to decode: field PlaceID: invalid integer "x")");
    EXPECT_EQ(BindError<AddThingRequest>("multipart/form-data; boundary=" + kBoundary, "junk"),
              "cannot read multipart/form-data body: no opening boundary");
    EXPECT_EQ(BindError<AddThingRequest>("multipart/form-data; boundary=" + kBoundary, ""),
              "form size must be greater than 0. Given 0");
}

// ---- validation

TEST(Validate, RequiredFieldsInDeclarationOrder) {
    auto paths = [](const std::vector<qv::server::FieldError>& errors) {
        std::vector<std::string> out;
        for (const auto& e : errors) {
            EXPECT_EQ(e.tag, "required");
            EXPECT_EQ(e.param, "");
            out.push_back(e.field);
        }
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(paths(qv::server::Validate(LoginRequest{})), (V{"LoginRequest.Username", "LoginRequest.Password"}));
    EXPECT_EQ(paths(qv::server::Validate(LoginRequest{"", "pw"})), (V{"LoginRequest.Username"}));
    EXPECT_EQ(paths(qv::server::Validate(LoginRequest{"u", "pw"})), V{});
    EXPECT_EQ(paths(qv::server::Validate(AddThingRequest{-1, "t", ""})), V{});
    EXPECT_EQ(paths(qv::server::Validate(AddThingRequest{0, "t", ""})), (V{"AddThingRequest.PlaceID"}));
    EXPECT_EQ(paths(qv::server::Validate(PlaceBody{"t", std::nullopt, std::nullopt})), (V{"PlaceBody.ParentID"}));
    EXPECT_EQ(paths(qv::server::Validate(PlaceBody{"t", 0, std::nullopt})), V{});  // present counts
}

TEST(BindAndValidate, AnswersValidationFailuresItself) {
    struct Case {
        std::string contentType;
        std::string body;
        bool ok;
        int status;            // of the answer written by BindAndValidate, or of the returned error
        std::string response;  // body written into the context, or the error's message
    } cases[] = {
        {"application/json", "{}", false, 400,
         R"([{"field":"LoginRequest.Username","tag":"required","value":""},)"
         R"({"field":"LoginRequest.Password","tag":"required","value":""}])"},
        {"application/json", R"({"username":"","password":"x"})", false, 400,
         R"([{"field":"LoginRequest.Username","tag":"required","value":""}])"},
        {"application/json", R"({"username":"<a&b>","password":"x"})", true, 200, ""},
        {"text/plain", "{}", false, 400, "Unprocessable Entity"},
        {"application/json", "{", false, 400, "unexpected end of JSON input"},
    };
    for (const auto& c : cases) {
        Request req = Req(c.contentType, c.body);
        qv::server::Context ctx(req);
        LoginRequest body;
        auto st = qv::server::BindAndValidate(ctx, body);
        ASSERT_EQ(st.has_value(), c.ok) << c.body;
        if (c.ok) {
            EXPECT_EQ(ctx.res.body, "");
            continue;
        }
        ASSERT_EQ(st.error().IsAnswered(), c.response.starts_with("[")) << c.body;
        if (st.error().IsAnswered()) {
            EXPECT_EQ(ctx.res.status, c.status);
            EXPECT_EQ(ctx.res.Header("Content-Type"), "application/json");
            EXPECT_EQ(ctx.res.body, c.response);
        } else {
            // A bind failure goes to the error handler; nothing has been written yet.
            EXPECT_TRUE(st.error().IsHttp());
            EXPECT_EQ(st.error().HttpStatus(), c.status);
            EXPECT_EQ(st.error().message, c.response);
            EXPECT_EQ(ctx.res.body, "");
        }
    }
}
