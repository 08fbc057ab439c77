#include "internal/server/guess_limit.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

namespace quorvalent::server {

namespace {

namespace ip = boost::asio::ip;

// An IPv4 address written as IPv6 (::ffff:a.b.c.d) is the IPv4 address.
std::optional<ip::address> ParseAddress(std::string_view text) {
    boost::system::error_code ec;
    auto a = ip::make_address(std::string(text), ec);
    if (ec) return std::nullopt;
    if (a.is_v6() && a.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, a.to_v6());
    return a;
}

// Names longer than any real one are kept as a digest, so that the table's size stays bounded in
// bytes too; they can only share a count with other such names.
std::string NamePart(std::string_view name) {
    constexpr std::size_t kLongest = 128;
    if (name.size() <= kLongest) return std::string(name);
    return "#" + std::to_string(std::hash<std::string_view>{}(name)) + ":" + std::to_string(name.size());
}

}  // namespace

std::string AddressUnit(std::string_view address) {
    auto a = ParseAddress(address);
    if (!a) return "?" + std::string(address.substr(0, 64));
    if (a->is_v4()) return a->to_string();
    auto bytes = a->to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return ip::address_v6(bytes).to_string() + "/64";
}

// ---- trusted proxies

TrustedProxies TrustedProxies::Parse(std::string_view text, std::vector<std::string>* invalid) {
    TrustedProxies out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const auto comma = std::min(text.find(',', pos), text.size());
        const std::string_view entry = helpers::TrimBlanks(text.substr(pos, comma - pos));
        pos = comma + 1;
        if (entry.empty()) continue;
        const auto slash = entry.find('/');
        auto addr = ParseAddress(helpers::TrimBlanks(entry.substr(0, slash)));
        Net net;
        bool ok = addr.has_value();
        if (ok) {
            net.v4 = addr->is_v4();
            const unsigned bits = net.v4 ? 32 : 128;
            net.prefix = bits;
            if (slash != std::string_view::npos) {
                const auto digits = helpers::TrimBlanks(entry.substr(slash + 1));
                auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), net.prefix);
                ok = !digits.empty() && ec == std::errc() && p == digits.data() + digits.size() && net.prefix <= bits;
            }
            if (net.v4) {
                const auto b = addr->to_v4().to_bytes();
                std::copy(b.begin(), b.end(), net.bytes.begin());
            } else {
                net.bytes = addr->to_v6().to_bytes();
            }
        }
        if (ok) out.nets_.push_back(net);
        else if (invalid) invalid->emplace_back(entry);
    }
    return out;
}

bool TrustedProxies::Contains(std::string_view address) const {
    auto a = ParseAddress(address);
    if (!a) return false;
    std::array<unsigned char, 16> bytes{};
    if (a->is_v4()) {
        const auto b = a->to_v4().to_bytes();
        std::copy(b.begin(), b.end(), bytes.begin());
    } else {
        bytes = a->to_v6().to_bytes();
    }
    for (const Net& n : nets_) {
        if (n.v4 != a->is_v4()) continue;
        bool same = true;
        for (unsigned bit = 0; bit < n.prefix && same; bit += 8) {
            const unsigned take = std::min(8u, n.prefix - bit);
            const auto mask = static_cast<unsigned char>(0xFF << (8 - take));
            same = (bytes[bit / 8] & mask) == (n.bytes[bit / 8] & mask);
        }
        if (same) return true;
    }
    return false;
}

std::string ClientAddress(const Request& req, const TrustedProxies& proxies) {
    if (proxies.Empty() || !proxies.Contains(req.remote)) return req.remote;
    // Every X-Forwarded-For line, in order, read as one list; each proxy appends its peer.
    std::vector<std::string_view> hops;
    for (const auto& [name, value] : req.headers) {
        if (!helpers::IEquals(name, "X-Forwarded-For")) continue;
        std::string_view v = value;
        std::size_t pos = 0;
        while (pos <= v.size()) {
            const auto comma = std::min(v.find(',', pos), v.size());
            hops.push_back(helpers::TrimBlanks(v.substr(pos, comma - pos)));
            pos = comma + 1;
        }
    }
    std::optional<ip::address> nearest;
    for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
        auto a = ParseAddress(*it);
        if (!a) return req.remote;
        if (!proxies.Contains(a->to_string())) return a->to_string();
        nearest = a;
    }
    // Every hop is a proxy of ours: the client sits among them.
    return nearest ? nearest->to_string() : req.remote;
}

// ---- the limit

std::shared_ptr<GuessLimit> GuessLimit::Make(GuessLimits limits, std::function<Clock::time_point()> now) {
    return std::make_shared<GuessLimit>(limits, std::move(now));
}

