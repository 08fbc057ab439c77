/*
 * Tags are converted and grouped by thing id first, so that each found thing, converted in turn,
 * takes its group from the map with one lookup.
 */
#include "internal/mappers/search.h"

#include <unordered_map>

#include "internal/mappers/place.h"
#include "internal/mappers/sort.h"
#include "internal/mappers/tag.h"
#include "internal/mappers/thing.h"

namespace quorvalent::mappers {

dto::SearchResponse ConvertToSearchResponseDTO(std::vector<models::Place> places,
                                               std::vector<models::FoundThing> things,
                                               const std::vector<models::ThingTag>& tags) {
    std::unordered_map<std::int64_t, std::vector<dto::TagResponse>> byThing;
    for (const auto& tt : tags) byThing[tt.ThingID].push_back(ConvertThingTagToTagResponseDTO(tt));
    dto::SearchResponse out;
    out.Places = ConvertToPlacesResponseDTO(std::move(places)).Places;
    out.Things.reserve(things.size());
    for (auto& t : things) {
        // The cast hands over only the Thing part of the row, so t.Image is still whole when the
        // third member takes it.
        dto::SearchThingResponse e{ConvertToThingResponseDTO(std::move(static_cast<models::Thing&>(t))), std::nullopt,
                                   std::move(t.Image)};
        // A thing without a group keeps Tags as nullopt rather than an empty list.
        if (auto it = byThing.find(e.Thing.ID); it != byThing.end()) {
            SortByTitle(it->second, [](const dto::TagResponse& x) -> const std::string& { return x.Title; });
            e.Tags = std::move(it->second);
        }
        out.Things.push_back(std::move(e));
    }
    return out;
}

}  // namespace quorvalent::mappers
