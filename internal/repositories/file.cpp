#include "internal/repositories/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "internal/helpers/text.h"
#include "internal/interfaces/photos.h"

namespace quorvalent::repositories {

namespace {

constexpr std::string_view kFilesPrefix = "/files/";

// Named by the stored name, never by the path on disk: the text may reach the client.
Error SystemError(const char* op, const std::string& storedName, int err) {
    return Error::Plain(std::string(op) + " " + storedName + ": " + std::strerror(err));
}

// A stored name is "/files/" and one file name: whatever a row or a caller holds, the target
// can never be the files directory itself nor lie outside it.
bool IsStoredName(std::string_view name) {
    if (!name.starts_with(kFilesPrefix)) return false;
    name.remove_prefix(kFilesPrefix.size());
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

Error InvalidName(const std::string& storedName) {
    return Error::Plain("invalid stored file name " + helpers::QuoteText(storedName));
}

}  // namespace

Status fileRepository::Save(std::string_view content, const std::string& storedName) const {
    if (!IsStoredName(storedName)) return Fail(InvalidName(storedName));
    const auto path = Target(storedName);
    // Written under a hidden name of its own and renamed into place: a reader (the static files,
    // the backup) never sees a file half written, and two writers never mix their bytes.
    static std::atomic<unsigned> serial{0};
    const auto slash = path.rfind('/');
    const std::string partial = path.substr(0, slash + 1) + ".partial-" + std::to_string(::getpid()) + "-" +
                                std::to_string(serial++) + "-" + path.substr(slash + 1);
    int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Fail(SystemError("open", storedName, errno));
    // A file that could not be written whole is of no use to anyone: it goes again.
    auto failed = [&](const char* op, int err) {
        ::unlink(partial.c_str());
        return Fail(SystemError(op, storedName, err));
    };
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        auto n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return failed("write", err);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return failed("close", errno);
    if (::rename(partial.c_str(), path.c_str()) != 0) return failed("rename", errno);
    return {};
}

Status fileRepository::Delete(const std::string& storedName) const {
    if (!IsStoredName(storedName)) return Fail(InvalidName(storedName));
    const auto path = Target(storedName);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(SystemError("remove", storedName, errno));
    // The photo's smaller copies go with it (a copy has none of its own).
    for (int size : interfaces::Photos::kSizes) {
        const auto copy = interfaces::Photos::CopyStoredName(storedName, size);
        if (::unlink(Target(copy).c_str()) != 0 && errno != ENOENT) return Fail(SystemError("remove", copy, errno));
    }
    return {};
}

}  // namespace quorvalent::repositories
