#pragma once
// The smaller copies of photos stored before copies were made at upload: made on their first
// request, once per photo however many ask at the same time, on the CPU pool, and only a few at
// once (the rest wait their turn, up to a bound).
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace quorvalent::interfaces {
class ServiceProvider;
}  // namespace quorvalent::interfaces

namespace quorvalent::server {

class PhotoCopies {
public:
    // `atOnce` copies are made at the same time at most; past `waiting` photos waiting for their
    // turn a request is told to come back later.
    // The copies are written through the container's file store, asked for when one is made.
    PhotoCopies(const interfaces::ServiceProvider& sp, std::size_t atOnce, std::size_t waiting);
    ~PhotoCopies();

    enum class Result { Made, NotAPhoto, Busy, Failed };
    // Makes the copies of the photo stored as `storedName` ("/files/NAME") from its file.
    boost::asio::awaitable<Result> Ensure(std::string storedName, std::filesystem::path original) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quorvalent::server
