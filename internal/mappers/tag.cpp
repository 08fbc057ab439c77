#include "internal/mappers/tag.h"

#include "internal/mappers/sort.h"

namespace quorvalent::mappers {

dto::TagResponse ConvertToTagResponseDTO(const models::Tag& t) {
    return dto::TagResponse{t.ID, t.Title, t.Style, FormatTime(t.CreatedAt), FormatTime(t.UpdatedAt)};
}

models::AddTagRequest ToAddTagRecord(const dto::AddTagRequest& body) {
    return {.Title = body.Title, .Style = body.Style};
}

models::UpdateTagRequest ToUpdateTagRecord(std::int64_t id, const dto::UpdateTagRequest& body) {
    return {.ID = id, .Title = body.Title, .Style = body.Style};
}

dto::TagResponse ConvertThingTagToTagResponseDTO(models::ThingTag t) {
    return dto::TagResponse{t.ID, std::move(t.Title), std::move(t.Style), FormatTime(t.CreatedAt),
                            FormatTime(t.UpdatedAt)};
}

dto::TagsResponse ConvertToTagsResponseDTO(const std::vector<models::Tag>& tags) {
    dto::TagsResponse out;
    out.Tags.reserve(tags.size());
    for (const auto& t : tags) out.Tags.push_back(ConvertToTagResponseDTO(t));
    SortByTitle(out.Tags, [](const dto::TagResponse& t) -> const std::string& { return t.Title; });
    return out;
}

}  // namespace quorvalent::mappers
