#pragma once
// The smaller copies of a photo that the web app shows instead of the original: about 320 and
// 1280 pixels on the long edge, as WebP, turned upright by the photo's EXIF orientation and
// without its metadata. What copies exist and how they are named is fixed here; making them is
// the photo service's work.
#include <boost/asio/awaitable.hpp>

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvalent::interfaces {

class Photos {
public:
    static constexpr std::array<int, 2> kSizes = {320, 1280};

    struct Copies {
        std::array<std::string, kSizes.size()> webp;  // in the order of kSizes
    };
    struct Failure {
        bool notAPhoto = false;  // the input's fault (no image of a kind shown, too large); else ours
        std::string message;
    };

    virtual ~Photos() = default;

    // The copies of one photo file's bytes. CPU work of tens of milliseconds: call it inside
    // RunOnCpuPool, never on an I/O thread.
    virtual std::expected<Copies, Failure> MakeCopies(std::string_view photo) const = 0;
    // Runs `work` on the CPU pool and resumes the awaiting coroutine on its own executor.
    virtual boost::asio::awaitable<void> RunOnCpuPool(std::function<void()> work) const = 0;

    // The size asked for when it is one of kSizes.
    static std::optional<int> SizeOf(std::string_view text) {
        for (int s : kSizes)
            if (text == std::to_string(s)) return s;
        return std::nullopt;
    }
    // A copy's file name beside its original's ("x.jpg" -> ".x.jpg.320.webp"). The leading dot
    // keeps it from ever equalling an upload's stored name and out of the backup archives (which
    // skip hidden files): copies are rebuilt, not restored.
    static std::string CopyFileName(std::string_view originalFileName, int size) {
        return "." + std::string(originalFileName) + "." + std::to_string(size) + ".webp";
    }
    // The same for a stored name ("/files/x.jpg" -> "/files/.x.jpg.320.webp").
    static std::string CopyStoredName(std::string_view storedName, int size) {
        const auto slash = storedName.rfind('/');
        const auto dir = slash == std::string_view::npos ? std::string_view() : storedName.substr(0, slash + 1);
        return std::string(dir) + CopyFileName(storedName.substr(dir.size()), size);
    }
};

}  // namespace quorvalent::interfaces
