#include "internal/repositories/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/server/multipart.h"

namespace quorvalent::repositories {

namespace {
Error SystemError(const char* op, const std::string& path) {
    return Error::Plain(std::string(op) + " " + path + ": " + std::strerror(errno));
}
}  // namespace

Status fileRepository::Save(const server::FilePart& part, const std::string& storedName) const {
    const auto path = Target(storedName);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Fail(SystemError("open", path));
    const char* p = part.content.data();
    std::size_t left = part.content.size();
    while (left > 0) {
        auto n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto err = SystemError("write", path);
            ::close(fd);
            return Fail(err);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return Fail(SystemError("close", path));
    return {};
}

Status fileRepository::Delete(const std::string& storedName) const {
    const auto path = Target(storedName);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(SystemError("remove", path));
    return {};
}

}  // namespace quorvalent::repositories
