#include "internal/mappers/place.h"

#include <algorithm>
#include <cstdint>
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
    const auto n = static_cast<std::uint32_t>(places.size());
    std::unordered_map<std::int64_t, std::uint32_t> at;  // place id -> position
    at.reserve(n);
    out.Places.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        auto& p = places[i];
        at.emplace(p.ID, i);
        out.Places.push_back({p.ID, p.ParentID, std::move(p.Title), p.CreatedAt, p.UpdatedAt});
    }
    // Each place's group: its parent's position, n for the top level, none for a parent that is
    // not in the list (such a place is never reached). Counted, then placed group by group (a
    // counting sort), then each group sorted by title: no list per place.
    constexpr std::uint32_t kNone = UINT32_MAX;
    std::vector<std::uint32_t> group(n);
    out.First.assign(std::size_t{n} + 2, 0);
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto& parent = out.Places[i].ParentID;
        auto it = parent ? at.find(*parent) : at.end();
        group[i] = !parent ? n : it == at.end() ? kNone : it->second;
        if (group[i] != kNone) ++out.First[group[i] + 1];
    }
    for (std::size_t g = 1; g < out.First.size(); ++g) out.First[g] += out.First[g - 1];
    out.Nested.resize(out.First.back());
    std::vector<std::uint32_t> fill(out.First.begin(), out.First.end() - 1);
    for (std::uint32_t i = 0; i < n; ++i)
        if (group[i] != kNone) out.Nested[fill[group[i]]++] = i;
    out.First.pop_back();  // First[n] is where the top level begins; it runs to the end
    // Titles as byte strings (see SortByTitle); equal titles by id, so that the order is the same
    // whatever order the rows came in.
    const auto before = [&](std::uint32_t a, std::uint32_t b) {
        const auto& x = out.Places[a];
        const auto& y = out.Places[b];
        if (const int c = x.Title.compare(y.Title); c != 0) return c < 0;
        return x.ID < y.ID;
    };
    for (std::size_t g = 0; g <= n; ++g) {
        const auto b = out.Nested.begin() + out.First[g];
        const auto e = g < n ? out.Nested.begin() + out.First[g + 1] : out.Nested.end();
        if (e - b > 1) std::sort(b, e, before);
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
