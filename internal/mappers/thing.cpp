#include "internal/mappers/thing.h"

#include <unordered_map>

#include "internal/mappers/sort.h"
#include "internal/mappers/tag.h"

namespace quorvalent::mappers {

dto::ThingResponse ConvertToThingResponseDTO(const models::Thing& t) {
    return dto::ThingResponse{t.ID, t.PlaceID, t.Title, t.Description, FormatTime(t.CreatedAt), FormatTime(t.UpdatedAt)};
}

dto::ThingsResponse ConvertToThingsResponseDTO(const std::vector<models::Thing>& things) {
    dto::ThingsResponse out;
    out.Things.reserve(things.size());
    for (const auto& t : things) out.Things.push_back(ConvertToThingResponseDTO(t));
    return out;
}

dto::ThingsExtResponse ConvertToThingsExtResponseDTO(const std::vector<models::Thing>& things,
                                                     const std::vector<models::ThingTag>& tags) {
    std::unordered_map<std::int64_t, std::vector<dto::TagResponse>> byThing;
    byThing.reserve(things.size());
    for (const auto& t : things) byThing.try_emplace(t.ID);
    for (const auto& tt : tags) {
        auto it = byThing.find(tt.ThingID);
        if (it != byThing.end()) it->second.push_back(ConvertThingTagToTagResponseDTO(tt));
    }
    dto::ThingsExtResponse out;
    out.Things.reserve(things.size());
    for (const auto& t : things) {
        dto::ThingExtResponse e{ConvertToThingResponseDTO(t), std::nullopt};
        auto& list = byThing[t.ID];
        if (!list.empty()) {
            SortByTitle(list, [](const dto::TagResponse& x) -> const std::string& { return x.Title; });
            // A thing listed twice carries its tags in both entries.
            e.Tags = list;
        }
        out.Things.push_back(std::move(e));
    }
    return out;
}

}  // namespace quorvalent::mappers
