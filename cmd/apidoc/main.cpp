// Prints the API document as the server serves it (made from the route table): the build turns
// it into the web app's route table and body types (web/app/scripts/api-types.mjs).
#include <cstdio>
#include <fstream>

#include "internal/server/swagger.h"

// apidoc [FILE]: the document on standard output, or into FILE.
int main(int argc, char** argv) {
    const auto doc = quorvalent::server::ReadSwaggerDoc(quorvalent::server::kSwaggerInstance);
    if (!doc) {
        std::fputs("apidoc: no API document is registered\n", stderr);
        return 1;
    }
    if (argc > 1) {
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out << *doc << '\n';
        if (!out.flush()) {
            std::fprintf(stderr, "apidoc: cannot write %s\n", argv[1]);
            return 1;
        }
        return 0;
    }
    std::fwrite(doc->data(), 1, doc->size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
