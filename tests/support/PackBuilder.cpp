// The test pack builder, byte helpers and what a written pack holds.
#include "support/PackBuilder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <zlib.h>
#include <zstd.h>

#include "format/PackReader.h"
#include "format/ResTypes.h"
#include "format/Sha1.h"
#include "format/Text.h"
#include "platform/Place.h"

namespace tarnwick::testing {
namespace {

void Put32(std::vector<unsigned char>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void PutText(std::vector<unsigned char>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

TPackBuilder& TPackBuilder::Add(std::string name, std::uint32_t type, std::string data) {
  resources_.push_back({std::move(name), type, std::move(data), {}});
  return *this;
}

TPackBuilder& TPackBuilder::AddStored(std::string name, std::uint32_t type, std::string data, std::string stored,
                                      std::uint32_t compressionType) {
  resources_.push_back({std::move(name), type, std::move(data), {}, std::move(stored), compressionType, {}});
  return *this;
}

std::string BufferHeader(std::uint32_t algorithm, std::uint32_t size) {
  std::vector<unsigned char> out;
  PutText(out, "XRES");
  Put32(out, 3);
  Put32(out, algorithm);
  Put32(out, size);
  Put32(out, 1);
  if (algorithm == 2) Put32(out, 0);
  return std::string(out.begin(), out.end());
}

std::string ZstdBuffer(const std::string& data) {
  std::string frame(ZSTD_compressBound(data.size()), '\0');
  const std::size_t size = ZSTD_compress(frame.data(), frame.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(size)) throw std::runtime_error("zstd failed");
  frame.resize(size);
  return BufferHeader(2, static_cast<std::uint32_t>(data.size())) + frame;
}

std::string ZlibBuffer(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string stream(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(stream.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), 6) != Z_OK)
    throw std::runtime_error("zlib failed");
  stream.resize(size);
  return BufferHeader(1, static_cast<std::uint32_t>(data.size())) + stream;
}

TPackBuilder& TPackBuilder::AddRaw(std::vector<unsigned char> resRef, std::uint32_t type, std::string data) {
  resRef.resize(16);
  resources_.push_back({"", type, std::move(data), std::move(resRef)});
  return *this;
}

TPackBuilder& TPackBuilder::Signature(std::string fileType, std::string fileVersion) {
  fileType_ = std::move(fileType);
  fileVersion_ = std::move(fileVersion);
  return *this;
}

TPackBuilder& TPackBuilder::ExtraLanguage(std::uint32_t languageId, std::string text) {
  extraLanguages_.emplace_back(languageId, std::move(text));
  return *this;
}

TPackBuilder& TPackBuilder::DataFirst(bool on) {
  if (on)
    order_ = {TBlock::Strings, TBlock::Data, TBlock::KeyList, TBlock::ResourceList};
  else
    order_ = {TBlock::Strings, TBlock::KeyList, TBlock::ResourceList, TBlock::Data};
  return *this;
}

std::vector<unsigned char> TPackBuilder::Bytes() const {
  const auto n = static_cast<std::uint32_t>(resources_.size());
  std::vector<unsigned char> strings;
  if (!noStrings_) {
    Put32(strings, 0);
    Put32(strings, static_cast<std::uint32_t>(description_.size()));
    PutText(strings, description_);
    for (const auto& [id, text] : extraLanguages_) {
      Put32(strings, id);
      Put32(strings, static_cast<std::uint32_t>(text.size()));
      PutText(strings, text);
    }
  }
  const bool e1 = version_ == TPackVersion::E10, v11 = version_ == TPackVersion::V11;
  const auto storedOf = [](const TBuiltResource& r) -> const std::string& { return r.Stored ? *r.Stored : r.Data; };
  std::uint32_t dataSize = 0;
  for (const auto& r : resources_) dataSize += static_cast<std::uint32_t>(storedOf(r).size());

  // Where each block lands, in the order asked.
  const auto index = [](TBlock block) { return static_cast<std::size_t>(block); };
  std::array<std::uint32_t, 4> sizes{};
  sizes[index(TBlock::Strings)] = static_cast<std::uint32_t>(strings.size());
  sizes[index(TBlock::KeyList)] = (e1 ? 44 : v11 ? 40 : 24) * n;
  sizes[index(TBlock::ResourceList)] = (e1 ? 16 : 8) * n;
  sizes[index(TBlock::Data)] = dataSize;
  std::array<std::uint32_t, 4> place{};
  std::uint32_t next = 32 + reserved_;
  for (TBlock block : order_) {
    place[index(block)] = next;
    next += sizes[index(block)];
  }
  const std::uint32_t keysAt = place[index(TBlock::KeyList)];
  const std::uint32_t resListAt = place[index(TBlock::ResourceList)];
  const std::uint32_t dataAt = place[index(TBlock::Data)];
  const std::uint32_t stringsAt = noStrings_ ? keysAt : place[index(TBlock::Strings)];

  std::vector<unsigned char> keys, slots, data;
  std::uint32_t at = dataAt;
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto& r = resources_[i];
    std::vector<unsigned char> resRef = r.RawResRef;
    if (resRef.empty()) {
      resRef.assign(r.Name.begin(),
                    r.Name.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(r.Name.size(), v11 ? 32 : 16)));
      resRef.resize(v11 ? 32 : 16, 0);
    }
    resRef.resize(v11 ? 32 : 16, 0);
    keys.insert(keys.end(), resRef.begin(), resRef.end());
    Put32(keys, 1000 + i);  // ResID: not the index, as other programs may write it
    if (shortResType_) {
      keys.push_back(static_cast<unsigned char>(r.Type));
      keys.push_back(static_cast<unsigned char>(r.Type >> 8));
      keys.insert(keys.end(), 2, 0);
    } else {
      Put32(keys, r.Type);
    }
    if (e1) {
      const TSha1Digest sum = r.Sha1 ? TSha1Digest{} : Sha1Of(std::as_bytes(std::span(r.Data.data(), r.Data.size())));
      if (r.Sha1)
        keys.insert(keys.end(), r.Sha1->begin(), r.Sha1->end());
      else
        keys.insert(keys.end(), sum.begin(), sum.end());
    }
    const std::string& stored = storedOf(r);
    Put32(slots, at);
    Put32(slots, static_cast<std::uint32_t>(stored.size()));
    if (e1) {
      Put32(slots, r.Stored ? r.CompressionType : 0);
      Put32(slots, static_cast<std::uint32_t>(r.Data.size()));
    }
    PutText(data, stored);
    at += static_cast<std::uint32_t>(stored.size());
  }

