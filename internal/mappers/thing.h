#pragma once
#include <vector>

#include "internal/dto/thing.h"
#include "internal/models/models.h"

namespace quorvalent::mappers {

dto::ThingResponse ConvertToThingResponseDTO(const models::Thing& t);
dto::ThingsResponse ConvertToThingsResponseDTO(const std::vector<models::Thing>& things);
dto::ThingsExtResponse ConvertToThingsExtResponseDTO(const std::vector<models::Thing>& things,
                                                     const std::vector<models::ThingTag>& tags);

}  // namespace quorvalent::mappers
