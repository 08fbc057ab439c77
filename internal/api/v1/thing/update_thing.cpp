#include "internal/api/v1/answer.h"
#include "internal/api/v1/thing/thing.h"
#include "internal/dto/thing.h"
#include "internal/interfaces/repositories.h"
#include "internal/mappers/thing.h"
#include "internal/server/bind.h"

namespace quorvalent::api::v1::thing {

// Writes only what changed: the thing row when its title or description differs, the place link
// when the place differs. A move alone leaves the thing's updated_at as it was.
server::Handler UpdateThingHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        const std::int64_t id = ctx.IntParam("thingId");
        dto::UpdateThingRequest body;
        if (auto st = server::BindAndValidate(ctx, body); !st) co_return st;
        const auto& things = sp.GetThingRepository();
        const auto& links = sp.GetPlaceThingRepository();

        // A missing thing is NotFound, answered like a read of it.
        auto stored = co_await things.Get(id);
        if (!stored) co_return Fail(std::move(stored.error()));
        auto link = co_await links.GetByThingID(id);
        if (!link) co_return Fail(std::move(link.error()));

        auto tx = co_await things.BeginTx(interfaces::IsolationLevel::ReadCommitted);
        if (!tx) co_return Fail(tx.error());
        if (body.Title != stored->Title || body.Description != stored->Description) {
            const models::UpdateThingRequest record{.ID = id, .Title = body.Title, .Description = body.Description};
            auto st = co_await things.Update(record, tx->get());
            if (!st) co_return st;
        }
        if (body.PlaceID != link->PlaceID) {
            const models::UpdatePlaceThingRequest move{.ThingID = id, .PlaceID = body.PlaceID};
            auto st = co_await links.UpdatePlace(move, tx->get());
            if (!st) co_return Fail(MissingReference(std::move(st.error()), "place", body.PlaceID));
        }
        if (auto st = co_await things.CommitTx(tx->get()); !st) co_return st;

        co_return co_await AnswerRow(ctx, things, id, &mappers::ConvertToThingResponseDTO);
    };
}

}  // namespace quorvalent::api::v1::thing
