#pragma once
#include <vector>

#include "internal/dto/thing.h"
#include "internal/models/models.h"

namespace quorvalent::mappers {

// The things (and tags) are taken by value: a caller that hands them over with std::move gives up
// their texts to the answer instead of having them copied.
dto::ThingResponse ConvertToThingResponseDTO(models::Thing t);
dto::ThingsResponse ConvertToThingsResponseDTO(std::vector<models::Thing> things);
dto::ThingsExtResponse ConvertToThingsExtResponseDTO(std::vector<models::Thing> things,
                                                     std::vector<models::ThingTag> tags);

}  // namespace quorvalent::mappers
