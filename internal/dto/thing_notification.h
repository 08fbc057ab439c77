#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "internal/core/fields.h"

namespace quorvalent::dto {

struct AddThingNotificationRequest {
    std::int64_t ThingID = 0;
    std::string NotificationDate;
    static constexpr std::string_view TypeName = "AddThingNotificationRequest";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{
            F("ThingID", "thing_id", &AddThingNotificationRequest::ThingID, Required),
            F("NotificationDate", "notification_date", &AddThingNotificationRequest::NotificationDate, Required)};
    }
};

struct UpdateThingNotificationRequest {
    std::string NotificationDate;
    static constexpr std::string_view TypeName = "UpdateThingNotificationRequest";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{
            F("NotificationDate", "notification_date", &UpdateThingNotificationRequest::NotificationDate, Required)};
    }
};

struct ThingNotificationResponse {
    std::int64_t ID = 0;  // the thing's id: a reminder has no id of its own
    std::string NotificationDate;
    std::string CreatedAt;
    std::string UpdatedAt;
    static constexpr std::string_view TypeName = "ThingNotificationResponse";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{F("ID", "id", &ThingNotificationResponse::ID),
                          F("NotificationDate", "notification_date", &ThingNotificationResponse::NotificationDate),
                          F("CreatedAt", "created_at", &ThingNotificationResponse::CreatedAt),
                          F("UpdatedAt", "updated_at", &ThingNotificationResponse::UpdatedAt)};
    }
};

struct ThingNotificationExtResponse {
    std::int64_t ThingID = 0;
    std::int64_t PlaceID = 0;
    std::string ThingTitle;
    std::string PlaceTitle;
    std::string NotificationDate;
    std::string CreatedAt;
    std::string UpdatedAt;
    static constexpr std::string_view TypeName = "ThingNotificationExtResponse";
    static constexpr auto fields() {
        using namespace fields;
        using R = ThingNotificationExtResponse;
        return std::tuple{F("ThingID", "thing_id", &R::ThingID),
                          F("PlaceID", "place_id", &R::PlaceID),
                          F("ThingTitle", "thing_title", &R::ThingTitle),
                          F("PlaceTitle", "place_title", &R::PlaceTitle),
                          F("NotificationDate", "notification_date", &R::NotificationDate),
                          F("CreatedAt", "created_at", &R::CreatedAt),
                          F("UpdatedAt", "updated_at", &R::UpdatedAt)};
    }
};

struct ThingNotificationsExtResponse {
    std::vector<ThingNotificationExtResponse> Notifications;
    static constexpr std::string_view TypeName = "ThingNotificationsExtResponse";
    static constexpr auto fields() {
        return std::tuple{fields::F("Notifications", "notifications", &ThingNotificationsExtResponse::Notifications)};
    }
};

}  // namespace quorvalent::dto
