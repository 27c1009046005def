// The one writer of HAK packs, used by the combine and by the editor's save.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "format/PackLayout.h"
#include "format/Progress.h"
#include "platform/File.h"

namespace tarnwick {

// The path of a file that resources are read from, held once and shared by its copies: a list of
// many resources from a few packs then costs one path per pack, not one per resource. A source read
// as a pack carries the stamp of the version read, and is opened only as that version. A copy is
// one pointer (the count of its holders lives with the path), so that a resource to write stays
// small when there are millions of them.
class TSourcePath {
 public:
  TSourcePath() = default;
  TSourcePath(const std::filesystem::path& path) : source_(TSource::Make(path.native(), {})) {}
  TSourcePath(const std::string& path) : TSourcePath(PathFromUtf8(path)) {}
  TSourcePath(const char* path) : TSourcePath(PathFromUtf8(path)) {}
  // Without a version (nothing read yet) the file is opened as it is.
  TSourcePath(const std::filesystem::path& path, const std::optional<TFileStamp>& version)
      : source_(TSource::Make(path.native(), version ? TIdentity(*version) : TIdentity())) {}
  // A loose file that is read only as the file a walk found there (TInputFile's TFoundFile).
  TSourcePath(const std::filesystem::path& path, const TFoundFile& found)
      : source_(TSource::Make(path.native(), found)) {}

  TSourcePath(const TSourcePath& other) noexcept : source_(other.source_) { Hold(); }
  TSourcePath(TSourcePath&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}
  TSourcePath& operator=(const TSourcePath& other) noexcept {
    other.Hold();
    Release();
    source_ = other.source_;
    return *this;
  }
  TSourcePath& operator=(TSourcePath&& other) noexcept {
    if (this != &other) {
      Release();
      source_ = std::exchange(other.source_, nullptr);
    }
    return *this;
  }
  ~TSourcePath() { Release(); }

  // The path is kept as its text alone, in the same block as the rest (a path object holds its
  // parts besides, several times the text for a file deep in folders), and made when asked for.
  std::filesystem::path Path() const { return source_ ? std::filesystem::path(source_->Text()) : std::filesystem::path(); }
  operator std::filesystem::path() const { return Path(); }
  std::string string() const { return Utf8Of(Path()); }
  bool empty() const { return !source_ || source_->Length == 0; }
  std::optional<TFileStamp> Version() const {
    if (source_ && std::holds_alternative<TFileStamp>(source_->Identity)) return std::get<TFileStamp>(source_->Identity);
    return std::nullopt;
  }
  std::optional<TFoundFile> Found() const {
    if (source_ && std::holds_alternative<TFoundFile>(source_->Identity)) return std::get<TFoundFile>(source_->Identity);
    return std::nullopt;
  }

  // Copies of one path are equal at once; others by their path text, version and file found.
  friend bool operator==(const TSourcePath& a, const TSourcePath& b) {
    return a.source_ == b.source_ || (a.Path() == b.Path() && a.Version() == b.Version() && a.Found() == b.Found());
  }

 private:
  // Which file the path must still be: the version read, the file found, or whichever is there.
  using TIdentity = std::variant<std::monostate, TFileStamp, TFoundFile>;
  using TChar = std::filesystem::path::value_type;
  // One block: these fields, then the path's text.
  struct TSource {
    TIdentity Identity;
    mutable std::atomic<std::uint32_t> Holders{1};  // the copies that point here; shared across threads
    std::uint32_t Length = 0;                       // of the text, in characters

