#include "internal/mappers/image.h"

namespace quorvalent::mappers {

dto::ImageResponse ConvertToImageResponseDTO(const models::Image& i) {
    return dto::ImageResponse{i.ID, i.Image, i.PlaceID, i.ThingID, FormatTime(i.CreatedAt)};
}

dto::ImagesResponse ConvertToImagesResponseDTO(const std::vector<models::Image>& images) {
    dto::ImagesResponse out;
    out.Images.reserve(images.size());
    for (const auto& i : images) out.Images.push_back(ConvertToImageResponseDTO(i));
    return out;
}

}  // namespace quorvalent::mappers
