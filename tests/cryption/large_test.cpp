// A job on a file of more than 4 GiB: offsets past 2^31 and 2^32 must keep their key
// position, no byte may be lost to a read or write that the system cut short, and the
// job's memory must stay as small as for a small file.

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "cryption.h"
#include "support/capped_memory.h"
#include "support/test_support.h"

namespace vesquin {
namespace {

namespace fs = std::filesystem;
using testing::fixedClock;
using testing::fixedTime;
using testing::ScratchDir;

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
// Not a multiple of 4 or of the key length, so the tail is covered too.
constexpr std::uint64_t fileSize = 5 * GiB + 3;
constexpr std::uint64_t regionSize = 64 * 1024;
// Every key position that the transform uses holds a different, non-zero digit, so a byte
// transformed with the wrong position cannot pass.
const std::tm keyTime = fixedTime(9876, 12, 31, 23, 59, 48);
constexpr std::string_view timeKey = "98761231235948";

// Where the file holds data; everything else is a hole that reads as zeros.
const std::vector<std::uint64_t> regionStarts = {
    0,
    2 * GiB - regionSize / 2,
    4 * GiB - regionSize / 2,
    fileSize - regionSize,
};

constexpr long tmpfsMagic = 0x01021994;
// A few blocks and the program itself; a job that held the file would need 5 GiB.
constexpr std::uint64_t peakMemoryLimit = 64 << 20;

class Descriptor {
  public:
    Descriptor(const fs::path& path, int flags) : fd_(::open(path.c_str(), flags, 0600)) {
        if (fd_ < 0) {
            throw std::system_error(errno, std::generic_category(), "open " + path.string());
        }
    }
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }

