#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/fields.h"

namespace quorvalent::dto {

struct AddPlaceRequest {
    std::optional<std::int64_t> ParentID;
    std::string Title;
    static constexpr std::string_view TypeName = "AddPlaceRequest";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{F("ParentID", "parent_id", &AddPlaceRequest::ParentID),
                          F("Title", "title", &AddPlaceRequest::Title, Required)};
    }
};

struct UpdatePlaceRequest {
    std::optional<std::int64_t> ParentID;
    std::string Title;
    static constexpr std::string_view TypeName = "UpdatePlaceRequest";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{F("ParentID", "parent_id", &UpdatePlaceRequest::ParentID),
                          F("Title", "title", &UpdatePlaceRequest::Title, Required)};
    }
};

struct PlaceResponse {
    std::int64_t ID = 0;
    std::optional<std::int64_t> ParentID;
    std::string Title;
    std::string CreatedAt;
    std::string UpdatedAt;
    static constexpr std::string_view TypeName = "PlaceResponse";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{F("ID", "id", &PlaceResponse::ID), F("ParentID", "parent_id", &PlaceResponse::ParentID),
                          F("Title", "title", &PlaceResponse::Title),
                          F("CreatedAt", "created_at", &PlaceResponse::CreatedAt),
                          F("UpdatedAt", "updated_at", &PlaceResponse::UpdatedAt)};
    }
};

struct PlacesResponse {
    std::vector<PlaceResponse> Places;
    static constexpr std::string_view TypeName = "PlacesResponse";
    static constexpr auto fields() { return std::tuple{fields::F("Places", "places", &PlacesResponse::Places)}; }
};

struct PlaceTree {
    PlaceResponse Place;
    std::optional<std::vector<PlaceTree>> Nested;  // null when the place has no nested place
    static constexpr std::string_view TypeName = "PlaceTree";
    static constexpr auto fields() {
        return std::tuple{fields::F("Place", "place", &PlaceTree::Place), fields::F("Nested", "nested", &PlaceTree::Nested)};
    }
};

struct PlaceTreeResponse {
    std::optional<std::vector<PlaceTree>> Places;  // null when there is no top-level place
    static constexpr std::string_view TypeName = "PlaceTreeResponse";
    static constexpr auto fields() { return std::tuple{fields::F("Places", "places", &PlaceTreeResponse::Places)}; }
};

}  // namespace quorvalent::dto
