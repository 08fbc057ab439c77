#pragma once
#include <vector>

#include "internal/dto/place.h"
#include "internal/models/models.h"

namespace quorvalent::mappers {

// The rows are taken by value: a caller that hands them over with std::move gives up its texts to
// the answer instead of having them copied.
dto::PlaceResponse ConvertToPlaceResponseDTO(models::Place p);
// The write records of a request body.
models::AddPlaceRequest ToAddPlaceRecord(const dto::AddPlaceRequest& body);
models::UpdatePlaceRequest ToUpdatePlaceRecord(std::int64_t id, const dto::UpdatePlaceRequest& body);
dto::PlacesResponse ConvertToPlacesResponseDTO(std::vector<models::Place> places);
dto::PlaceTreeResponse ConvertToPlaceTreeResponseDTO(std::vector<models::Place> places);
// `places` as GetThingCounts reads them: the asked place first, every parent before its children.
dto::PlaceCountsResponse ConvertToPlaceCountsResponseDTO(const std::vector<models::PlaceCount>& places,
                                                         const std::vector<models::TagCount>& tags);
// The same over every place, as GetAllThingCounts reads them.
dto::CountsResponse ConvertToCountsResponseDTO(const std::vector<models::PlaceCount>& places,
                                               const std::vector<models::TagCount>& tags);

}  // namespace quorvalent::mappers
