#pragma once
// The request target, read once: every step of the chain (static lookup, token check, router)
// works on the one path computed here, so that no step can see a request differently from the
// step that guards it.
#include <optional>
#include <string>
#include <string_view>

namespace quorvalent::server {

struct Target {
    std::string path;   // "/" + segments; repeated slashes merged, dot segments resolved, undecoded
    std::string query;  // after the first "?", undecoded; empty when absent
};

// Origin-form targets ("/...") and "*" for OPTIONS; anything else (no leading slash, absolute-form,
// authority-form, "*" for another method, a ".." above the root) is refused with nullopt.
std::optional<Target> ParseTarget(std::string_view method, std::string_view target);

}  // namespace quorvalent::server
