#pragma once
#include <vector>

#include "internal/core/error.h"
#include "internal/dto/thing_notification.h"
#include "internal/models/models.h"

namespace quorvalent::mappers {

dto::ThingNotificationResponse ConvertToThingNotificationResponseDTO(const models::ThingNotification& n);
dto::ThingNotificationExtResponse ConvertToThingNotificationExtResponseDTO(const models::ExtThingNotification& n);
dto::ThingNotificationsExtResponse ConvertToThingNotificationsExtResponseDTO(
    const std::vector<models::ExtThingNotification>& list);

// The reminder date must be an RFC 3339 date-time; the parser's error is returned unchanged.
Result<models::AddThingNotificationRequest> ConvertToAddThingNotificationRequestModel(
    const dto::AddThingNotificationRequest& body);
Result<models::UpdateThingNotificationRequest> ConvertToUpdateThingNotificationRequestModel(
    std::int64_t thingID, const dto::UpdateThingNotificationRequest& body);

}  // namespace quorvalent::mappers
