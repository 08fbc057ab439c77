/*
 * Walks the arguments once, taking options until the first plain argument or "--", and hands back
 * either the config path with the leftover arguments or an exit code with its message. Nothing is
 * printed and the process is not ended here; the caller acts on exitCode.
 */
#include "internal/services/env/cmdline.h"

#include <string_view>

namespace quorvalent::services::env {

namespace {

std::string Usage(const std::string& program, std::string_view tail) {
    return "Usage of " + program + ":\n  -config string\n    \tPath to .env config file\n" + std::string(tail);
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args, std::string_view usageTail) {
    CommandLine out;
    const std::string program = args.empty() ? std::string() : args.front();
    const auto fail = [&](const std::string& line) {
        out.exitCode = 2;
        out.message = line + "\n" + Usage(program, usageTail);
        return out;
    };

    std::size_t i = 1;
    for (; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a.size() < 2 || a[0] != '-') break;
        std::size_t dashes = 1;
        if (a[1] == '-') {
            if (a.size() == 2) {  // "--" ends the options
                ++i;
                break;
            }
            dashes = 2;
        }
        std::string_view name = a.substr(dashes);
        // Rejects "---x" and "-=x", where no name follows the dashes.
        if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + std::string(a));

        std::optional<std::string_view> value;
        // Only the first "=" splits, so "-config=a=b" gives "a=b", and "-config=" gives an empty
        // value without consuming the next argument.
        if (const auto eq = name.find('='); eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (name != "config") {
            if (name == "h" || name == "help") {
                out.exitCode = 0;
                out.message = Usage(program, usageTail);
                return out;
            }
            return fail("flag provided but not defined: -" + std::string(name));
        }
        if (!value) {
            if (i + 1 >= args.size()) return fail("flag needs an argument: -" + std::string(name));
            // Taken even when it starts with a dash: "-config -h" sets the path to "-h".
            value = args[++i];
        }
        out.configPath = std::string(*value);
    }
    // With an empty argument list i is 1, already past the end, so begin() + i must not be formed.
    if (i < args.size()) out.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return out;
}

}  // namespace quorvalent::services::env
