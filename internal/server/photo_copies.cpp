/*
 * Makes the smaller copies of a stored photo when a request asks for them, with one job per stored
 * name however many requests wait on it. Ensure joins or creates the job under the mutex; Start
 * spawns Run, which sends the blocking work in Make to the CPU pool. Finish then removes the job,
 * gives its slot to the oldest queued one and wakes the waiters through their channels. A running
 * coroutine shares ownership of State, so a job can outlast the PhotoCopies object, but the
 * service provider is held by reference and must outlive both.
 */
#include "internal/server/photo_copies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>

#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/core/log.h"
#include "internal/interfaces/photos.h"
#include "internal/interfaces/repositories.h"
#include "internal/interfaces/service_provider.h"

namespace quorvalent::server {

namespace asio = boost::asio;
using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, PhotoCopies::Result)>;

namespace {
// Photos larger than this are not read at all (uploads are at most 4 MiB).
constexpr std::size_t kMaxPhotoBytes = 64u << 20;
// Photos found to be none are remembered, so that asking again costs no decoding.
constexpr std::size_t kMaxRemembered = 10000;
}  // namespace

// mu guards jobs, queue, running and notPhotos. A name in queue also has its entry in jobs, which
// is how a later request finds and joins a job that has not started.
struct PhotoCopies::State : std::enable_shared_from_this<State> {
    struct Job {
        std::string storedName;
        std::filesystem::path original;
        asio::any_io_executor executor;
        std::vector<std::shared_ptr<Channel>> waiters;
    };

    const interfaces::ServiceProvider& sp;
    std::size_t atOnce, maxWaiting;
    std::mutex mu;
    std::unordered_map<std::string, Job> jobs;  // by stored name: running or waiting
    std::deque<std::string> queue;              // waiting their turn, oldest first
    std::size_t running = 0;
    std::unordered_set<std::string> notPhotos;

    State(const interfaces::ServiceProvider& s, std::size_t a, std::size_t w) : sp(s), atOnce(a), maxWaiting(w) {}

    // On a CPU-pool thread.
    Result Make(const std::string& storedName, const std::filesystem::path& original) const {
        std::string bytes;
        const int fd = ::open(original.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0) return Result::NotAPhoto;
        // The size is checked before the buffer is allocated, so an oversized file costs no
        // memory; one of exactly 64 MiB still passes.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxPhotoBytes) {
            ::close(fd);
            return Result::NotAPhoto;
        }
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        // read may deliver less than asked for, so it is repeated from where it stopped; an
        // interrupted call is simply tried again.
        while (got < bytes.size()) {
            const auto n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        bytes.resize(got);
        auto made = sp.GetPhotoService().MakeCopies(bytes);
        if (!made) {
            if (made.error().notAPhoto) return Result::NotAPhoto;
            LogLine("photo copies of " + storedName + ": " + made.error().message);
            return Result::Failed;
        }
        // webp[i] belongs to kSizes[i], so both must keep the same order. Sizes saved before a
        // failure stay on disk; Failed is not remembered, so the next request makes them all
        // again.
        for (std::size_t i = 0; i < interfaces::Photos::kSizes.size(); ++i) {
            if (auto st = sp.GetFileRepository().Save(
                    made->webp[i], interfaces::Photos::CopyStoredName(storedName, interfaces::Photos::kSizes[i]));
                !st) {
                LogLine("photo copies of " + storedName + ": " + st.error().message);
                return Result::Failed;
            }
        }
        return Result::Made;
    }

    void Start(const std::string& name) {  // with mu held
        ++running;
        const Job& job = jobs.at(name);
        asio::co_spawn(job.executor, Run(shared_from_this(), name, job.original), asio::detached);
    }

    // The parameters are taken by value because the coroutine outlives the references Start
    // passes: one may point to a local of Finish, the other into the jobs entry.
    static asio::awaitable<void> Run(std::shared_ptr<State> self, std::string name, std::filesystem::path original) {
        Result result = Result::Failed;
        co_await self->sp.GetPhotoService().RunOnCpuPool([&] { result = self->Make(name, original); });
        self->Finish(name, result);
    }

    void Finish(const std::string& name, Result result) {
        std::vector<std::shared_ptr<Channel>> waiters;
        {
            std::lock_guard lk(mu);
            auto it = jobs.find(name);
            waiters = std::move(it->second.waiters);
            jobs.erase(it);
            --running;
            if (result == Result::NotAPhoto) {
                // The set keeps no order to evict by, so it is emptied as a whole: at 10000 names
                // the next one leaves a set of one.
                if (notPhotos.size() >= kMaxRemembered) notPhotos.clear();
                notPhotos.insert(name);
            }
            if (!queue.empty()) {
                auto next = std::move(queue.front());
                queue.pop_front();
                Start(next);
            }
        }
        for (auto& w : waiters) w->try_send(boost::system::error_code{}, result);
    }
};

// At least one job may run, since with none nothing would ever reach Finish to drain the queue.
PhotoCopies::PhotoCopies(const interfaces::ServiceProvider& sp, std::size_t atOnce, std::size_t waiting)
    : state_(std::make_shared<State>(sp, atOnce < 1 ? 1 : atOnce, waiting)) {}

PhotoCopies::~PhotoCopies() = default;

asio::awaitable<PhotoCopies::Result> PhotoCopies::Ensure(std::string storedName, std::filesystem::path original) const {
    const auto executor = co_await asio::this_coro::executor;
    // Room for one message lets Finish send the result before the receive below has begun, without
    // losing it.
    auto waiter = std::make_shared<Channel>(executor, 1);
    {
        auto& s = *state_;
        std::lock_guard lk(s.mu);
        if (s.notPhotos.contains(storedName)) co_return Result::NotAPhoto;
        auto it = s.jobs.find(storedName);
        if (it == s.jobs.end()) {
            // Only a new photo can be turned away; a known name joins its job above. With atOnce 2
            // and maxWaiting 1, the third photo queues and the fourth is Busy.
            if (s.queue.size() >= s.maxWaiting) co_return Result::Busy;
            it = s.jobs.emplace(storedName, State::Job{storedName, std::move(original), executor, {}}).first;
            if (s.running < s.atOnce) s.Start(storedName);
            else s.queue.push_back(storedName);
        }
        // Still under the lock that Finish needs, so a job just started cannot collect its waiters
        // before this one is among them.
        it->second.waiters.push_back(waiter);
    }
    auto [ec, result] = co_await waiter->async_receive(asio::as_tuple(asio::use_awaitable));
    co_return ec ? Result::Failed : result;
}

}  // namespace quorvalent::server
