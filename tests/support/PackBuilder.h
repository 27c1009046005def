// Builds pack bytes in memory for tests: a valid layout by default, every field open to mutation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::testing {

struct TBuiltResource {
  std::string Name;         // up to 16 bytes; longer is cut (tests of raw ResRef bytes use RawResRef)
  std::uint32_t Type = 0;
  std::string Data;
  std::vector<unsigned char> RawResRef;  // when set (16 bytes), written instead of Name
};

// Lays out a pack the way another program might: header, strings, key list, resource list, data.
class TPackBuilder {
 public:
  TPackBuilder& Description(std::string stored) { description_ = std::move(stored); return *this; }
  TPackBuilder& Add(std::string name, std::uint32_t type, std::string data);
  TPackBuilder& AddRaw(std::vector<unsigned char> resRef, std::uint32_t type, std::string data);
  TPackBuilder& Signature(std::string fileType, std::string fileVersion);
  TPackBuilder& ExtraLanguage(std::uint32_t languageId, std::string text);  // further localized strings
  TPackBuilder& ReservedSize(std::uint32_t size) { reserved_ = size; return *this; }  // bytes 32.. before strings
  // Put the data before the lists instead of after them (readers must go by the offsets).
  TPackBuilder& DataFirst(bool on = true) { dataFirst_ = on; return *this; }

  std::vector<unsigned char> Bytes() const;
  std::filesystem::path WriteTo(const std::filesystem::path& path) const;  // gives `path`

 private:
  std::string fileType_ = "HAK ", fileVersion_ = "V1.0";
  std::string description_;
  std::vector<std::pair<std::uint32_t, std::string>> extraLanguages_;
  std::vector<TBuiltResource> resources_;
  std::uint32_t reserved_ = 128;
  bool dataFirst_ = false;
};

// Little helpers on raw bytes.
std::uint32_t GetLe32(const std::vector<unsigned char>& bytes, std::size_t at);
void SetLe32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value);
std::vector<unsigned char> ReadAll(const std::filesystem::path& path);
void WriteAll(const std::filesystem::path& path, const std::vector<unsigned char>& bytes);
void WriteAll(const std::filesystem::path& path, const std::string& bytes);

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
