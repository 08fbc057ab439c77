#include "internal/mappers/thing_notification.h"

namespace quorvalent::mappers {

dto::ThingNotificationResponse ConvertToThingNotificationResponseDTO(const models::ThingNotification& n) {
    return dto::ThingNotificationResponse{n.ThingID, FormatTime(n.NotificationDate), FormatTime(n.CreatedAt),
                                          FormatTime(n.UpdatedAt)};
}

dto::ThingNotificationExtResponse ConvertToThingNotificationExtResponseDTO(const models::ExtThingNotification& n) {
    return dto::ThingNotificationExtResponse{n.ThingID,
                                             n.PlaceID,
                                             n.ThingTitle,
                                             n.PlaceTitle,
                                             FormatTime(n.NotificationDate),
                                             FormatTime(n.CreatedAt),
                                             FormatTime(n.UpdatedAt)};
}

dto::ThingNotificationsExtResponse ConvertToThingNotificationsExtResponseDTO(
    const std::vector<models::ExtThingNotification>& list) {
    dto::ThingNotificationsExtResponse out;
    out.Notifications.reserve(list.size());
    for (const auto& n : list) out.Notifications.push_back(ConvertToThingNotificationExtResponseDTO(n));
    return out;
}

Result<models::AddThingNotificationRequest> ConvertToAddThingNotificationRequestModel(
    const dto::AddThingNotificationRequest& body) {
    auto date = ParseRFC3339(body.NotificationDate);
    if (!date) return Fail(date.error());
    return models::AddThingNotificationRequest{.ThingID = body.ThingID, .NotificationDate = *date};
}

Result<models::UpdateThingNotificationRequest> ConvertToUpdateThingNotificationRequestModel(
    std::int64_t thingID, const dto::UpdateThingNotificationRequest& body) {
    auto date = ParseRFC3339(body.NotificationDate);
    if (!date) return Fail(date.error());
    return models::UpdateThingNotificationRequest{.ThingID = thingID, .NotificationDate = *date};
}

}  // namespace quorvalent::mappers
