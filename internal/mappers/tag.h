#pragma once
#include <vector>

#include "internal/dto/tag.h"
#include "internal/models/models.h"

namespace quorvalent::mappers {

dto::TagResponse ConvertToTagResponseDTO(const models::Tag& t);
// The write records of a request body.
models::AddTagRequest ToAddTagRecord(const dto::AddTagRequest& body);
models::UpdateTagRequest ToUpdateTagRecord(std::int64_t id, const dto::UpdateTagRequest& body);
// Taken by value: handed over with std::move, its texts move into the answer.
dto::TagResponse ConvertThingTagToTagResponseDTO(models::ThingTag t);
dto::TagsResponse ConvertToTagsResponseDTO(const std::vector<models::Tag>& tags);

}  // namespace quorvalent::mappers
