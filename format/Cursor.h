// The bounded cursor every reader takes its fields through: a view of bytes that hands out only
// what lies inside it, and reads little-endian fields at named offsets of what it has handed out.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick {

// True when [offset, offset + length) lies inside a file of `fileSize` bytes.
inline bool Fits(std::uint64_t offset, std::uint64_t length, std::uint64_t fileSize) {
  return offset <= fileSize && length <= fileSize - offset;
}

// A view of bytes that lie at Start() of a file (or of a block). Take and At give a part of it only
// when that part lies inside; the field readers read at offsets inside what was taken, so a reader
// tests a region once, when it takes it, and after that reads it like the layout table. A field
// read outside the view is a fault of the reader, not of the file, and throws std::logic_error.
class TCursor {
 public:
  TCursor() = default;
  explicit TCursor(std::span<const unsigned char> bytes, std::uint64_t start = 0) : bytes_(bytes), start_(start) {}
  explicit TCursor(std::string_view text, std::uint64_t start = 0)
      : TCursor(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()), start) {}

  std::uint64_t Size() const { return bytes_.size(); }
  std::uint64_t Start() const { return start_; }   // where the view's first byte lies
  std::uint64_t Position() const { return next_; }  // where Take takes from, counted in the view
  std::uint64_t Left() const { return bytes_.size() - next_; }
  std::span<const unsigned char> Bytes() const { return bytes_; }

  bool Holds(std::uint64_t offset, std::uint64_t size) const { return Fits(offset, size, bytes_.size()); }

  // The `size` bytes at `offset` of the view as a view of their own, or nothing when they do not
  // lie inside.
  std::optional<TCursor> At(std::uint64_t offset, std::uint64_t size) const {
    if (!Holds(offset, size)) return std::nullopt;
    return TCursor(bytes_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size)), start_ + offset);
  }
  // The next `size` bytes from Position(), which moves past them; nothing, and no move, when fewer
  // are left.
  std::optional<TCursor> Take(std::uint64_t size) {
    std::optional<TCursor> taken = At(next_, size);
    if (taken) next_ += size;
    return taken;
  }
  // Moves Position() to `offset`; false, and no move, when it lies past the end.
  bool Seek(std::uint64_t offset) {
    if (offset > bytes_.size()) return false;
    next_ = offset;
    return true;
  }

  std::uint8_t U8(std::uint64_t offset) const { return *Field(offset, 1); }
  std::uint16_t U16(std::uint64_t offset) const {
    const unsigned char* p = Field(offset, 2);
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
  }
  std::uint32_t U32(std::uint64_t offset) const {
    const unsigned char* p = Field(offset, 4);
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  }
  std::uint64_t U64(std::uint64_t offset) const { return std::uint64_t{U32(offset)} | std::uint64_t{U32(offset + 4)} << 32; }
  // `size` bytes at `offset`, as they are.
  std::span<const unsigned char> Span(std::uint64_t offset, std::uint64_t size) const {
    return {Field(offset, size), static_cast<std::size_t>(size)};
  }
  std::string Text(std::uint64_t offset, std::uint64_t size) const {
    return {reinterpret_cast<const char*>(Field(offset, size)), static_cast<std::size_t>(size)};
  }
  // The same up to the first NUL.
  std::string TextToNul(std::uint64_t offset, std::uint64_t size) const {
    std::string text = Text(offset, size);
    text.resize(std::min(text.size(), text.find('\0')));
    return text;
  }
  void Copy(std::uint64_t offset, std::span<unsigned char> to) const {
    if (!to.empty()) std::memcpy(to.data(), Field(offset, to.size()), to.size());
  }

 private:
  const unsigned char* Field(std::uint64_t offset, std::uint64_t size) const {
    if (!Holds(offset, size)) throw std::logic_error("a field read outside the bytes taken");
    return bytes_.data() + offset;
  }

  std::span<const unsigned char> bytes_;
  std::uint64_t start_ = 0;
  std::uint64_t next_ = 0;
};

}  // namespace tarnwick
