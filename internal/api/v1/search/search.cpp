#include "internal/api/v1/search/search.h"

#include "internal/helpers/location.h"
#include "internal/helpers/search.h"
#include "internal/interfaces/repositories.h"
#include "internal/mappers/search.h"

namespace quorvalent::api::v1::search {

namespace {
// Enough for anyone to read through; a broad text such as "box" in a large household would
// otherwise answer with most of it. The app says when a list is full.
constexpr std::int64_t kMaxPlaces = 100;
constexpr std::int64_t kMaxThings = 300;
}  // namespace

// The same text rule as the thing search, but a refusal says why.
server::Handler SearchHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        auto text = helpers::CheckSearchText(ctx.Param("search"));
        if (!text) co_return HttpFail(400, std::move(text.error()));
        auto places = co_await sp.GetPlaceRepository().Search(*text, kMaxPlaces);
        if (!places) co_return Fail(places.error());
        auto things = co_await sp.GetThingRepository().SearchWithTags(*text, kMaxThings);
        if (!things) co_return Fail(things.error());
        std::vector<std::int64_t> ids;
        ids.reserve(things->size());
        for (const auto& t : *things) ids.push_back(t.ID);
        auto tags = co_await sp.GetThingTagRepository().GetByThingIDs(ids);
        if (!tags) co_return Fail(tags.error());
        helpers::ApplyLocation(ctx, *places);
        helpers::ApplyLocation(ctx, *things);
        helpers::ApplyLocation(ctx, *tags);
        ctx.Json(mappers::ConvertToSearchResponseDTO(std::move(*places), std::move(*things), *tags));
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::search
