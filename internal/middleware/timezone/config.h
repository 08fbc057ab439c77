#pragma once
#include <string>

namespace quorvalent::middleware::timezone {

struct Config {
    // The request header that names the client's zone; empty means "Timezone".
    std::string HeaderName;
};

}  // namespace quorvalent::middleware::timezone
