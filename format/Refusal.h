// What every reader of the family's files gives: what it read, or why the bytes are not read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tarnwick {

// Why bytes are not read.
enum class TRefusalKind {
  NotThisFormat,  // the bytes are not what the reader reads: another signature, version or kind
  Damaged,        // the right kind, but a block, field or value does not lie where the file says
  TooLarge,       // sound, but more than the reader takes (a texture past what a preview decodes)
};

// One refusal of any reader: what the bytes are not, or where they are damaged and by what figures.
// Reason is the text that users are told; the other members say the same for code that reports on
// a file's layout (the block, the field whose figure puts the region outside, the region asked for
// and the bytes there are).
struct TRefusal {
  TRefusalKind Kind = TRefusalKind::Damaged;
  std::string Block;        // "header", "key list", "struct list" ...; empty when no block is meant
  std::uint32_t Index = 0;  // the entry of the block the refusal is about, counted from 0
  std::string Field;        // "OffsetToKeyList", "EntryCount" ...; empty when no field is meant
  std::uint64_t Offset = 0;
  std::uint64_t Size = 0;
  std::uint64_t FileSize = 0;
  std::uint64_t Line = 0;  // of a text: the line (from 1) where the fault shows; 0 for bytes
  std::string Reason;
};

// A refusal of the kind NotThisFormat (or another) with its text alone.
inline TRefusal Refused(TRefusalKind kind, std::string reason) {
  TRefusal refusal;
  refusal.Kind = kind;
  refusal.Reason = std::move(reason);
  return refusal;
}

// A region [offset, offset + size) of `block` that does not lie inside `fileSize` bytes. The offset's
// field is blamed when the region begins at or past the end, the size's field when it runs out.
inline TRefusal Outside(std::string block, std::uint32_t index, const char* offsetField, const char* sizeField,
                        std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize, std::string reason) {
  TRefusal refusal;
  refusal.Block = std::move(block);
  refusal.Index = index;
  refusal.Field = offset >= fileSize ? offsetField : sizeField;
  refusal.Offset = offset;
  refusal.Size = size;
  refusal.FileSize = fileSize;
  refusal.Reason = std::move(reason);
  return refusal;
}

// What a reader gives: the value read, or the refusal. A reader that reads part of a block before
// the refusal says so where it is declared; otherwise a refused read holds no value. Exceptions are
// left for what cannot be read at all (a file that does not open, a read that fails).
template <class T>
struct [[nodiscard]] TRead {
  T Value{};
  std::optional<TRefusal> Refusal;

  TRead() = default;
  TRead(T value) : Value(std::move(value)) {}  // NOLINT: a value read is a result
  TRead(TRefusal refusal) : Refusal(std::move(refusal)) {}  // NOLINT: as is a refusal
  TRead(T value, std::optional<TRefusal> refusal) : Value(std::move(value)), Refusal(std::move(refusal)) {}

  bool Refused() const { return Refusal.has_value(); }
  bool Ok() const { return !Refusal.has_value(); }
  bool RefusedAs(TRefusalKind kind) const { return Refusal && Refusal->Kind == kind; }
  // The refusal's kind; nothing when the read succeeded.
  std::optional<TRefusalKind> Kind() const { return Refusal ? std::optional(Refusal->Kind) : std::nullopt; }
  // The refusal's text, empty when the read succeeded.
  const std::string& Reason() const {
    static const std::string kNone;
    return Refusal ? Refusal->Reason : kNone;
  }
};

}  // namespace tarnwick
