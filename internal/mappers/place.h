#pragma once
#include <vector>

#include "internal/dto/place.h"
#include "internal/models/models.h"

namespace quorvalent::mappers {

dto::PlaceResponse ConvertToPlaceResponseDTO(const models::Place& p);
dto::PlacesResponse ConvertToPlacesResponseDTO(const std::vector<models::Place>& places);
dto::PlaceTreeResponse ConvertToPlaceTreeResponseDTO(const std::vector<models::Place>& places);

}  // namespace quorvalent::mappers
