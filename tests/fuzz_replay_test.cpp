// Replays the kept fuzz inputs (seeds and the inputs of fixed findings, fuzz/corpus/<target>/)
// through the same entry functions that the libFuzzer drivers call, in the normal build: an
// input that once crashed, hung or broke an invariant stays a test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/targets.h"

namespace quorvalent::fuzz {
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }
}  // namespace quorvalent::fuzz

namespace {

namespace fs = std::filesystem;
using quorvalent::fuzz::Target;

// Tests run from cmd/app.
const fs::path kCorpus = "../../fuzz/corpus";

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, EveryKeptInputPasses) {
    const Target t = GetParam();
    const fs::path dir = kCorpus / t.name;
    ASSERT_TRUE(fs::is_directory(dir)) << dir << " is missing";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    ASSERT_FALSE(files.empty()) << dir << " holds no input";
    std::sort(files.begin(), files.end());

    std::string current;
    auto& hook = quorvalent::fuzz::ViolationHook();
    const auto saved = hook;
    hook = [&](const std::string& what) { ADD_FAILURE() << current << ": " << what; };
    for (const auto& f : files) {
        current = f.filename().string();
        const std::string data = ReadFile(f);
        const auto began = std::chrono::steady_clock::now();
        t.run(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        // The fuzzer counts 10 s as a hang; a kept input must stay far below that.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5)) << current << " is slow";
    }
    hook = saved;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(quorvalent::fuzz::kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
