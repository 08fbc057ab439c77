#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/fields.h"

namespace quorvalent::dto {

struct ImageResponse {
    std::int64_t ID = 0;
    std::string Image;
    std::optional<std::int64_t> PlaceID;
    std::optional<std::int64_t> ThingID;
    std::string CreatedAt;
    static constexpr std::string_view TypeName = "ImageResponse";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{F("ID", "id", &ImageResponse::ID), F("Image", "image", &ImageResponse::Image),
                          F("PlaceID", "place_id", &ImageResponse::PlaceID),
                          F("ThingID", "thing_id", &ImageResponse::ThingID),
                          F("CreatedAt", "created_at", &ImageResponse::CreatedAt)};
    }
};

struct ImagesResponse {
    std::vector<ImageResponse> Images;
    static constexpr std::string_view TypeName = "ImagesResponse";
    static constexpr auto fields() { return std::tuple{fields::F("Images", "images", &ImagesResponse::Images)}; }
};

}  // namespace quorvalent::dto
