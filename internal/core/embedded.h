#pragma once
// Files compiled into the binary at build time (cmake/embed.cmake writes the definitions).
#include <optional>
#include <span>
#include <string_view>

namespace quorvalent::embedded {

struct Asset {
    std::string_view name;
    std::string_view bytes;
};

// The Swagger UI's own files: its style sheet, its two scripts and its icons.
std::span<const Asset> SwaggerUi();
// Our page sources from internal/server/assets.
std::span<const Asset> Pages();
// The API document's texts, internal/server/api_texts.json (read by internal/server/api_doc.cpp).
std::span<const Asset> Docs();
// The schema migrations of db/migrations, by file name in order (internal/services/schema).
std::span<const Asset> Migrations();

inline std::optional<std::string_view> Find(std::span<const Asset> table, std::string_view name) {
    for (const auto& a : table)
        if (a.name == name) return a.bytes;
    return std::nullopt;
}

}  // namespace quorvalent::embedded
