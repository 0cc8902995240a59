#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace vesquin {

// A whole file's bytes, left uninitialised until read so that a large file costs one
// pass of memory, not two.
class Buffer {
  public:
    Buffer() = default;
    explicit Buffer(std::size_t size);
    std::span<std::uint8_t> bytes() noexcept { return {data_.get(), size_}; }
    std::span<const std::uint8_t> bytes() const noexcept { return {data_.get(), size_}; }
    std::size_t size() const noexcept { return size_; }
    void shrink(std::size_t size) noexcept;  // keep the first `size` bytes

  private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

// Reads a stream to its end with `readSome` (which fills part of the span it is given and
// returns how many bytes it read, 0 at the end). Allocates `expectedSize` bytes once and
// grows only for a stream that turns out longer: one that grew while read, or one whose
// size the system does not know in advance.
using ReadSome = std::function<std::size_t(std::span<std::uint8_t>)>;
Buffer readToEnd(std::size_t expectedSize, const ReadSome& readSome);

}  // namespace vesquin
