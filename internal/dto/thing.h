#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/fields.h"
#include "internal/dto/tag.h"

namespace quorvalent::dto {

struct AddThingRequest {
    std::int64_t PlaceID = 0;
    std::string Title;
    std::string Description;
    static constexpr std::string_view TypeName = "AddThingRequest";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{F("PlaceID", "place_id", &AddThingRequest::PlaceID, Required),
                          F("Title", "title", &AddThingRequest::Title, Required),
                          F("Description", "description", &AddThingRequest::Description)};
    }
};

struct UpdateThingRequest {
    std::int64_t PlaceID = 0;
    std::string Title;
    std::string Description;
    static constexpr std::string_view TypeName = "UpdateThingRequest";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{F("PlaceID", "place_id", &UpdateThingRequest::PlaceID, Required),
                          F("Title", "title", &UpdateThingRequest::Title, Required),
                          F("Description", "description", &UpdateThingRequest::Description)};
    }
};

struct ThingResponse {
    std::int64_t ID = 0;
    std::int64_t PlaceID = 0;
    std::string Title;
    std::string Description;
    std::string CreatedAt;
    std::string UpdatedAt;
    static constexpr std::string_view TypeName = "ThingResponse";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{F("ID", "id", &ThingResponse::ID),
                          F("PlaceID", "place_id", &ThingResponse::PlaceID),
                          F("Title", "title", &ThingResponse::Title),
                          F("Description", "description", &ThingResponse::Description),
                          F("CreatedAt", "created_at", &ThingResponse::CreatedAt),
                          F("UpdatedAt", "updated_at", &ThingResponse::UpdatedAt)};
    }
};

struct ThingsResponse {
    std::vector<ThingResponse> Things;
    static constexpr std::string_view TypeName = "ThingsResponse";
    static constexpr auto fields() { return std::tuple{fields::F("Things", "things", &ThingsResponse::Things)}; }
};

// The thing's keys and "tags" at one level: the thing body is embedded, not nested.
struct ThingExtResponse {
    ThingResponse Thing;
    std::optional<std::vector<TagResponse>> Tags;  // null when the thing has no tag
    static constexpr std::string_view TypeName = "ThingExtResponse";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{F("ThingResponse", "", &ThingExtResponse::Thing, Embed),
                          F("Tags", "tags", &ThingExtResponse::Tags)};
    }
};

struct ThingsExtResponse {
    std::vector<ThingExtResponse> Things;
    static constexpr std::string_view TypeName = "ThingsExtResponse";
    static constexpr auto fields() { return std::tuple{fields::F("Things", "things", &ThingsExtResponse::Things)}; }
};

}  // namespace quorvalent::dto
