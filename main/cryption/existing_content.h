#pragma once

// What a decryption would replace: the file at its output path, compared with the new
// output a block at a time as that is written, so that no second pass is needed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "cryption/files/files.h"

namespace vesquin {

class ExistingContent {
  public:
    // `expectedSize` is the new output's size as far as it is known before the run.
    ExistingContent(const std::string& path, std::size_t blockSize, std::uint64_t expectedSize);
    ~ExistingContent();
    ExistingContent(const ExistingContent&) = delete;
    ExistingContent& operator=(const ExistingContent&) = delete;

    // The next bytes of the new output.
    void compare(std::span<const std::uint8_t> bytes);
    // After the last block: true when a file is there and it is not byte for byte the new
    // output, or when it cannot be read to tell.
    bool differs();

  private:
    void readAndCompare(std::span<const std::uint8_t> bytes);

    std::unique_ptr<InputFile> file_;
    std::unique_ptr<std::uint8_t[]> block_;
    std::size_t blockSize_;
    bool differs_ = false;
};

}  // namespace vesquin
