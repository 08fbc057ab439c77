/*
 * Offers the making of photo copies behind the Photos interface: both methods of the one stateless
 * class pass straight on, to Make and to the CPU pool, and Init hands its ownership to the caller.
 */
#include <functional>
#include <memory>
#include <utility>

#include "internal/services/auth/cpu_pool.h"
#include "internal/services/thumbs/thumbs.h"

namespace quorvalent::services::thumbs {

namespace {

class photoService final : public interfaces::Photos {
public:
    std::expected<Copies, Failure> MakeCopies(std::string_view photo) const override { return Make(photo); }
    boost::asio::awaitable<void> RunOnCpuPool(std::function<void()> work) const override {
        return auth::RunOnCpuPool(std::move(work));
    }
};

}  // namespace

std::unique_ptr<interfaces::Photos> Init() { return std::make_unique<photoService>(); }

}  // namespace quorvalent::services::thumbs
