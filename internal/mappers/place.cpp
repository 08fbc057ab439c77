#include "internal/mappers/place.h"

#include <unordered_map>

#include "internal/mappers/sort.h"

namespace quorvalent::mappers {

dto::PlaceResponse ConvertToPlaceResponseDTO(models::Place p) {
    return dto::PlaceResponse{p.ID, p.ParentID, std::move(p.Title), FormatTime(p.CreatedAt), FormatTime(p.UpdatedAt)};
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

dto::PlaceCountsResponse ConvertToPlaceCountsResponseDTO(const std::vector<models::PlaceCount>& places,
                                                         const std::vector<models::TagCount>& tags) {
    dto::PlaceCountsResponse out;
    out.Places.reserve(places.size());
    std::unordered_map<std::int64_t, std::size_t> at;  // place id -> position
    at.reserve(places.size());
    for (const auto& p : places) {
        at.emplace(p.PlaceID, out.Places.size());
        out.Places.push_back({p.PlaceID, p.ParentID, p.Things, p.Things});
    }
    // Children come after their parents, so one pass from the end adds every subtree to its
    // parent after the subtree itself is complete; a loop, never a recursion over stored data.
    for (std::size_t i = out.Places.size(); i-- > 1;) {
        const auto& p = out.Places[i];
        if (!p.ParentID) continue;
        auto parent = at.find(*p.ParentID);
        if (parent != at.end() && parent->second < i) out.Places[parent->second].SubtreeThings += p.SubtreeThings;
    }
    if (!out.Places.empty()) {
        out.PlaceID = out.Places.front().PlaceID;
        out.Things = out.Places.front().SubtreeThings;
    }
    out.Tags.reserve(tags.size());
    for (const auto& t : tags) out.Tags.push_back({t.TagID, t.Things});
    return out;
}

}  // namespace quorvalent::mappers
