#pragma once
// The process's command line: one option, -config (or --config), the path of the .env file.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvalent::services::env {

struct CommandLine {
    // Set when the process must stop at once with this status: 0 after -h/-help/--help,
    // 2 after a malformed or unknown option. `message` then holds what main writes to
    // standard error (for 2: the error line, then the usage text; for 0: the usage text).
    std::optional<int> exitCode;
    std::string message;
    // The -config value as given, empty when absent; Init turns "" into the default path.
    std::string configPath;
    // The arguments after the options (the server ignores them; the tools take their command).
    std::vector<std::string> args;
};

// `args` is the whole argv, program name first; the program name appears in the usage text
//   "Usage of <program>:\n  -config string\n    \tPath to .env config file\n".
// Options are "-config PATH", "-config=PATH", or the same with "--"; the last one given counts.
// Reading stops at the first argument that is not an option ("-" counts as one) and after "--";
// such arguments are left in `args`. `usageTail` follows the usage text (a tool's commands).
CommandLine ParseCommandLine(const std::vector<std::string>& args, std::string_view usageTail = {});

}  // namespace quorvalent::services::env
