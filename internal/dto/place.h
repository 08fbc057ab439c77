#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/fields.h"
#include "internal/core/time.h"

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

// One place of a subtree: the things lying directly in it and those of its whole subtree.
struct PlaceCountResponse {
    std::int64_t PlaceID = 0;
    std::optional<std::int64_t> ParentID;
    std::int64_t Things = 0;
    std::int64_t SubtreeThings = 0;
    static constexpr std::string_view TypeName = "PlaceCountResponse";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{F("PlaceID", "place_id", &PlaceCountResponse::PlaceID),
                          F("ParentID", "parent_id", &PlaceCountResponse::ParentID),
                          F("Things", "things", &PlaceCountResponse::Things),
                          F("SubtreeThings", "subtree_things", &PlaceCountResponse::SubtreeThings)};
    }
};

// How many things of the subtree carry a tag.
struct TagCountResponse {
    std::int64_t TagID = 0;
    std::int64_t Things = 0;
    static constexpr std::string_view TypeName = "TagCountResponse";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{F("TagID", "tag_id", &TagCountResponse::TagID),
                          F("Things", "things", &TagCountResponse::Things)};
    }
};

// The counts of a place's subtree: "things" is the whole subtree's; "places" lists the place
// first and every place below it after its parent; "tags" is by tag id, tags no thing carries
// left out.
struct PlaceCountsResponse {
    std::int64_t PlaceID = 0;
    std::int64_t Things = 0;
    std::vector<PlaceCountResponse> Places;
    std::vector<TagCountResponse> Tags;
    static constexpr std::string_view TypeName = "PlaceCountsResponse";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{F("PlaceID", "place_id", &PlaceCountsResponse::PlaceID),
                          F("Things", "things", &PlaceCountsResponse::Things),
                          F("Places", "places", &PlaceCountsResponse::Places),
                          F("Tags", "tags", &PlaceCountsResponse::Tags)};
    }
};

// The counts of every place: "things" is every thing that lies in a place; "places" lists every
// place, each parent before the places inside it; "tags" as in PlaceCountsResponse.
struct CountsResponse {
    std::int64_t Things = 0;
    std::vector<PlaceCountResponse> Places;
    std::vector<TagCountResponse> Tags;
    static constexpr std::string_view TypeName = "CountsResponse";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{F("Things", "things", &CountsResponse::Things),
                          F("Places", "places", &CountsResponse::Places), F("Tags", "tags", &CountsResponse::Tags)};
    }
};

// The tree of places, held flat: each place once, and the places nested in each as a range of
// one array in answer order. Stored data can make the tree as deep as anyone likes, so it is
// built, written and freed in loops; a nested structure would recurse that deep on the call stack.
// A tree of a hundred thousand places is written often, so a place keeps its times unformatted
// until they are written, and no place has a list of its own.
//
// Written as {"places":[{"place":PlaceResponse,"nested":[...]|null},...]|null}.
struct PlaceTreeResponse {
    // A place's fields as PlaceResponse writes them.
    struct Place {
        std::int64_t ID = 0;
        std::optional<std::int64_t> ParentID;
        std::string Title;
        Instant CreatedAt;
        Instant UpdatedAt;
    };
    std::vector<Place> Places;  // in no particular order
    // Positions in Places, grouped by parent: the places nested in Places[i] are
    // Nested[First[i]] up to Nested[First[i + 1]], and the top-level places are those from
    // First[Places.size()] to the end. A place that no top-level place leads to is never written.
    std::vector<std::uint32_t> Nested;
    std::vector<std::uint32_t> First;
    static constexpr std::string_view TypeName = "PlaceTreeResponse";

    void AppendJson(std::string& out) const;
};

}  // namespace quorvalent::dto
