#pragma once
#include <optional>
#include <string>
#include <vector>

#include "internal/core/fields.h"
#include "internal/dto/place.h"
#include "internal/dto/thing.h"

namespace quorvalent::dto {

// A thing found: the thing's keys, its tags (null without any) and the stored name of its first
// photo (null without any), at one level.
struct SearchThingResponse {
    ThingResponse Thing;
    std::optional<std::vector<TagResponse>> Tags;
    std::optional<std::string> Image;
    static constexpr std::string_view TypeName = "SearchThingResponse";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{F("ThingResponse", "", &SearchThingResponse::Thing, Embed),
                          F("Tags", "tags", &SearchThingResponse::Tags),
                          F("Image", "image", &SearchThingResponse::Image)};
    }
};

struct SearchResponse {
    std::vector<PlaceResponse> Places;
    std::vector<SearchThingResponse> Things;
    static constexpr std::string_view TypeName = "SearchResponse";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{F("Places", "places", &SearchResponse::Places),
                          F("Things", "things", &SearchResponse::Things)};
    }
};

}  // namespace quorvalent::dto
