#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "internal/api/v1/place/place.h"
#include "internal/helpers/location.h"
#include "internal/interfaces/repositories.h"
#include "internal/mappers/place.h"
#include "internal/server/compress.h"

namespace quorvalent::api::v1::place {

namespace {

// The tree of every place is read on every start of the web app and is megabytes at a hundred
// thousand places: the answer made for the place table's version is kept, per zone asked for, and
// sent again (or answered 304) without reading the places while that version stands.
class Answers {
public:
    std::shared_ptr<const server::PreparedJson> Find(const std::string& version, const std::string& zone) {
        std::lock_guard lk(mu_);
        if (version != version_) return nullptr;
        auto it = byZone_.find(zone);
        return it == byZone_.end() ? nullptr : it->second;
    }
    void Keep(const std::string& version, const std::string& zone, std::shared_ptr<const server::PreparedJson> a) {
        std::lock_guard lk(mu_);
        if (version != version_ || byZone_.size() >= kZones) byZone_.clear();
        version_ = version;
        byZone_[zone] = std::move(a);
    }
    // How many parts to read the places in, by the size of the tree read last: one for a
    // household, more for a hundred thousand places, where reading the rows is most of the wait.
    std::size_t Parts() const {
        static const std::size_t most = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxParts);
        return std::clamp<std::size_t>(lastPlaces_ / kPlacesPerPart, 1, most);
    }
    void Counted(std::size_t places) { lastPlaces_ = places; }

private:
    // A household shows its times in a zone or two; any number of zones asked for keep this many.
    static constexpr std::size_t kZones = 4;
    static constexpr std::size_t kPlacesPerPart = 12500;
    static constexpr std::size_t kMaxParts = 8;
    std::atomic<std::size_t> lastPlaces_ = 0;
    std::mutex mu_;
    std::string version_;
    std::map<std::string, std::shared_ptr<const server::PreparedJson>> byZone_;
};

}  // namespace

server::Handler GetPlaceTreeHandler(const interfaces::ServiceProvider& sp) {
    return [&sp, answers = std::make_shared<Answers>()](server::Context& ctx) -> boost::asio::awaitable<Status> {
        // Read before the places: places that changed after it are kept under a version that no
        // later request reads.
        auto version = co_await sp.GetPlaceRepository().GetVersion();
        if (!version) co_return Fail(version.error());
        // Without the header the times stay in the database's zone, which is part of the version.
        const std::string zone = ctx.timezone ? "zone " + *ctx.timezone : "";
        auto answer = answers->Find(*version, zone);
        if (!answer) {
            auto places = co_await sp.GetPlaceRepository().GetAllInParts(answers->Parts());
            if (!places) co_return Fail(places.error());
            answers->Counted(places->size());
            helpers::ApplyLocation(ctx, *places);
            answer = server::PrepareJson(json::Write(mappers::ConvertToPlaceTreeResponseDTO(std::move(*places))));
            answers->Keep(*version, zone, answer);
        }
        server::AnswerPrepared(ctx.res, std::move(answer));
        co_return Status{};
    };
}

}  // namespace quorvalent::api::v1::place
