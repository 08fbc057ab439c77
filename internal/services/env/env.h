#pragma once
// The configuration service: the settings of the .env file, overridden by the environment,
// read once at start and never changed afterwards.
#include <map>
#include <memory>
#include <string>

#include "internal/core/error.h"
#include "internal/interfaces/env.h"
#include "internal/services/env/cmdline.h"  // IWYU pragma: export
#include "internal/services/env/dotenv.h"   // IWYU pragma: export

namespace quorvalent::services::env {

// Used when the -config option is empty or absent; relative to cmd/app, the repository root.
inline constexpr const char* kDefaultConfigPath = "../../.env";
// PUBLIC_DIR when the key is empty or absent; also relative to cmd/app.
inline constexpr const char* kDefaultPublicDir = "../../web/public";

// Reads the file at `configPath` (kDefaultConfigPath when empty) and builds the configuration:
//  - the text is read as .env (see dotenv.h) with $NAME taken from the process environment;
//  - keys are matched without regard to case; for a key set twice, the later line wins;
//  - for each key in the file, a non-empty environment variable of that name in capitals
//    replaces the file's value; variables for keys the file lacks are never read;
//  - the six integer keys read as integer literals (see intlit.h), empty being 0; unknown
//    keys are ignored and absent ones are "" or 0 (PUBLIC_DIR: kDefaultPublicDir).
// Errors:
//   "open <path>: no such file or directory" (or the system's other reason), "read <path>: ..."
//   "While parsing config: <reason of ParseDotenv>"
//   "<n> error(s) decoding:\n\n* cannot parse '<KEY>' as int: <reason>\n* ..." (lines sorted)
// An empty JWT_SECRET_KEY is not refused here.
Result<std::unique_ptr<interfaces::Env>> Init(const std::string& configPath);

// The configuration built from key/value pairs directly, without file or environment; keys in
// any case, values decoded and checked as Init does (same "error(s) decoding" failure). For tests
// of other services: FromValues({{"JWT_SECRET_KEY", "k"}, {"JWT_LIFETIME", "60"}}).
Result<std::unique_ptr<interfaces::Env>> FromValues(const std::map<std::string, std::string>& values);

}  // namespace quorvalent::services::env
