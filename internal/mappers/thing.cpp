#include "internal/mappers/thing.h"

#include <unordered_map>

#include "internal/mappers/sort.h"
#include "internal/mappers/tag.h"

namespace quorvalent::mappers {

dto::ThingResponse ConvertToThingResponseDTO(models::Thing t) {
    return dto::ThingResponse{t.ID,
                              t.PlaceID,
                              std::move(t.Title),
                              std::move(t.Description),
                              FormatTime(t.CreatedAt),
                              FormatTime(t.UpdatedAt)};
}

dto::ThingsResponse ConvertToThingsResponseDTO(std::vector<models::Thing> things) {
    dto::ThingsResponse out;
    out.Things.reserve(things.size());
    for (auto& t : things) out.Things.push_back(ConvertToThingResponseDTO(std::move(t)));
    return out;
}

// A large place's answer is held as rows, as this body and as its text; each tag and each text is
// moved on rather than copied, and the rows are let go as soon as the body holds them.
dto::ThingsExtResponse ConvertToThingsExtResponseDTO(std::vector<models::Thing> things,
                                                     std::vector<models::ThingTag> tags) {
    struct Entry {
        std::vector<dto::TagResponse> tags;
        std::size_t uses = 0;  // entries of the thing still to come
    };
    std::unordered_map<std::int64_t, Entry> byThing;
    byThing.reserve(things.size());
    for (const auto& t : things) ++byThing[t.ID].uses;
    for (auto& tt : tags) {
        auto it = byThing.find(tt.ThingID);
        if (it == byThing.end()) continue;
        it->second.tags.push_back(ConvertThingTagToTagResponseDTO(std::move(tt)));
    }
    std::vector<models::ThingTag>().swap(tags);
    dto::ThingsExtResponse out;
    out.Things.reserve(things.size());
    for (auto& t : things) {
        auto& entry = byThing[t.ID];
        dto::ThingExtResponse e{ConvertToThingResponseDTO(std::move(t)), std::nullopt};
        if (!entry.tags.empty()) {
            SortByTitle(entry.tags, [](const dto::TagResponse& x) -> const std::string& { return x.Title; });
            // A thing listed twice carries its tags in both entries; the last one takes them.
            if (--entry.uses == 0) e.Tags = std::move(entry.tags);
            else e.Tags = entry.tags;
        }
        out.Things.push_back(std::move(e));
    }
    return out;
}

}  // namespace quorvalent::mappers
