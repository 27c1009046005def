// Builds pack bytes in memory for tests: a valid layout by default, every field open to mutation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "format/PackLayout.h"

namespace tarnwick::testing {

struct TBuiltResource {
  std::string Name;  // up to 16 bytes; longer is cut (tests of raw ResRef bytes use RawResRef)
  std::uint32_t Type = 0;
  std::string Data;
  std::vector<unsigned char> RawResRef;  // when set (16 bytes), written instead of Name
  // E1.0: the bytes as stored when they are not Data itself (a compressed buffer), the resource
  // list's compression type, and a digest other than Data's.
  std::optional<std::string> Stored{};
  std::uint32_t CompressionType = 0;
  std::optional<std::array<unsigned char, 20>> Sha1{};
};

// A compressed buffer of `data` as E1.0 packs store it: "XRES", 3, the algorithm, the size, the
// stream version and (zstd) dictionary 0, then the compressed bytes.
std::string ZstdBuffer(const std::string& data);
std::string ZlibBuffer(const std::string& data);
// The header alone, for buffers made by hand: algorithm 1 zlib, 2 zstd.
std::string BufferHeader(std::uint32_t algorithm, std::uint32_t size);

// Lays out a pack the way another program might. By default: a 160-byte header (128 reserved
// bytes), one localized string with LocalizedStringSize its true size, key list, resource list,
// data, and ResIDs that are not the indexes. Every field is open to mutation.
class TPackBuilder {
 public:
  // The blocks behind the header; each must appear once in Order.
  enum class TBlock { Strings, KeyList, ResourceList, Data };

  TPackBuilder& Description(std::string stored) {
    description_ = std::move(stored);
    return *this;
  }
  TPackBuilder& Add(std::string name, std::uint32_t type, std::string data);
  // E1.0: a resource of `data` stored as `stored` (compression type 1 unless told otherwise).
  TPackBuilder& AddStored(std::string name, std::uint32_t type, std::string data, std::string stored,
                          std::uint32_t compressionType = 1);
  // The layout of `version`: E1.0's 44-byte keys with the SHA-1 of each resource's data and 16-byte
  // resource entries, an OID at 44; V1.1's 40-byte keys with 32-byte names. The signature follows
  // unless Signature sets another.
  TPackBuilder& Version(TPackVersion version) {
    version_ = version;
    if (fileVersion_ == "V1.0") fileVersion_ = VersionName(version);
    return *this;
  }
  TPackBuilder& Oid(std::string oid) {
    oid_ = std::move(oid);
    return *this;
  }
  // The last resource's digest, when it is not that of its data.
  TPackBuilder& Sha1(std::array<unsigned char, 20> sha1) {
    resources_.back().Sha1 = sha1;
    return *this;
  }
  TPackBuilder& AddRaw(std::vector<unsigned char> resRef, std::uint32_t type, std::string data);
  TPackBuilder& Signature(std::string fileType, std::string fileVersion);
  TPackBuilder& ExtraLanguage(std::uint32_t languageId, std::string text);  // further localized strings
  TPackBuilder& ReservedSize(std::uint32_t size) {
    reserved_ = size;
    return *this;
  }  // bytes 32.. before the blocks
  // The order of the blocks behind the header (readers must go by the offsets).
  TPackBuilder& Order(std::vector<TBlock> order) {
    order_ = std::move(order);
    return *this;
  }
  // Put the data before the lists instead of after them: strings, data, key list, resource list.
  TPackBuilder& DataFirst(bool on = true);
  // No localized string at all: LanguageCount 0, LocalizedStringSize 0, and OffsetToLocalizedString
  // pointing at the key list, as packers write that are given no description.
  TPackBuilder& NoStrings() {
    noStrings_ = true;
    return *this;
  }
  // The published header's fields in bytes 32 to 43 (the reserved bytes must hold them).
  TPackBuilder& BuildDate(std::uint32_t year, std::uint32_t day) {
    buildYear_ = year;
    buildDay_ = day;
    return *this;
  }
  TPackBuilder& DescriptionStrRef(std::uint32_t strRef) {
    strRef_ = strRef;
    return *this;
  }
  // Write each ResType as 16 bits followed by two zero bytes.
  TPackBuilder& ShortResType() {
    shortResType_ = true;
    return *this;
  }

  std::vector<unsigned char> Bytes() const;
  std::filesystem::path WriteTo(const std::filesystem::path& path) const;  // gives `path`

 private:
  std::string fileType_ = "HAK ", fileVersion_ = "V1.0";
  std::string description_;
  std::vector<std::pair<std::uint32_t, std::string>> extraLanguages_;
  std::vector<TBuiltResource> resources_;
  std::uint32_t reserved_ = 128;
  std::vector<TBlock> order_ = {TBlock::Strings, TBlock::KeyList, TBlock::ResourceList, TBlock::Data};
  bool noStrings_ = false;
  std::uint32_t buildYear_ = 0, buildDay_ = 0, strRef_ = 0;
  bool shortResType_ = false;
  TPackVersion version_ = TPackVersion::V10;
  std::string oid_;
};

// Little helpers on raw bytes.
std::uint32_t GetLe32(const std::vector<unsigned char>& bytes, std::size_t at);
void SetLe32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value);
std::vector<unsigned char> ReadAll(const std::filesystem::path& path);
void WriteAll(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);
void WriteAll(const std::filesystem::path& path, const std::string& bytes);
// Makes `link` another name of the existing file `target`: a symbolic link, or on Windows (where
// making one takes a privilege the tests do not have) a hard link.
void LinkTo(const std::filesystem::path& target, const std::filesystem::path& link);
// The resources of the pack at `path` as "NAME.EXT=bytes", in its key-list order (the standard
// type table); a pack the reader refuses fails the test.
std::vector<std::string> NamedContents(const std::filesystem::path& path);

// A fresh directory under the system's temporary directory, removed with everything in it.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace tarnwick::testing
