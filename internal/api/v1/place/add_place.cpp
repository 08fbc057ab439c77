#include "internal/api/v1/answer.h"
#include "internal/api/v1/place/place.h"
#include "internal/interfaces/repositories.h"
#include "internal/mappers/place.h"

namespace quorvalent::api::v1::place {

server::Handler AddPlaceHandler(const interfaces::ServiceProvider& sp) {
    return [&sp](server::Context& ctx) {
        return AddRow(ctx, sp.GetPlaceRepository(), &mappers::ToAddPlaceRecord, &mappers::ConvertToPlaceResponseDTO);
    };
}

}  // namespace quorvalent::api::v1::place
