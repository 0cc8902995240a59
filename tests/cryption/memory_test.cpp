// A job whose input does not fit in memory must fail clearly and leave nothing behind. The
// job runs in a child process whose address space is capped below the file's size.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <new>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "main/cryption.h"
#include "tests/support/capped_memory.h"
#include "tests/support/test_support.h"

namespace vesquin {
namespace {

namespace fs = std::filesystem;
using testing::fixedClock;
using testing::listFolder;
using testing::ScratchDir;

constexpr std::uint64_t addressLimit = 256 << 20;
constexpr std::uintmax_t inputSize = std::uintmax_t{1} << 30;
constexpr std::string_view marker = "vesquin";

void createSparseInput(const fs::path& path) {
    {
        std::ofstream out(path, std::ios::binary);
        out << marker;
    }
    fs::resize_file(path, inputSize);
}

std::string head(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(marker.size(), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Runs one job under the cap; "JobFailure: <description>" when it failed as it should.
std::string runWithCappedMemory(const std::string& input, const std::string& key) {
    return testing::runInChild([&]() -> std::string {
        if (!testing::capAddressSpace(addressLimit)) {
            return "setrlimit failed";
        }
        try {
            std::ostringstream trace;
            CryptionAction job(input, key, {fixedClock(), &trace});
            const RunOutcome outcome = job.cryption();
            return outcome.written ? "the run completed" : "the run recorded a write error";
        } catch (const JobFailure& failure) {
            return std::string("JobFailure: ") + failure.what();
        } catch (const std::bad_alloc&) {
            return "std::bad_alloc escaped the job";
        }
    });
}

struct Direction {
    const char* name;
    const char* input;
    const char* key;
};

void PrintTo(const Direction& direction, std::ostream* out) {
    *out << direction.name;
}

class InputTooLargeForMemory : public ::testing::TestWithParam<Direction> {};

TEST_P(InputTooLargeForMemory, FailsClearlyAndLeavesNothingBehind) {
#ifdef VESQUIN_UNDER_ASAN
    GTEST_SKIP() << testing::asanSkipReason;
#endif
    ScratchDir scratch;
    const fs::path input = scratch.path() / GetParam().input;
    createSparseInput(input);

    const std::string report = runWithCappedMemory(input.string(), GetParam().key);

    ASSERT_EQ(report.rfind("JobFailure: ", 0), 0u) << report;
    EXPECT_NE(report.find("does not fit in memory"), std::string::npos) << report;
    EXPECT_NE(report.find(input.string()), std::string::npos) << report;
    EXPECT_NE(report.find(std::to_string(inputSize)), std::string::npos) << report;
    // No output, no temporary file, no record: the run never reached its write step.
    EXPECT_EQ(listFolder(scratch.path()), std::set<std::string>{GetParam().input});
    EXPECT_EQ(fs::file_size(input), inputSize);
    EXPECT_EQ(head(input), marker);
}

INSTANTIATE_TEST_SUITE_P(Jobs, InputTooLargeForMemory,
                         ::testing::Values(Direction{"encryption", "large.bin", ""},
                                           Direction{"decryption", "large.bin.qvl",
                                                     "98761231235948"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesquin
