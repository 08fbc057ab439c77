#include "internal/api/v1/answer.h"
#include "internal/api/v1/thing/thing.h"
#include "internal/dto/thing.h"
#include "internal/interfaces/repositories.h"
#include "internal/mappers/thing.h"
#include "internal/server/bind.h"

namespace quorvalent::api::v1::thing {

// The thing and its place link are written together; a failed step drops the transaction
// uncommitted, which rolls it back.
server::Handler AddThingHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) -> boost::asio::awaitable<Status> {
        dto::AddThingRequest body;
        if (auto st = server::BindAndValidate(ctx, body); !st) co_return st;
        const auto& things = sp.GetThingRepository();
        auto tx = co_await things.BeginTx(interfaces::IsolationLevel::ReadCommitted);
        if (!tx) co_return Fail(tx.error());
        const models::AddThingRequest record{.Title = body.Title, .Description = body.Description};
        auto id = co_await things.Add(record, tx->get());
        if (!id) co_return Fail(id.error());
        const models::AddPlaceThingRequest link{.PlaceID = body.PlaceID, .ThingID = *id};
        // The thing was written just now: only the place can be missing.
        if (auto st = co_await sp.GetPlaceThingRepository().Add(link, tx->get()); !st)
            co_return Fail(MissingReference(std::move(st.error()), "place", body.PlaceID));
        if (auto st = co_await things.CommitTx(tx->get()); !st) co_return st;
        co_return co_await AnswerRow(ctx, things, *id, &mappers::ConvertToThingResponseDTO);
    };
}

}  // namespace quorvalent::api::v1::thing
