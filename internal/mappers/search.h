#pragma once
#include <vector>

#include "internal/dto/search.h"
#include "internal/models/models.h"

namespace quorvalent::mappers {

// Places and things keep their order; each thing gets the tags whose ThingID is its id, by title.
dto::SearchResponse ConvertToSearchResponseDTO(std::vector<models::Place> places,
                                               std::vector<models::FoundThing> things,
                                               const std::vector<models::ThingTag>& tags);

}  // namespace quorvalent::mappers