  std::vector<unsigned char> out;
  PutText(out, fileType_.substr(0, 4));
  out.resize(4, ' ');
  PutText(out, fileVersion_.substr(0, 4));
  out.resize(8, ' ');
  Put32(out, noStrings_ ? 0 : static_cast<std::uint32_t>(1 + extraLanguages_.size()));
  Put32(out, static_cast<std::uint32_t>(strings.size()));
  Put32(out, n);
  Put32(out, stringsAt);
  Put32(out, keysAt);
  Put32(out, resListAt);
  if (buildYear_ != 0 || buildDay_ != 0 || strRef_ != 0) {
    if (reserved_ < 12) throw std::logic_error("the build date and string reference need 12 reserved bytes");
    Put32(out, buildYear_);
    Put32(out, buildDay_);
    Put32(out, strRef_);
  }
  out.resize(32 + reserved_, 0);
  if (!oid_.empty()) {
    if (reserved_ < 12 + oid_.size()) throw std::logic_error("the OID needs the reserved bytes");
    std::copy(oid_.begin(), oid_.end(), out.begin() + 44);
  }
  std::array<const std::vector<unsigned char>*, 4> blocks{};
  blocks[index(TBlock::Strings)] = &strings;
  blocks[index(TBlock::KeyList)] = &keys;
  blocks[index(TBlock::ResourceList)] = &slots;
  blocks[index(TBlock::Data)] = &data;
  for (TBlock block : order_) out.insert(out.end(), blocks[index(block)]->begin(), blocks[index(block)]->end());
  return out;
}

std::filesystem::path TPackBuilder::WriteTo(const std::filesystem::path& path) const {
  WriteAll(path, Bytes());
  return path;
}

std::uint32_t GetLe32(const std::vector<unsigned char>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes.at(at)) | static_cast<std::uint32_t>(bytes.at(at + 1)) << 8 |
         static_cast<std::uint32_t>(bytes.at(at + 2)) << 16 | static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

void SetLe32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<unsigned char>(value >> (8 * i));
}

std::vector<std::string> NamedContents(const std::filesystem::path& path) {
  const TPackRead read = ReadPack(path);
  EXPECT_TRUE(read.Ok()) << read.Reason();
  const std::vector<unsigned char> bytes = ReadAll(path);
  std::vector<std::string> resources;
  for (const TPackEntry& entry : read.Value.Entries)
    resources.push_back(ResourceFileName(entry.ResRef, entry.ResType, StandardTypes()) + "=" +
                        std::string(bytes.begin() + entry.OffsetToResource,
                                    bytes.begin() + entry.OffsetToResource + entry.ResourceSize));
  return resources;
}

std::vector<unsigned char> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
  WriteAll(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

void LinkTo(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
  std::filesystem::create_hard_link(target, link);
#else
  std::filesystem::create_symlink(target, link);
#endif
}

TTempDir::TTempDir() {
#ifdef _WIN32
  // No mkdtemp there: a new directory under a random name, never one that exists.
  for (int attempt = 0; path_.empty(); ++attempt) {
    const std::filesystem::path candidate =
        std::filesystem::temp_directory_path() / ("tarnwick-test-" + RandomSuffix());
    if (std::filesystem::create_directory(candidate)) path_ = candidate;
    if (attempt > 100) throw std::runtime_error("no new temporary directory");
  }
#else
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
#endif
}

TTempDir::~TTempDir() {
  std::error_code ignored;
  // Tests make read-only files and directories; open them up so they can go.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (!it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace tarnwick::testing
