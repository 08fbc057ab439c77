#pragma once
// The removal of things with everything attached to them, written once for the thing delete and
// the place delete: image rows, place links, tag links, reminders, the records of reminder mails
// (after the reminder: see the reminder mail repository) and the things, in that order, in the
// caller's transaction. The image files go only after the caller has committed.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "internal/core/error.h"
#include "internal/interfaces/service_provider.h"
#include "internal/interfaces/tx.h"
#include "internal/models/models.h"

namespace quorvalent::api::v1::thing {

// The images of the things, read before the transaction begins: a read waits for a pool
// connection of its own, and an open transaction holding one while it waits could starve the pool.
boost::asio::awaitable<Result<std::vector<models::Image>>> ThingImages(const interfaces::ServiceProvider& sp,
                                                                       const std::vector<std::int64_t>& thingIDs);

// Deletes the rows of the things and of their `images` in tx.
boost::asio::awaitable<Status> RemoveThings(const interfaces::ServiceProvider& sp,
                                            const std::vector<std::int64_t>& thingIDs,
                                            const std::vector<models::Image>& images, interfaces::Tx* tx);

// Deletes the image files, once the rows that named them are gone for good.
Status RemoveImageFiles(const interfaces::ServiceProvider& sp, const std::vector<models::Image>& images);

}  // namespace quorvalent::api::v1::thing