  private:
    int fd_;
};

void createSparseFile(const fs::path& path) {
    Descriptor file(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (::ftruncate(file.get(), static_cast<off_t>(fileSize)) != 0) {
        throw std::system_error(errno, std::generic_category(), "ftruncate");
    }
    std::mt19937 random(20240131);
    std::vector<std::uint8_t> bytes(regionSize);
    for (std::uint64_t start : regionStarts) {
        std::generate(bytes.begin(), bytes.end(),
                      [&] { return static_cast<std::uint8_t>(random()); });
        if (::pwrite(file.get(), bytes.data(), bytes.size(), static_cast<off_t>(start)) !=
            static_cast<ssize_t>(bytes.size())) {
            throw std::system_error(errno, std::generic_category(), "pwrite");
        }
    }
}

std::vector<std::uint8_t> readAt(const fs::path& path, std::uint64_t offset, std::size_t size) {
    Descriptor file(path, O_RDONLY);
    std::vector<std::uint8_t> bytes(size);
    if (::pread(file.get(), bytes.data(), size, static_cast<off_t>(offset)) !=
        static_cast<ssize_t>(size)) {
        throw std::runtime_error("short read of " + path.string());
    }
    return bytes;
}

std::size_t readFully(int fd, std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, data + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw std::system_error(errno, std::generic_category(), "read");
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// The offset of the first byte where the two files differ, or nothing when they are equal.
std::optional<std::uint64_t> firstDifference(const fs::path& a, const fs::path& b) {
    Descriptor fileA(a, O_RDONLY);
    Descriptor fileB(b, O_RDONLY);
    constexpr std::size_t chunk = 16 << 20;
    std::vector<std::uint8_t> bytesA(chunk);
    std::vector<std::uint8_t> bytesB(chunk);
    for (std::uint64_t offset = 0;; offset += chunk) {
        const auto gotA = static_cast<std::ptrdiff_t>(readFully(fileA.get(), bytesA.data(), chunk));
        const auto gotB = static_cast<std::ptrdiff_t>(readFully(fileB.get(), bytesB.data(), chunk));
        const auto [endA, endB] = std::mismatch(bytesA.begin(), bytesA.begin() + gotA,
                                                bytesB.begin(), bytesB.begin() + gotB);
        if (endA != bytesA.begin() + gotA || endB != bytesB.begin() + gotB) {
            return offset + static_cast<std::uint64_t>(endA - bytesA.begin());
        }
        if (static_cast<std::size_t>(gotA) < chunk) {
            return std::nullopt;
        }
    }
}

std::string inGiB(std::uint64_t bytes) {
    std::ostringstream text;
    text.precision(1);
    text << std::fixed << static_cast<double>(bytes) / static_cast<double>(GiB) << " GiB";
    return text.str();
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(LargeFile, EncryptsAndDecryptsAcrossTheTwoAndFourGiBBoundaries) {
    ScratchDir scratch;
    struct statfs fileSystem {};
    struct statvfs space {};
    ASSERT_EQ(::statfs(scratch.path().c_str(), &fileSystem), 0);
    ASSERT_EQ(::statvfs(scratch.path().c_str(), &space), 0);
    if (fileSystem.f_type == tmpfsMagic) {
        GTEST_SKIP() << scratch.path() << " is a tmpfs, which would hold the "
                     << inGiB(2 * fileSize)
                     << " of output in memory; set TMPDIR to a folder on a disk";
    }
    const std::uint64_t diskNeeded = 2 * fileSize + GiB;
    const std::uint64_t diskFree = std::uint64_t{space.f_bavail} * space.f_frsize;
    if (diskFree < diskNeeded) {
        GTEST_SKIP() << "needs " << inGiB(diskNeeded) << " free in " << scratch.path() << ", has "
                     << inGiB(diskFree) << "; set TMPDIR to a roomier folder";
    }

    const fs::path input = scratch.path() / "large.bin";
    createSparseFile(input);
    std::ostringstream trace;

    // In a fresh child, whose peak resident memory is the job's own.
    auto start = std::chrono::steady_clock::now();
    const std::string peak = testing::runInChild([&]() -> std::string {
        CryptionAction job(input.string(), "", {.clock = fixedClock(keyTime), .trace = &trace});
        if (job.keyList() != std::u32string(timeKey.begin(), timeKey.end())) {
            return "the job did not take the time key";
        }
        const RunOutcome outcome = job.cryption();
        if (outcome.end != RunEnd::written) {
            return "the job failed: " + outcome.error;
        }
        return std::to_string(testing::peakResidentMemory());
    });
    std::cout << "encrypted " << inGiB(fileSize) << " in " << secondsSince(start) << " s\n";
    ASSERT_TRUE(!peak.empty() && std::all_of(peak.begin(), peak.end(), ::isdigit)) << peak;
    std::cout << "peak resident memory of the job's process: " << std::stoull(peak) / (1 << 20)
              << " MiB\n";
    EXPECT_LE(std::stoull(peak), peakMemoryLimit);

    const fs::path encrypted = scratch.path() / "large.bin.qvl";
    ASSERT_EQ(fs::file_size(encrypted), fileSize);
    ASSERT_EQ(fs::file_size(input), fileSize);
    for (std::uint64_t regionStart : regionStarts) {
        SCOPED_TRACE("region at byte " + std::to_string(regionStart));
        const std::vector<std::uint8_t> plain = readAt(input, regionStart, regionSize);
        const std::vector<std::uint8_t> cipher = readAt(encrypted, regionStart, regionSize);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < regionSize; ++i) {
            const std::uint64_t position = regionStart + i;
            const std::uint8_t digit =
                position % 4 == 0 ? static_cast<std::uint8_t>(timeKey[position % 14] - '0') : 0;
            if (cipher[i] != (plain[i] ^ digit) && wrong++ < 5) {
                ADD_FAILURE() << "byte " << position << ": got " << int{cipher[i]} << ", expected "
                              << int{plain[i]} << " XOR " << int{digit};
            }
        }
        EXPECT_EQ(wrong, 0u);
    }

    // Decrypting in a folder of its own keeps the original to compare with.
    const fs::path back = scratch.path() / "back";
    fs::create_directory(back);
    fs::rename(encrypted, back / "large.bin.qvl");
    start = std::chrono::steady_clock::now();
    {
        CryptionAction job((back / "large.bin.qvl").string(), std::string(timeKey),
                           {.clock = fixedClock(keyTime), .trace = &trace});
        const RunOutcome outcome = job.cryption();
        ASSERT_EQ(outcome.end, RunEnd::written) << outcome.error;
    }
    std::cout << "decrypted " << inGiB(fileSize) << " in " << secondsSince(start) << " s\n";
    fs::remove(back / "large.bin.qvl");

    ASSERT_EQ(fs::file_size(back / "large.bin"), fileSize);
    const std::optional<std::uint64_t> difference = firstDifference(input, back / "large.bin");
    EXPECT_FALSE(difference.has_value())
        << "the round trip differs from the original at byte " << *difference;
}

}  // namespace
}  // namespace vesquin
