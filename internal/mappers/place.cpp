#include "internal/mappers/place.h"

#include <unordered_map>

#include "internal/mappers/sort.h"

namespace quorvalent::mappers {

dto::PlaceResponse ConvertToPlaceResponseDTO(models::Place p) {
    return dto::PlaceResponse{.ID = p.ID,
                              .ParentID = p.ParentID,
                              .Title = std::move(p.Title),
                              .CreatedAt = FormatTime(p.CreatedAt),
                              .UpdatedAt = FormatTime(p.UpdatedAt)};
}

models::AddPlaceRequest ToAddPlaceRecord(const dto::AddPlaceRequest& body) {
    return {.Title = body.Title, .ParentID = body.ParentID};
}

// Title and parent are both written: a body without "parent_id" makes the place a top-level one.
models::UpdatePlaceRequest ToUpdatePlaceRecord(std::int64_t id, const dto::UpdatePlaceRequest& body) {
    return {.ID = id, .Title = body.Title, .ParentID = body.ParentID};
}

dto::PlacesResponse ConvertToPlacesResponseDTO(std::vector<models::Place> places) {
    dto::PlacesResponse out;
    out.Places.reserve(places.size());
    for (auto& p : places) out.Places.push_back(ConvertToPlaceResponseDTO(std::move(p)));
    SortByTitle(out.Places, [](const dto::PlaceResponse& p) -> const std::string& { return p.Title; });
    return out;
}

dto::PlaceTreeResponse ConvertToPlaceTreeResponseDTO(std::vector<models::Place> places) {
    dto::PlaceTreeResponse out;
    std::unordered_map<std::int64_t, std::vector<std::size_t>> children;  // parent id -> positions
    std::vector<std::size_t> top;
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (places[i].ParentID) children[*places[i].ParentID].push_back(i);
        else top.push_back(i);
    }
    // Places become nodes as they are reached from the top, in a loop over a work list: a place is
    // reached only from its one parent, so each is made once, and a cycle that no top-level place
    // leads into is never entered.
    out.Nodes.reserve(places.size());
    auto adopt = [&](const std::vector<std::size_t>& positions, std::vector<std::size_t>& into) {
        into.reserve(positions.size());
        for (auto pos : positions) {
            into.push_back(out.Nodes.size());
            out.Nodes.push_back({ConvertToPlaceResponseDTO(std::move(places[pos])), {}});
        }
        SortByTitle(into, [&](std::size_t node) -> const std::string& { return out.Nodes[node].Place.Title; });
    };
    adopt(top, out.Top);
    std::vector<std::size_t> work(out.Top.rbegin(), out.Top.rend());
    while (!work.empty()) {
        const std::size_t node = work.back();
        work.pop_back();
        auto it = children.find(out.Nodes[node].Place.ID);
        if (it == children.end()) continue;
        std::vector<std::size_t> nested;
        adopt(it->second, nested);
        children.erase(it);
        work.insert(work.end(), nested.rbegin(), nested.rend());
        out.Nodes[node].Nested = std::move(nested);
    }
    return out;
}

namespace {

// Each place with its own things and, added up from the end (children come after their parents,
// so a subtree is complete before it is added to its parent), its subtree's: a loop, never a
// recursion over stored data.
std::vector<dto::PlaceCountResponse> PlaceCounts(const std::vector<models::PlaceCount>& places) {
    std::vector<dto::PlaceCountResponse> out;
    out.reserve(places.size());
    std::unordered_map<std::int64_t, std::size_t> at;  // place id -> position
    at.reserve(places.size());
    for (const auto& p : places) {
        at.emplace(p.PlaceID, out.size());
        out.push_back({p.PlaceID, p.ParentID, p.Things, p.Things});
    }
    for (std::size_t i = out.size(); i-- > 0;) {
        const auto& p = out[i];
        if (!p.ParentID) continue;
        auto parent = at.find(*p.ParentID);
        if (parent != at.end() && parent->second < i) out[parent->second].SubtreeThings += p.SubtreeThings;
    }
    return out;
}

std::vector<dto::TagCountResponse> TagCounts(const std::vector<models::TagCount>& tags) {
    std::vector<dto::TagCountResponse> out;
    out.reserve(tags.size());
    for (const auto& t : tags) out.push_back({t.TagID, t.Things});
    return out;
}

}  // namespace

dto::PlaceCountsResponse ConvertToPlaceCountsResponseDTO(const std::vector<models::PlaceCount>& places,
                                                         const std::vector<models::TagCount>& tags) {
    dto::PlaceCountsResponse out;
    out.Places = PlaceCounts(places);
    if (!out.Places.empty()) {
        out.PlaceID = out.Places.front().PlaceID;
        out.Things = out.Places.front().SubtreeThings;
    }
    out.Tags = TagCounts(tags);
    return out;
}

dto::CountsResponse ConvertToCountsResponseDTO(const std::vector<models::PlaceCount>& places,
                                               const std::vector<models::TagCount>& tags) {
    dto::CountsResponse out;
    out.Places = PlaceCounts(places);
    for (const auto& p : out.Places) out.Things += p.Things;
    out.Tags = TagCounts(tags);
    return out;
}

}  // namespace quorvalent::mappers
