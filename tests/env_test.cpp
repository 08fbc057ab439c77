/*
 * Checks how settings travel from .env text, process variables and command-line flags into typed
 * values, and which exact error texts come back when they cannot. Tables of cases exercise the
 * text parser, the integer reader and the flag parser on their own; the parser's variables come
 * from a fixed map there, so its results do not depend on the machine. A fixture then runs Init
 * over real files in a temporary directory, where file text, environment overrides and integer
 * decoding work together, and a last test feeds the decoder pairs from memory. The fixture's tests
 * change environment variables and the working directory, which belong to the whole process, so
 * they must not run in parallel threads.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/helpers/text.h"
#include "internal/services/env/env.h"
#include "internal/services/env/intlit.h"

namespace fs = std::filesystem;
using namespace quorvalent::services::env;

namespace {

// ---------------------------------------------------------------------------------------------
// .env text

struct DotenvCase {
    const char* name;
    std::string text;
    // Expected settings in the order of the text, with repeated keys kept as separate entries.
    // Left empty and not compared when wantError is set.
    std::vector<Setting> want;
    std::string wantError;  // non-empty: the parse must fail with exactly this
};

// Takes the place of the process environment. EMPTY is set but empty on purpose, which is not the
// same as an unknown name: after `EMPTY=file` in the text, `W=[$EMPTY]` still gives `[]`, because
// a variable that exists wins over an earlier key even without a value.
const std::map<std::string, std::string> kLookupVars = {{"HOME", "/home/u"}, {"EMPTY", ""}, {"WORD", "ss"}};

// Returns nullopt only for names outside the map, so a variable set to empty text still counts as
// found. The parser needs that difference: for an unknown name it goes on to earlier keys of the
// text, and if there is none the reference becomes empty.
std::optional<std::string> FakeLookup(const std::string& name) {
    const auto it = kLookupVars.find(name);
    if (it == kLookupVars.end()) return std::nullopt;
    return it->second;
}

// Rows hold name, text, expected settings and expected error. In "expansion name rules",
// `$HOME_DIR` is read as one long name that is not set and vanishes, `$home`, `${HOME` without its
// brace, `${}` and a lone `$` stay as written, and `$HOME.x` ends the name at the dot and gives
// `/home/u.x`. The byte order mark stands in a literal of its own because a hex escape takes in
// all hex digits that follow it, and the A of `A=1` is one.
const std::vector<DotenvCase> kDotenvCases = {
    {"forms",
     "A=1\nB = 2\nC: 3\nexport D=4\nexport  E\t=5\nF:\tsix",
     {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}, {"F", "six"}},
     ""},
    {"line endings", "A=1\r\nB=2\rC=3\n\nD=4", {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}}, ""},
    {"byte order mark",
     "\xEF\xBB\xBF"
     "A=1",
     {{"A", "1"}},
     ""},
    {"blanks and comments", "  # note\n\n\t A = x  y \t\n#B=2", {{"A", "x  y"}}, ""},
    {"unquoted comment", "A=abc # c\nB=#x\nC=a#b\nD:  # nothing", {{"A", "abc"}, {"B", ""}, {"C", "a"}, {"D", ""}}, ""},
    {"empty values", "A=\nB=   ", {{"A", ""}, {"B", ""}}, ""},
    {"key characters", "a.b_C9=1\nexport=2", {{"a.b_C9", "1"}, {"export", "2"}}, ""},
    {"unquoted keeps other backslashes", R"(A=a\nb\\c)", {{"A", R"(a\nb\\c)"}}, ""},
    {"single quotes are literal", R"(A='x $HOME \n "q" # y' # c)", {{"A", R"(x $HOME \n "q" # y)"}}, ""},
    {"double quote escapes",
     R"(A="l1\nl2\rx\"q\" \\ \t \$HOME # not a comment")",
     {{"A", "l1\nl2\rx\"q\" \\ t $HOME # not a comment"}},
     ""},
    {"quoted keeps inner blanks", "A=\"  x  \"  # c\nB=''", {{"A", "  x  "}, {"B", ""}}, ""},
    {"text after a closing quote is a plain value", R"(A="x" y # c)", {{"A", R"("x" y)"}}, ""},
    {"expansion unquoted and double",
     "A=pa$WORD\nB=\"${HOME}/x\"\nC=pa$NOPE\nD='pa$WORD'",
     {{"A", "pass"}, {"B", "/home/u/x"}, {"C", "pa"}, {"D", "pa$WORD"}},
     ""},
    {"expansion name rules", "A=$HOME_DIR|$home|${HOME|${}|a$|$HOME.x", {{"A", "|$home|${HOME|${}|a$|/home/u.x"}}, ""},
    {"escaped dollar", R"(A=\$HOME \${HOME})", {{"A", "$HOME ${HOME}"}}, ""},
    {"earlier keys, environment first",
     "X=1\nY=$X-${X}\nHOME=file\nZ=$HOME\nEMPTY=file\nW=[$EMPTY]\nV=$LATER\nLATER=2",
     {{"X", "1"},
      {"Y", "1-1"},
      {"HOME", "file"},
      {"Z", "/home/u"},
      {"EMPTY", "file"},
      {"W", "[]"},
      {"V", ""},
      {"LATER", "2"}},
     ""},
    {"the latest earlier value counts", "X=1\nX=2\nY=$X", {{"X", "1"}, {"X", "2"}, {"Y", "2"}}, ""},
    {"multi-line double", "A=\"l1  \n  l2\r\n$WORD\" # c\nB=2", {{"A", "l1  \n  l2\nss"}, {"B", "2"}}, ""},
    {"multi-line single", "A='x\ny # z\n'", {{"A", "x\ny # z\n"}}, ""},
    {"escaped quote does not close", "A=\"a\\\"\nb\"", {{"A", "a\"\nb"}}, ""},
    {"export of an earlier key", "A=1\nexport A", {{"A", "1"}}, ""},
    {"unclosed double", "A=\"never closed\nB=2", {}, "missing quotes"},
    {"unclosed single", "A='x", {}, "missing quotes"},
    {"no separator", "A=1\n  JUSTKEY  ", {}, "line `JUSTKEY` doesn't match format"},
    {"no key", "=1", {}, "line `=1` doesn't match format"},
    {"colon without blank", "A:1", {}, "line `A:1` doesn't match format"},
    {"colon not right after key", "A : 1", {}, "line `A : 1` doesn't match format"},
    {"bad key character", "A-B=1", {}, "line `A-B=1` doesn't match format"},
    {"export alone", "export", {}, "line `export` doesn't match format"},
    {"export of two words", "A=1\nexport A B", {}, "line `export A B` doesn't match format"},
    {"export of an unset key", "B=1\nexport A", {}, "line `export A` has an unset variable"},
    {"export of a later key", "export A\nA=1", {}, "line `export A` has an unset variable"},
    {"text after a multi-line value", "A=\"x\ny\" z", {}, "line `A=\"x\ny\" z` doesn't match format"},
};

// Compares whole vectors, so order and repetition count as well as the values: `X=1`, `X=2`,
// `Y=$X` must give three settings, with Y taken from the later X.
TEST(Dotenv, Cases) {
    for (const auto& c : kDotenvCases) {
        SCOPED_TRACE(c.name);
        const auto got = ParseDotenv(c.text, FakeLookup);
        if (!c.wantError.empty()) {
            // An ASSERT leaves the test function, so a case that fails here also keeps the cases
            // after it from running. It has to come first, since error() may be read only when
            // there is no value.
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().message, c.wantError);
            continue;
        }
        // The streamed text is evaluated only when the assertion fails, so error() is not called
        // on a result that holds a value.
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ(*got, c.want);
    }
}

// ---------------------------------------------------------------------------------------------
// Integer literals

TEST(IntLiteral, Values) {
    // The prefix picks the base: `010` and `0o10` style numbers are octal (1*8+0 = 8), `0x1F` is
    // 16+15 = 31, `0b101` is 4+1 = 5, and the sign is applied afterwards. The lowest int64 needs
    // care, as its magnitude 9223372036854775808 does not fit a positive int64; it must be
    // accepted with a minus sign in both decimal and hex.
    const std::vector<std::pair<const char*, std::int64_t>> cases = {
        {"0", 0},
        {"00", 0},
        {"-0", 0},
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"010", 8},
        {"0o17", 15},
        {"0O17", 15},
        {"-017", -15},
        {"0_10", 8},
        {"0x1F", 31},
        {"0X1f", 31},
        {"-0x10", -16},
        {"0x1_F", 31},
        {"0b101", 5},
        {"0B1", 1},
        {"1_000_000", 1000000},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"0x7fffffffffffffff", INT64_MAX},
        {"-0x8000000000000000", INT64_MIN},
    };
    for (const auto& [text, want] : cases) {
        const auto got = ParseIntLiteral(text);
        ASSERT_TRUE(got.has_value()) << text << ": " << got.error();
        EXPECT_EQ(*got, want) << text;
    }
}

// Two kinds of failure with different reasons: text that is no integer literal, and a well-formed
// literal that does not fit into int64.
TEST(IntLiteral, Rejected) {
    // Blanks are not trimmed, and a digit must fit its base, so `08` fails although `8` alone
    // would be decimal. An underscore needs a digit on both sides: the leading zero of `0_10`
    // counts as one, the prefix letter in `0x_1` does not. The last entry is a digit outside
    // ASCII.
    const std::vector<const char*> syntax = {
        "",   "ten", " 1",  "1 ",  "+",    "-",  "--1", "+-1",  "0x",   "0b",  "0o",  "-0x",
        "08", "0o8", "0b2", "0xG", "1__0", "_1", "1_",  "0x_1", "0b_1", "1.5", "1e3", "١",
    };
    for (const char* text : syntax) {
        const auto got = ParseIntLiteral(text);
        ASSERT_FALSE(got.has_value()) << text;
        EXPECT_EQ(got.error(),
                  "strconv.ParseInt: parsing " + quorvalent::helpers::QuoteText(text) + ": invalid syntax");
    }
    // The first two lie one step beyond INT64_MAX and INT64_MIN. The hex value is 2 to the power
    // of 63, which is accepted only with a minus sign, and the last one would not fit into 64
    // unsigned bits either.
    for (const char* text :
         {"9223372036854775808", "-9223372036854775809", "0x8000000000000000", "99999999999999999999999"}) {
        const auto got = ParseIntLiteral(text);
        ASSERT_FALSE(got.has_value()) << text;
        EXPECT_EQ(got.error(), "strconv.ParseInt: parsing \"" + std::string(text) + "\": value out of range");
    }
}

TEST(IntLiteral, ReasonQuotesTheText) {
    // The reason ends up in one log line, whatever bytes the value held.
    EXPECT_EQ(ParseIntLiteral("ten").error(), R"(strconv.ParseInt: parsing "ten": invalid syntax)");
    // Quote, backslash, newline and tab become two-character escapes, other control bytes become
    // `\x` with two hex digits. The expected side is a raw string, so its backslashes are real
    // characters of the message.
    EXPECT_EQ(ParseIntLiteral("a\"b\\\n\t\x01\x7f").error(),
              R"(strconv.ParseInt: parsing "a\"b\\\n\t\x01\x7f": invalid syntax)");
    // A lone 0xff byte is not valid UTF-8 and is escaped, while the well-formed é after it passes
    // through unchanged.
    EXPECT_EQ(ParseIntLiteral("\xff"
                              "é")
                  .error(),
              "strconv.ParseInt: parsing \"\\xffé\": invalid syntax");
}

// ---------------------------------------------------------------------------------------------
// Command line

const std::string kUsage = "Usage of app:\n  -config string\n    \tPath to .env config file\n";

// One command line with the result it must give. A row that expects an exit code also expects the
// text to show before leaving.
struct CmdCase {
    std::vector<std::string> args;  // after the program name
    // Empty means that the program goes on. A request for help gives 0, a flag that cannot be used
    // gives 2.
    std::optional<int> exitCode;
    std::string message;
    // Compared only in rows without an exit code.
    std::string configPath;
};

// Arguments are read from left to right and reading ends at the first one that is no flag: after
// `rest`, `-` or `--`, a following `-config x` is not looked at. A flag without `=` takes the next
// argument whatever it looks like, so `-config -h` sets the path to `-h`. The value starts after
// the first `=`, which keeps `a=b` whole, and the last `-config` wins. Help ends the run at once,
// so the `-bogus` behind `-h` is not reported.
TEST(CommandLine, Cases) {
    const std::vector<CmdCase> cases = {
        {{}, std::nullopt, "", ""},
        {{"-config", "x.env"}, std::nullopt, "", "x.env"},
        {{"--config", "x.env"}, std::nullopt, "", "x.env"},
        {{"-config=x.env"}, std::nullopt, "", "x.env"},
        {{"--config=a=b"}, std::nullopt, "", "a=b"},
        {{"-config=x", "--config", "y"}, std::nullopt, "", "y"},
        {{"-config=y", "-config="}, std::nullopt, "", ""},
        {{"-config", "-h"}, std::nullopt, "", "-h"},
        {{"-config", "x", "rest", "-bogus"}, std::nullopt, "", "x"},
        {{"rest", "-config", "x"}, std::nullopt, "", ""},
        {{"-", "-config", "x"}, std::nullopt, "", ""},
        {{"--", "-config", "x"}, std::nullopt, "", ""},
        {{"-h"}, 0, kUsage, ""},
        {{"-help"}, 0, kUsage, ""},
        {{"--help"}, 0, kUsage, ""},
        {{"-config", "x", "-h", "-bogus"}, 0, kUsage, "x"},
        {{"-x"}, 2, "flag provided but not defined: -x\n" + kUsage, ""},
        {{"--verbose=1"}, 2, "flag provided but not defined: -verbose\n" + kUsage, ""},
        {{"-Config", "x"}, 2, "flag provided but not defined: -Config\n" + kUsage, ""},
        {{"-config"}, 2, "flag needs an argument: -config\n" + kUsage, ""},
        {{"---config", "x"}, 2, "bad flag syntax: ---config\n" + kUsage, ""},
        {{"-=x"}, 2, "bad flag syntax: -=x\n" + kUsage, ""},
    };
    for (const auto& c : cases) {
        // The parser expects the program name in front, as main receives it; the rows leave it
        // out.
        std::vector<std::string> argv = {"app"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string shown;
        // Brackets keep the borders between arguments visible in a failure: `[-config][x]` is two
        // arguments, `[-config=x]` is one.
        for (const auto& a : c.args) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        const CommandLine got = ParseCommandLine(argv);
        EXPECT_EQ(got.exitCode, c.exitCode);
        EXPECT_EQ(got.message, c.message);
        if (!c.exitCode) {
            EXPECT_EQ(got.configPath, c.configPath);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Init over real files and the real environment

const char* const kKeys[] = {
    "APP_PORT",
    "DB_HOST",
    "DB_PORT",
    "DB_NAME",
    "DB_USER",
    "DB_PASSWORD",
    "DB_MAX_OPEN_CONNS",
    "DB_MAX_IDLE_CONNS",
    "DB_MAX_CONN_LIFETIME",
    "DB_MAX_IDLE_CONN_LIFETIME",
    "CORS_ALLOW_ORIGING",
    "CORS_ALLOW_ORIGIN",
    "CORS_ALLOW_METHODS",
    "JWT_SECRET_KEY",
    "JWT_LIFETIME",
    "BASIC_AUTH_USER",
    "BASIC_AUTH_PASSWORD",
    "SMTP_HOST",
    "SMTP_PORT",
    "SMTP_USER",
    "SMTP_PASSWORD",
    "ERRORS_EMAIL",
    "PUBLIC_DIR",
    "TRUSTED_PROXIES",
    "REMINDERS_EMAIL",
    "REMINDERS_CHECK_INTERVAL",
    "REMINDERS_TIMEZONE",
    "PUBLIC_URL",
    "APP_HOST",
    "WORD",
};

// Gives each test an empty directory and an environment without the keys listed above, then puts
// the environment and the working directory back. The test framework builds a new object for each
// test, so nothing in the members carries over.
class InitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The configuration keys must not leak in from the machine running the tests.
        for (const char* k : kKeys) {
            // The value is copied into a string before unsetenv, which may make the pointer from
            // getenv invalid. Only variables that were set get an entry, and one that was set to
            // empty text does too, so TearDown can tell it from an unset one.
            if (const char* v = std::getenv(k)) saved_[k] = v;
            ::unsetenv(k);
        }
        // mkdtemp writes the generated name over the X characters, so this must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/env_test_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Remembered because a test may move into the temporary directory.
        cwd_ = fs::current_path();
    }
    void TearDown() override {
        // Leaves the temporary directory before deleting it, so that the process is not left with
        // a working directory that no longer exists.
        fs::current_path(cwd_);
        fs::remove_all(dir_);
        // Variables with a saved value get it back, the others are removed. That second branch
        // also clears what a test has set itself, such as WORD, which is in the list for this
        // reason.
        for (const char* k : kKeys) {
            if (auto it = saved_.find(k); it != saved_.end()) ::setenv(k, it->second.c_str(), 1);
            else ::unsetenv(k);
        }
    }
    // Creates or replaces a file below dir_, along with the directories on the way, and returns
    // its full path, ready for Init.
    std::string Write(const std::string& name, const std::string& text) {
        const fs::path p = dir_ / name;
        fs::create_directories(p.parent_path());
        // Binary mode keeps line endings as given. The stream is a temporary that closes at the
        // end of the statement, so the file is complete before its path is returned.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }

    fs::path dir_;
    fs::path cwd_;
    // Values the listed keys had before the test; a key that was not set has no entry.
    std::map<std::string, std::string> saved_;
};

// Sends one file with many spellings through the whole path: keys in mixed case, `:` and `=` as
// separators, quoted and unquoted values, and integers in several bases. The unknown key at the
// end must not cause an error.
TEST_F(InitTest, LoadsEveryKey) {
    const std::string path = Write("app.env",
                                   "APP_PORT=8080\n"
                                   "db_host=db.local\n"  // keys in any case
                                   "Db_Port: 5433\n"
                                   "DB_NAME=inventory\n"
                                   "DB_USER=owner\n"
                                   "DB_PASSWORD='p#ss $WORD'\n"
                                   "DB_MAX_OPEN_CONNS=010\n"  // octal
                                   "DB_MAX_IDLE_CONNS=\n"     // empty integer
                                   "DB_MAX_CONN_LIFETIME=0x10\n"
                                   "DB_MAX_IDLE_CONN_LIFETIME=-1_000\n"
                                   "CORS_ALLOW_ORIGIN=https://ignored\n"  // not the key, which ends in G
                                   "CORS_ALLOW_METHODS=GET,POST\n"
                                   "JWT_SECRET_KEY=\n"  // loaded, refused later by the caller
                                   "JWT_LIFETIME=3600\n"
                                   "BASIC_AUTH_USER=admin\n"
                                   "BASIC_AUTH_PASSWORD=\"s3 cr\\\"et\"\n"
                                   "SMTP_HOST= smtp.local \n"
                                   "SMTP_PORT=587\n"
                                   "SMTP_USER=pa$WORD\n"
                                   "REMINDERS_EMAIL=a@home.test, b@home.test\n"
                                   "REMINDERS_CHECK_INTERVAL=0x1E\n"
                                   "REMINDERS_TIMEZONE=Europe/Vienna\n"
                                   "PUBLIC_URL=https://inventory.home.test/\n"
                                   "UNKNOWN_KEY=x\n");
    ::setenv("WORD", "ss", 1);
    // References are expanded while Init parses, so WORD has to be set by now: `pa$WORD` becomes
    // `pass`, whereas the single-quoted password keeps `$WORD` as plain text.
    const auto got = Init(path);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    // Init returns a pointer inside its result, hence two dereferences. The reference is good only
    // as long as got lives.
    const auto& e = **got;
    EXPECT_EQ(e.GetAppPort(), "8080");
    EXPECT_EQ(e.GetDBHost(), "db.local");
    EXPECT_EQ(e.GetDBPort(), "5433");
    EXPECT_EQ(e.GetDBName(), "inventory");
    EXPECT_EQ(e.GetDBUser(), "owner");
    EXPECT_EQ(e.GetDBPassword(), "p#ss $WORD");
    EXPECT_EQ(e.GetDBMaxOpenConns(), 8);
    // An integer key with an empty value is 0 and not a decoding error.
    EXPECT_EQ(e.GetDBMaxIdleConns(), 0);
    EXPECT_EQ(e.GetDBMaxConnLifetime(), 16);
    EXPECT_EQ(e.GetDBMaxIdleConnLifetime(), -1000);
    EXPECT_EQ(e.GetCORSAllowOrigins(), "");
    EXPECT_EQ(e.GetCORSAllowMethods(), "GET,POST");
    EXPECT_EQ(e.GetJWTSecretKey(), "");
    EXPECT_EQ(e.GetJWTLifetime(), 3600);
    EXPECT_EQ(e.GetBasicAuthUser(), "admin");
    EXPECT_EQ(e.GetBasicAuthPassword(), "s3 cr\"et");
    EXPECT_EQ(e.GetSMTPHost(), "smtp.local");
    EXPECT_EQ(e.GetSMTPPort(), "587");
    EXPECT_EQ(e.GetSMTPUser(), "pass");
    EXPECT_EQ(e.GetSMTPPassword(), "");               // absent
    EXPECT_EQ(e.GetErrorsEmail(), "");                // absent
    EXPECT_EQ(e.GetPublicDir(), "../../web/public");  // absent: the checkout's directory
    EXPECT_EQ(e.GetRemindersEmail(), "a@home.test, b@home.test");
    // Hex 1E is 1*16 + 14 = 30.
    EXPECT_EQ(e.GetRemindersCheckInterval(), 30);
    EXPECT_EQ(e.GetRemindersTimezone(), "Europe/Vienna");
    EXPECT_EQ(e.GetPublicURL(), "https://inventory.home.test/");
}

// An empty value counts like an absent key here, so both lead to the default; other text is taken
// as it is.
TEST_F(InitTest, PublicDirDefaultsToTheCheckoutsDirectory) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "../../web/public"},
        {"PUBLIC_DIR=\n", "../../web/public"},
        {"PUBLIC_DIR=/usr/share/quorvalent/public\n", "/usr/share/quorvalent/public"},
    };
    for (const auto& [file, want] : cases) {
        const auto got = Init(Write("p.env", "JWT_SECRET_KEY=k\n" + file));
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ((*got)->GetPublicDir(), want) << file;
    }
}

// A variable replaces a value only if it is not empty and the file names the key, be it without a
// value. With `JWT_LIFETIME=` in the file, the variable `0x5` gives 5; with only DB_HOST in the
// file, the same variable has no effect and the lifetime stays 0.
TEST_F(InitTest, EnvironmentOverridesOnlyKeysOfTheFile) {
    struct Case {
        const char* name;
        std::string file;
        std::map<std::string, std::string> vars;
        std::string dbHost, errorsEmail;
        std::int64_t jwtLifetime;
    };
    const std::vector<Case> cases = {
        {"non-empty variable wins", "DB_HOST=file\n", {{"DB_HOST", "env"}}, "env", "", 0},
        {"empty variable keeps the file", "DB_HOST=file\n", {{"DB_HOST", ""}}, "file", "", 0},
        {"lower-case key, capital variable", "db_host=file\n", {{"DB_HOST", "env"}}, "env", "", 0},
        {"key absent from the file",
         "DB_HOST=file\n",
         {{"ERRORS_EMAIL", "ops@x"}, {"JWT_LIFETIME", "5"}},
         "file",
         "",
         0},
        {"key present, even empty",
         "ERRORS_EMAIL=\nJWT_LIFETIME=\n",
         {{"ERRORS_EMAIL", "ops@x"}, {"JWT_LIFETIME", "0x5"}},
         "",
         "ops@x",
         5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [k, v] : c.vars) ::setenv(k.c_str(), v.c_str(), 1);
        const auto got = Init(Write("o.env", c.file));
        // Cleared right after Init so that the next case starts without them. The getters below
        // run when the variables are already gone, so the result must hold its own copies.
        for (const auto& [k, v] : c.vars) ::unsetenv(k.c_str());
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ((*got)->GetDBHost(), c.dbHost);
        EXPECT_EQ((*got)->GetErrorsEmail(), c.errorsEmail);
        EXPECT_EQ((*got)->GetJWTLifetime(), c.jwtLifetime);
    }
}

// Spellings that differ only in case are one setting. Both orders are tried, because a decoder
// that preferred one spelling would pass just one of them.
TEST_F(InitTest, LaterSpellingOfAKeyWins) {
    auto got = Init(Write("a.env", "DB_HOST=first\ndb_host=second\n"));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ((*got)->GetDBHost(), "second");
    got = Init(Write("b.env", "db_host=first\nDB_HOST=second\n"));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ((*got)->GetDBHost(), "second");
}

// Bad integers are gathered and reported together, with their number in the heading and one line
// for each. The message names the key in capitals even where the file has it in lower case.
TEST_F(InitTest, DecodingErrors) {
    auto got = Init(Write("one.env", "DB_MAX_OPEN_CONNS=ten\n"));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message,
              "1 error(s) decoding:\n\n"
              "* cannot parse 'DB_MAX_OPEN_CONNS' as int: strconv.ParseInt: parsing \"ten\": invalid syntax");

    // Sorted by text, not by the order of the keys; valid keys around them change nothing.
    got = Init(Write("two.env", "db_max_open_conns=08\nJWT_LIFETIME=60\nDB_MAX_IDLE_CONNS=99999999999999999999\n"));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message,
              "2 error(s) decoding:\n\n"
              "* cannot parse 'DB_MAX_IDLE_CONNS' as int: strconv.ParseInt: parsing \"99999999999999999999\": value "
              "out of range\n"
              "* cannot parse 'DB_MAX_OPEN_CONNS' as int: strconv.ParseInt: parsing \"08\": invalid syntax");

    // A value from the environment is checked just like one from the file.
    ::setenv("JWT_LIFETIME", "1h", 1);
    // The file's own 60 is valid, so the error can only come from the variable.
    got = Init(Write("three.env", "JWT_LIFETIME=60\n"));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message,
              "1 error(s) decoding:\n\n"
              "* cannot parse 'JWT_LIFETIME' as int: strconv.ParseInt: parsing \"1h\": invalid syntax");
}

// Errors with the file name the operation and the path; errors from the parser keep their own text
// behind a fixed prefix.
TEST_F(InitTest, FileAndParseErrors) {
    const std::string missing = (dir_ / "nope.env").string();
    auto got = Init(missing);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, "open " + missing + ": no such file or directory");

    // Opening a directory for reading succeeds on Linux and only the read fails, so the message
    // starts with `read` and not with `open`.
    got = Init(dir_.string());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, "read " + dir_.string() + ": is a directory");

    got = Init(Write("bad.env", "APP_PORT=1\nnot a setting\n"));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, "While parsing config: line `not a setting` doesn't match format");

    got = Init(Write("open.env", "DB_PASSWORD=\"unterminated\n"));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, "While parsing config: missing quotes");
}

TEST_F(InitTest, EmptyPathMeansTheRepositoryRootFile) {
    // Run from <dir>/cmd/app as the process is, so that ../../.env is <dir>/.env.
    fs::create_directories(dir_ / "cmd" / "app");
    fs::current_path(dir_ / "cmd" / "app");
    // Called before the file exists, so that the error text shows which path an empty argument
    // stands for.
    auto got = Init("");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, "open ../../.env: no such file or directory");

    // dir_ is absolute, so the file lands in the right place although the working directory has
    // changed.
    Write(".env", "APP_PORT=9000\n");
    got = Init("");
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ((*got)->GetAppPort(), "9000");
}

// Pairs from memory follow the file's rules: keys in any case, unknown keys ignored, integers as
// literals (`0b11` is 2+1 = 3), absent text keys empty, and the same report for a bad integer.
TEST(FromValues, DecodesLikeTheFile) {
    auto got = FromValues({{"jwt_secret_key", "k"}, {"JWT_LIFETIME", "0b11"}, {"Other", "x"}});
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ((*got)->GetJWTSecretKey(), "k");
    EXPECT_EQ((*got)->GetJWTLifetime(), 3);
    EXPECT_EQ((*got)->GetDBHost(), "");

    got = FromValues({{"DB_MAX_OPEN_CONNS", "x"}});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message,
              "1 error(s) decoding:\n\n"
              "* cannot parse 'DB_MAX_OPEN_CONNS' as int: strconv.ParseInt: parsing \"x\": invalid syntax");
}

}  // namespace
