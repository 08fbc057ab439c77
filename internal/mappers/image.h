#pragma once
#include <vector>

#include "internal/dto/image.h"
#include "internal/models/models.h"

namespace quorvalent::mappers {

dto::ImageResponse ConvertToImageResponseDTO(const models::Image& i);
dto::ImagesResponse ConvertToImagesResponseDTO(const std::vector<models::Image>& images);

}  // namespace quorvalent::mappers
