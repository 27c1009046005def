// The pack reader on packs of every shape: accepted layouts, other files, and damaged packs.
#include <gtest/gtest.h>

#include <functional>

#include "format/Files.h"
#include "support/PackBuilder.h"
#include "format/PackReader.h"
#include "format/Text.h"

namespace tarnwick {
namespace {

using testing::GetLe32;
using testing::SetLe32;
using testing::TPackBuilder;
using testing::TTempDir;

class PackReaderTest : public ::testing::Test {
 protected:
  TReadResult Read(const std::vector<unsigned char>& bytes) {
    testing::WriteAll(dir_ / "pack.hak", bytes);
    return ReadPack(dir_ / "pack.hak");
  }
  TTempDir dir_;
};

std::vector<std::string> Names(const TPackContents& pack) {
  std::vector<std::string> names;
  for (const TPackEntry& entry : pack.Entries) names.push_back(NameFromResRef(entry.ResRef));
  return names;
}

// A pack that other programs could have written: 128 reserved bytes, ResIDs that are not indexes.
TPackBuilder Sample() {
  return TPackBuilder().Description("first\nsecond").Add("sword", 2002, "MODEL").Add("script", 2009, "void main(){}");
}

struct TAcceptedCase {
  const char* Name;
  std::function<std::vector<unsigned char>()> Bytes;
  std::string Stored;  // the text as stored, up to its first NUL
  std::vector<std::string> Names;
};

TEST_F(PackReaderTest, AcceptsEveryValidShape) {
  const std::vector<TAcceptedCase> cases = {
      {"plain", [] { return Sample().Bytes(); }, "first\nsecond", {"sword", "script"}},
      {"signature in small letters", [] { return Sample().Signature("hak ", "v1.0").Bytes(); },
       "first\nsecond", {"sword", "script"}},
      {"signature in mixed letters", [] { return Sample().Signature("hAk ", "V1.0").Bytes(); },
       "first\nsecond", {"sword", "script"}},
      {"no entries", [] { return TPackBuilder().Description("d").Bytes(); }, "d", {}},
      {"EntryCount negative, lists elsewhere",
       [] {
         auto bytes = Sample().Bytes();
         SetLe32(bytes, 16, 0x80000000u);
         SetLe32(bytes, 24, 0xFFFFFFF0u);  // never followed
         SetLe32(bytes, 28, 0xFFFFFFF0u);
         return bytes;
       },
       "first\nsecond", {}},
      {"EntryCount -1", [] { auto b = Sample().Bytes(); SetLe32(b, 16, 0xFFFFFFFFu); return b; },
       "first\nsecond", {}},
      {"StringSize 0", [] { return TPackBuilder().Add("a", 10, "x").Bytes(); }, "", {"a"}},
      {"NUL inside the description", [] { return TPackBuilder().Description(std::string("ab\0cd\nef", 8)).Bytes(); },
       "ab", {}},
      {"stored CR LF", [] { return TPackBuilder().Description("a\r\nb\n").Bytes(); }, "a\r\nb\n", {}},
      {"several localized strings",
       [] { return TPackBuilder().Description("one").ExtraLanguage(1, "two").ExtraLanguage(2, "three").Add("r", 1, "b").Bytes(); },
       "one", {"r"}},
      {"16-character name", [] { return TPackBuilder().Add("abcdefghijklmnop", 10, "t").Bytes(); }, "",
       {"abcdefghijklmnop"}},
      {"data before the lists", [] { return Sample().DataFirst().Bytes(); }, "first\nsecond", {"sword", "script"}},
      {"strings right behind the fields", [] { return Sample().ReservedSize(0).Bytes(); }, "first\nsecond",
       {"sword", "script"}},
      {"empty resource at the very end", [] { return TPackBuilder().Add("e", 10, "").Bytes(); }, "", {"e"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TReadResult result = Read(c.Bytes());
    ASSERT_EQ(result.Status, TReadStatus::Ok) << result.Reason;
    EXPECT_TRUE(result.Reason.empty());
    EXPECT_EQ(result.Pack.StoredDescription, c.Stored);
    EXPECT_EQ(result.Pack.Description, InsertCRs(c.Stored));
    EXPECT_EQ(Names(result.Pack), c.Names);
  }
}

TEST_F(PackReaderTest, EntriesGoByTheOffsetsAndKeepEveryByte) {
  std::vector<unsigned char> rawName = {'x', 0, 'j', 'u', 'n', 'k', 0xE9};
  for (bool dataFirst : {false, true}) {
    SCOPED_TRACE(dataFirst ? "data first" : "data last");
    auto bytes = TPackBuilder()
                     .Add("sword", 2002, "MODEL")
                     .AddRaw(rawName, 0x00010002u, "")
                     .Add("tex", 3, "TGA-bytes")
                     .DataFirst(dataFirst)
                     .Bytes();
    TReadResult result = Read(bytes);
    ASSERT_EQ(result.Status, TReadStatus::Ok) << result.Reason;
    const auto& entries = result.Pack.Entries;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].ResType, 0x00010002u);
    EXPECT_EQ(NameFromResRef(entries[1].ResRef), "x");
    rawName.resize(16);
    EXPECT_TRUE(std::equal(rawName.begin(), rawName.end(), entries[1].ResRef.begin()));
    const std::vector<std::string> data = {"MODEL", "", "TGA-bytes"};
    for (std::size_t i = 0; i < entries.size(); ++i) {
      ASSERT_EQ(entries[i].ResourceSize, data[i].size());
      std::string at(bytes.begin() + entries[i].OffsetToResource,
                     bytes.begin() + entries[i].OffsetToResource + entries[i].ResourceSize);
      EXPECT_EQ(at, data[i]);
    }
  }
}

struct TRefusedCase {
  const char* Name;
  std::function<void(std::vector<unsigned char>&)> Mutate;
  TReadStatus Status;
};

void SetText(std::vector<unsigned char>& bytes, std::size_t at, std::string_view text) {
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

TEST_F(PackReaderTest, RefusesOtherFilesAndPacksThatDoNotFit) {
  const auto sample = Sample().Bytes();
  const std::uint32_t keys = GetLe32(sample, 24), slots = GetLe32(sample, 28);
  const std::uint32_t size = static_cast<std::uint32_t>(sample.size());
  using S = TReadStatus;
  const std::vector<TRefusedCase> cases = {
      {"a zip archive's signature", [](auto& b) { SetText(b, 0, "PK\x03\x04\x14\x00\x00\x00"); }, S::NotAHAKPack},
      {"a RIFF file's signature", [](auto& b) { SetText(b, 0, "RIFFV1.0"); }, S::NotAHAKPack},
      {"other type, right version", [](auto& b) { SetText(b, 0, "PAK V1.0"); }, S::NotAHAKPack},
      {"other version", [](auto& b) { SetText(b, 4, "V1.1"); }, S::NotAHAKPack},
      {"NUL instead of the blank", [](auto& b) { b[3] = 0; }, S::NotAHAKPack},
      {"letters beyond ASCII are not folded", [](auto& b) { b[0] = 0xE8; }, S::NotAHAKPack},
      {"empty file", [](auto& b) { b.clear(); }, S::NotAHAKPack},
      {"seven bytes", [](auto& b) { b.resize(7); }, S::NotAHAKPack},
      {"signature only", [](auto& b) { b.resize(8); }, S::Damaged},
      {"header cut inside the offsets", [](auto& b) { b.resize(30); }, S::Damaged},
      {"OffsetToLocalizedString past the end", [=](auto& b) { SetLe32(b, 20, size); }, S::Damaged},
      {"OffsetToLocalizedString at the top", [](auto& b) { SetLe32(b, 20, 0xFFFFFFFFu); }, S::Damaged},
      {"StringSize past the end", [](auto& b) { SetLe32(b, GetLe32(b, 20) + 4, 0x7FFFFFFFu); }, S::Damaged},
      {"StringSize one too many", [=](auto& b) { SetLe32(b, GetLe32(b, 20) + 4, size - GetLe32(b, 20) - 7); },
       S::Damaged},
      {"OffsetToKeyList past the end", [=](auto& b) { SetLe32(b, 24, size); }, S::Damaged},
      {"key list runs past the end", [=](auto& b) { SetLe32(b, 24, size - 24); }, S::Damaged},
      {"OffsetToResourceList past the end", [=](auto& b) { SetLe32(b, 28, 0xFFFFFFF8u); }, S::Damaged},
      {"resource list runs past the end", [=](auto& b) { SetLe32(b, 28, size - 8); }, S::Damaged},
      {"hostile EntryCount", [](auto& b) { SetLe32(b, 16, 0x7FFFFFFFu); }, S::Damaged},
      {"EntryCount one too many", [](auto& b) { SetLe32(b, 16, 3); b.resize(b.size() + 8); }, S::Damaged},
      {"resource offset past the end", [=](auto& b) { SetLe32(b, slots, size + 1); }, S::Damaged},
      {"resource size past the end", [=](auto& b) { SetLe32(b, slots + 12, size); }, S::Damaged},
      {"offset + size wraps 32 bits", [=](auto& b) { SetLe32(b, slots + 8, 0xFFFFFFF0u); SetLe32(b, slots + 12, 0x20); },
       S::Damaged},
      {"empty resource behind the end", [=](auto& b) { SetLe32(b, slots, size + 1); SetLe32(b, slots + 4, 0); },
       S::Damaged},
  };
  ASSERT_LT(keys, slots);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto bytes = sample;
    c.Mutate(bytes);
    TReadResult result = Read(bytes);
    EXPECT_EQ(result.Status, c.Status) << result.Reason;
    EXPECT_FALSE(result.Reason.empty());
    EXPECT_TRUE(result.Pack.Entries.empty());
    EXPECT_TRUE(result.Pack.Description.empty());
  }
}

TEST_F(PackReaderTest, EveryTruncatedPrefixIsRefused) {
  for (bool dataFirst : {false, true}) {
    const auto whole = Sample().ExtraLanguage(1, "other").DataFirst(dataFirst).Bytes();
    for (std::size_t length = 0; length < whole.size(); ++length) {
      SCOPED_TRACE(std::to_string(length) + (dataFirst ? " bytes, data first" : " bytes"));
      TReadResult result = Read(std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
      EXPECT_EQ(result.Status, length < 8 ? TReadStatus::NotAHAKPack : TReadStatus::Damaged);
    }
    EXPECT_EQ(Read(whole).Status, TReadStatus::Ok);
  }
}

TEST_F(PackReaderTest, AFileThatCannotBeOpenedIsAnError) {
  EXPECT_THROW(ReadPack(dir_ / "missing.hak"), TFileError);
  EXPECT_THROW(ReadPack(dir_.Path()), TFileError);
  try {
    ReadPack(dir_ / "missing.hak");
  } catch (const TFileError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot open file \"" + (dir_ / "missing.hak").string() + "\": No such file or directory");
  }
}

}  // namespace
}  // namespace tarnwick