std::expected<GuessLimit::Attempt, int> GuessLimit::Try(std::string_view name, std::string_view address) {
    const std::string addressPart = AddressUnit(address);
    const std::string namePart = NamePart(name);
    std::string keys[3] = {"a " + addressPart, "n " + namePart, "p " + addressPart + " " + namePart};
    std::lock_guard lk(mu_);
    const auto now = now_();
    std::optional<Clock::time_point> until;
    if (const Entry* e = FindLocked(keys[0], now); e && e->count >= limits_.perAddress)
        until = e->start + limits_.window;
    if (const Entry* e = FindLocked(keys[1], now); e && e->count >= limits_.perName && FindLocked(keys[2], now)) {
        const auto end = e->start + limits_.window;
        if (!until || end > *until) until = end;
    }
    if (until) {
        const auto wait = std::chrono::ceil<std::chrono::seconds>(*until - now).count();
        return std::unexpected(static_cast<int>(std::max<std::int64_t>(1, wait)));
    }
    std::array<Attempt::Mark, 3> marks;
    for (int i = 0; i < 3; ++i) {
        marks[i].start = CountLocked(keys[i], now);
        marks[i].key = std::move(keys[i]);
    }
    return Attempt(shared_from_this(), std::move(marks));
}

std::size_t GuessLimit::Entries() const {
    std::lock_guard lk(mu_);
    return entries_.size();
}

const GuessLimit::Entry* GuessLimit::FindLocked(const std::string& key, Clock::time_point now) const {
    const auto it = entries_.find(key);
    if (it == entries_.end() || !Live(it->second, now) || it->second.count <= 0) return nullptr;
    return &it->second;
}

GuessLimit::Clock::time_point GuessLimit::CountLocked(const std::string& key, Clock::time_point now) {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        MakeRoomLocked(now);
        it = entries_.emplace(key, Entry{0, now}).first;
    } else if (!Live(it->second, now)) {
        it->second = Entry{0, now};
    }
    ++it->second.count;
    return it->second.start;
}

// Expired entries go first; when the live ones alone fill the table, the oldest sixteenth goes,
// so that a flood of new keys costs one pass over the table per sixteenth of its size.
void GuessLimit::MakeRoomLocked(Clock::time_point now) {
    if (entries_.size() < limits_.maxEntries) return;
    std::erase_if(entries_, [&](const auto& kv) { return !Live(kv.second, now); });
    if (entries_.size() < limits_.maxEntries) return;
    std::vector<std::pair<Clock::time_point, std::unordered_map<std::string, Entry>::iterator>> byAge;
    byAge.reserve(entries_.size());
    for (auto it = entries_.begin(); it != entries_.end(); ++it) byAge.emplace_back(it->second.start, it);
    const std::size_t drop = std::max<std::size_t>(1, entries_.size() / 16);
    std::nth_element(byAge.begin(), byAge.begin() + static_cast<std::ptrdiff_t>(drop - 1), byAge.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (std::size_t i = 0; i < drop; ++i) entries_.erase(byAge[i].second);
}

void GuessLimit::Undo(const std::array<Attempt::Mark, 3>& marks, bool forgivePair) {
    std::lock_guard lk(mu_);
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const auto it = entries_.find(marks[i].key);
        // A window that has started again since holds no count of this attempt.
        if (it == entries_.end() || it->second.start != marks[i].start) continue;
        const bool pair = i == 2;
        if ((pair && forgivePair) || --it->second.count <= 0) entries_.erase(it);
    }
}

GuessLimit::Attempt::Attempt(Attempt&& other) noexcept
    : limit_(std::move(other.limit_)),
      marks_(std::move(other.marks_)) {}

GuessLimit::Attempt::~Attempt() {
    if (limit_) limit_->Undo(marks_, false);
}

void GuessLimit::Attempt::Failed() { limit_.reset(); }

void GuessLimit::Attempt::Succeeded() {
    if (auto l = std::move(limit_)) l->Undo(marks_, true);
}

Error TooManyGuesses(int retryAfterSeconds) {
    Error e = Error::Http(429, "too many failed attempts: try again in " + std::to_string(retryAfterSeconds) +
                                   (retryAfterSeconds == 1 ? " second" : " seconds"));
    e.retryAfter = retryAfterSeconds;
    return e;
}

std::shared_ptr<GuessLimit> PasswordGuesses(const void* owner) {
    static std::mutex mu;
    static std::map<const void*, std::weak_ptr<GuessLimit>> tables;
    std::lock_guard lock(mu);
    std::erase_if(tables, [](const auto& kv) { return kv.second.expired(); });
    auto& slot = tables[owner];
    auto table = slot.lock();
    if (!table) slot = table = GuessLimit::Make();
    return table;
}

}  // namespace quorvalent::server
