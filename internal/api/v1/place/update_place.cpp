/*
 * Serves the update of a place by handing UpdateRow the place repository, the placeId from the
 * path and two mappers, one for the record and one for the answer.
 */
#include "internal/api/v1/answer.h"
#include "internal/api/v1/place/place.h"
#include "internal/interfaces/repositories.h"
#include "internal/mappers/place.h"

namespace quorvalent::api::v1::place {

server::Handler UpdatePlaceHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) {
        return UpdateRow(ctx, sp.GetPlaceRepository(), ctx.IntParam("placeId"), &mappers::ToUpdatePlaceRecord,
                         &mappers::ConvertToPlaceResponseDTO);
    };
}

}  // namespace quorvalent::api::v1::place
