// A job streams its input, so a file larger than the memory the process may use is
// processed like any other. The job runs in a child process whose address space is capped
// below the file's size.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cryption.h"
#include "support/capped_memory.h"
#include "support/test_support.h"

namespace vesquin {
namespace {

namespace fs = std::filesystem;
using testing::fixedClock;
using testing::listFolder;
using testing::ScratchDir;

constexpr std::uint64_t addressLimit = 256 << 20;
constexpr std::uintmax_t inputSize = std::uintmax_t{512} << 20;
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

// Runs one job under the cap; "the run completed" when it did.
std::string runWithCappedMemory(const std::string& input, const std::string& key) {
    return testing::runInChild([&]() -> std::string {
        if (!testing::capAddressSpace(addressLimit)) {
            return "setrlimit failed";
        }
        try {
            std::ostringstream trace;
            CryptionAction job(input, key, {fixedClock(), &trace});
            const RunOutcome outcome = job.cryption();
            return outcome.end == RunEnd::written ? "the run completed"
                                                  : "the run recorded a write error";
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

class InputLargerThanMemory : public ::testing::TestWithParam<Direction> {};

TEST_P(InputLargerThanMemory, IsProcessedWhole) {
#ifdef VESQUIN_UNDER_ASAN
    GTEST_SKIP() << testing::asanSkipReason;
#endif
    ScratchDir scratch;
    const fs::path input = scratch.path() / GetParam().input;
    createSparseInput(input);

    const std::string report = runWithCappedMemory(input.string(), GetParam().key);

    ASSERT_EQ(report, "the run completed");
    const fs::path output = outputPathFor(input.string());
    std::set<std::string> expected{GetParam().input, output.filename().string(), "log.txt"};
    if (!*GetParam().key) {
        expected.insert("large_key.txt");  // saved with its output
    }
    EXPECT_EQ(listFolder(scratch.path()), expected);
    EXPECT_EQ(fs::file_size(output), inputSize);
    const std::string key = *GetParam().key ? GetParam().key : testing::fixedTimeKey;
    EXPECT_EQ(head(output), testing::referenceTransform(marker, key));
    EXPECT_EQ(fs::file_size(input), inputSize);
    EXPECT_EQ(head(input), marker);
}

INSTANTIATE_TEST_SUITE_P(Jobs, InputLargerThanMemory,
                         ::testing::Values(Direction{"encryption", "large.bin", ""},
                                           Direction{"decryption", "large.bin.qvl",
                                                     "98761231235948"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesquin
