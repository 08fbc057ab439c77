// The fault behind the coroutine rule in the README ("Writing code"): g++ 12 destroys the members of
// an aggregate that is made as a temporary inside a co_await operand twice. The first case shows
// it on every compiler that has it and fails on one that does not, so that the rule can go; the
// others show that the forms the code uses instead are sound.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>

namespace {

namespace asio = boost::asio;

// Counts what is made and destroyed; holds nothing, so a second destruction does no harm here.
struct Counted {
    static inline int made = 0;
    static inline int destroyed = 0;
    Counted() { ++made; }
    Counted(const Counted&) { ++made; }
    ~Counted() { ++destroyed; }
};

// Shaped like the write records: an aggregate with a member that has a destructor.
struct Record {
    Counted member;
    int value = 0;
};

// The same, but a class with a constructor, as std::string is.
class Built {
public:
    explicit Built(int v) : value_(v) {}
    int Value() const { return value_; }

private:
    Counted member_;
    int value_;
};

Record MakeRecord(int v) { return Record{Counted{}, v}; }

// Suspends before it reads its argument, as a repository call does.
asio::awaitable<int> Take(const Record& r) {
    co_await asio::post(asio::use_awaitable);
    co_return r.value;
}
asio::awaitable<int> TakeBuilt(const Built& b) {
    co_await asio::post(asio::use_awaitable);
    co_return b.Value();
}

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ <= 12
constexpr int kExtraDestructions = 1;
#else
constexpr int kExtraDestructions = 0;
#endif

TEST(CoAwaitTemporaries, OnlyAnAggregateMadeInTheOperandIsDestroyedTwice) {
    struct Case {
        const char* form;
        std::function<asio::awaitable<int>()> run;
        int extraDestructions;
    };
    const Case cases[] = {
        {"co_await Take(Record{...})",
         []() -> asio::awaitable<int> {
             co_return co_await Take(Record{Counted{}, 7});
         },
         kExtraDestructions},
        {"a named record",
         []() -> asio::awaitable<int> {
             const Record r{Counted{}, 7};
             co_return co_await Take(r);
         },
         0},
        {"a temporary of a class with a constructor",
         []() -> asio::awaitable<int> { co_return co_await TakeBuilt(Built(7)); }, 0},
        {"a record returned by a function", []() -> asio::awaitable<int> { co_return co_await Take(MakeRecord(7)); },
         0},
    };
    for (const auto& c : cases) {
        Counted::made = Counted::destroyed = 0;
        asio::io_context io;
        int got = 0;
        asio::co_spawn(io, c.run(), [&](std::exception_ptr, int v) { got = v; });
        io.run();
        EXPECT_EQ(got, 7) << c.form;
        EXPECT_EQ(Counted::destroyed - Counted::made, c.extraDestructions) << c.form;
    }
}

}  // namespace