    std::basic_string_view<TChar> Text() const { return {reinterpret_cast<const TChar*>(this + 1), Length}; }
    static const TSource* Make(std::basic_string_view<TChar> text, const TIdentity& identity) {
      void* block = ::operator new(sizeof(TSource) + text.size() * sizeof(TChar));
      auto* source = new (block) TSource{identity, {1}, static_cast<std::uint32_t>(text.size())};
      std::char_traits<TChar>::copy(reinterpret_cast<TChar*>(source + 1), text.data(), text.size());
      return source;
    }
    static void Free(const TSource* source) noexcept {
      source->~TSource();
      ::operator delete(const_cast<TSource*>(source));
    }
  };
  static_assert(sizeof(TSource) % alignof(TChar) == 0);
  void Hold() const noexcept {
    if (source_) source_->Holders.fetch_add(1, std::memory_order_relaxed);
  }
  void Release() noexcept {
    if (source_ && source_->Holders.fetch_sub(1, std::memory_order_acq_rel) == 1) TSource::Free(source_);
    source_ = nullptr;
  }
  const TSource* source_ = nullptr;
};

// Opens the source; one with a version is refused (TFileChanged) when it is no longer that version,
// one found by a walk when it is no longer the file found.
std::unique_ptr<TInputFile> OpenSource(const TSourcePath& source);

// One resource to write: its key-list entry and where its bytes come from.
struct TOutputResource {
  TResRef ResRef{};           // written as given: the 16 bytes of a V1.0 or E1.0 name, all 32 of V1.1's
  std::uint32_t ResType = 0;  // written as given, all 4 bytes
  TSourcePath Source;         // file that holds the bytes
  std::uint64_t Offset = 0;   // first byte in Source
  std::uint32_t Size = 0;     // number of bytes, uncompressed
  TStoredForm Stored{};       // how they lie in Source: as they are, or in an E1.0 pack's buffer
};

// Where a resource landed in the written pack, and how it is stored there.
struct TWrittenResource {
  std::uint32_t OffsetToResource = 0;
  std::uint32_t ResourceSize = 0;
  TStoredForm Stored{};
};

// The kind of pack to write.
struct TWriteFormat {
  TPackFormat Format;       // the two signature fields and the layout of that version
  std::optional<TOid> Oid;  // E1.0: the OID at 44; nothing writes 24 zero bytes
  // E1.0: how a resource is stored that comes plain from a file other than an E1.0 pack (None or
  // Zstd); one already stored in an E1.0 pack keeps its stored bytes and digest.
  TCompression Compress = TCompression::None;
};

// Writes the pack layout to `out` (which must be empty): header (the format's two signature fields
// as given, LocalizedStringSize the list's true size) with placeholders patched by seeking back,
// then zero bytes up to 159 (E1.0: the OID at 44 and zero bytes up to 160), one localized string
// (LanguageID 0, the description with every CR removed), key list with ResID = index, resource list
// placeholders, then the bytes of each resource in order, back to back, each entry patched once its
// bytes are in. Consecutive resources that lie back to back in the same source go in one copy, and
// a source stays open while it repeats. A resource in a compressed buffer is copied as stored into
// an E1.0 pack and decompressed into the others; E1.0's digests are those of the sources or are
// taken of the bytes as they are copied.
// Refuses with TFileError before writing a byte when the pack would exceed 4 GiB - 1, or when a
// name is longer than the version's names hold.
// Throws TFileError when a source cannot be opened or holds fewer bytes than asked,
// TBadCompressedData when a buffer to decompress disagrees with its sizes, and TFileChanged when a
// source with a version is another version when opened, or has been written to by the time its
// bytes are copied.
// `progress`, when set, hears of the bytes written so far of the pack's size after each run of
// resources, and within a long run every kProgressStep bytes; the bytes written are the same.
std::vector<TWrittenResource> WritePack(TOutputFile& out, const TWriteFormat& format,
                                        std::string_view descriptionWithCRs, std::span<const TOutputResource> resources,
                                        const TProgress& progress = {});
// The same for a "HAK " "V1.0" pack.
std::vector<TWrittenResource> WritePack(TOutputFile& out, std::string_view descriptionWithCRs,
                                        std::span<const TOutputResource> resources, const TProgress& progress = {});

// The size WritePack would give, for the 4 GiB check (for resources still to be compressed, their
// uncompressed size).
std::uint64_t PackSizeFor(std::string_view descriptionWithCRs, std::span<const TOutputResource> resources,
                          TPackVersion version = TPackVersion::V10);

// How a refusal names a size over the limit: "4294967296 bytes, more than the 4294967295 a HAK file
// can hold" (kMaxPackSize).
std::string MoreThanAPackHolds(std::uint64_t size);

}  // namespace tarnwick
