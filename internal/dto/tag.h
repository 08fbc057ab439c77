#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "internal/core/fields.h"

namespace quorvalent::dto {

struct AddTagRequest {
    std::string Title;
    std::string Style;
    static constexpr std::string_view TypeName = "AddTagRequest";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{F("Title", "title", &AddTagRequest::Title, Required),
                          F("Style", "style", &AddTagRequest::Style, Required)};
    }
};

struct UpdateTagRequest {
    std::string Title;
    std::string Style;
    static constexpr std::string_view TypeName = "UpdateTagRequest";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{F("Title", "title", &UpdateTagRequest::Title, Required),
                          F("Style", "style", &UpdateTagRequest::Style, Required)};
    }
};

struct TagResponse {
    std::int64_t ID = 0;
    std::string Title;
    std::string Style;
    std::string CreatedAt;
    std::string UpdatedAt;
    static constexpr std::string_view TypeName = "TagResponse";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{F("ID", "id", &TagResponse::ID), F("Title", "title", &TagResponse::Title),
                          F("Style", "style", &TagResponse::Style),
                          F("CreatedAt", "created_at", &TagResponse::CreatedAt),
                          F("UpdatedAt", "updated_at", &TagResponse::UpdatedAt)};
    }
};

struct TagsResponse {
    std::vector<TagResponse> Tags;
    static constexpr std::string_view TypeName = "TagsResponse";
    static constexpr auto fields() { return std::tuple{fields::F("Tags", "tags", &TagsResponse::Tags)}; }
};

}  // namespace quorvalent::dto
