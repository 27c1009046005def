// The pack reader on packs of every shape: accepted layouts, other files, and damaged packs.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "format/PackReader.h"
#include "format/Text.h"
#include "platform/File.h"
#include "support/PackBuilder.h"

namespace tarnwick {
namespace {

using testing::GetLe32;
using testing::SetLe32;
using testing::TPackBuilder;
using testing::TTempDir;

// The outcomes of a read, as the tables below name them.
namespace outcome {
constexpr std::optional<TRefusalKind> Ok;
constexpr std::optional<TRefusalKind> NotAHAKPack = TRefusalKind::NotThisFormat;
constexpr std::optional<TRefusalKind> Damaged = TRefusalKind::Damaged;
}  // namespace outcome

class PackReaderTest : public ::testing::Test {
 protected:
  TPackRead Read(const std::vector<unsigned char>& bytes) {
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
      {"signature in small letters",
       [] { return Sample().Signature("hak ", "v1.0").Bytes(); },
       "first\nsecond",
       {"sword", "script"}},
      {"signature in mixed letters",
       [] { return Sample().Signature("hAk ", "V1.0").Bytes(); },
       "first\nsecond",
       {"sword", "script"}},
      {"no entries", [] { return TPackBuilder().Description("d").Bytes(); }, "d", {}},
      {"EntryCount negative, lists elsewhere",
       [] {
         auto bytes = Sample().Bytes();
         SetLe32(bytes, 16, 0x80000000u);
         SetLe32(bytes, 24, 0xFFFFFFF0u);  // never followed
         SetLe32(bytes, 28, 0xFFFFFFF0u);
         return bytes;
       },
       "first\nsecond",
       {}},
      {"EntryCount -1",
       [] {
         auto b = Sample().Bytes();
         SetLe32(b, 16, 0xFFFFFFFFu);
         return b;
       },
       "first\nsecond",
       {}},
      {"StringSize 0", [] { return TPackBuilder().Add("a", 10, "x").Bytes(); }, "", {"a"}},
      {"NUL inside the description",
       [] { return TPackBuilder().Description(std::string("ab\0cd\nef", 8)).Bytes(); },
       "ab",
       {}},
      {"stored CR LF", [] { return TPackBuilder().Description("a\r\nb\n").Bytes(); }, "a\r\nb\n", {}},
      {"several localized strings",
       [] {
         return TPackBuilder()
             .Description("one")
             .ExtraLanguage(1, "two")
             .ExtraLanguage(2, "three")
             .Add("r", 1, "b")
             .Bytes();
       },
       "one",
       {"r"}},
      {"16-character name",
       [] { return TPackBuilder().Add("abcdefghijklmnop", 10, "t").Bytes(); },
       "",
       {"abcdefghijklmnop"}},
      {"data before the lists", [] { return Sample().DataFirst().Bytes(); }, "first\nsecond", {"sword", "script"}},
      {"strings right behind the fields",
       [] { return Sample().ReservedSize(0).Bytes(); },
       "first\nsecond",
       {"sword", "script"}},
      {"empty resource at the very end", [] { return TPackBuilder().Add("e", 10, "").Bytes(); }, "", {"e"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPackRead result = Read(c.Bytes());
    ASSERT_TRUE(result.Ok()) << result.Reason();
    EXPECT_TRUE(result.Reason().empty());
    EXPECT_EQ(result.Value.StoredDescription, c.Stored);
    EXPECT_EQ(result.Value.Description, InsertCRs(c.Stored));
    EXPECT_EQ(Names(result.Value), c.Names);
  }
}

TEST_F(PackReaderTest, ReadsEveryFileTypeOfTheFamilyAndKeepsItAsStored) {
  for (const char* type : {"HAK ", "ERF ", "MOD ", "SAV ", "NWM ", "mod ", "Erf "}) {
    SCOPED_TRACE(type);
    TPackRead result = Read(Sample().Signature(type, "V1.0").Bytes());
    ASSERT_TRUE(result.Ok()) << result.Reason();
    EXPECT_EQ(result.Value.Format.FileType, type);
    EXPECT_EQ(result.Value.Format.FileVersion, "V1.0");
    EXPECT_EQ(result.Value.Format.Version, TPackVersion::V10);
    EXPECT_EQ(IsHAKV10(result.Value.Format), std::string_view(type) == "HAK ");
    EXPECT_EQ(Names(result.Value), (std::vector<std::string>{"sword", "script"}));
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
    TPackRead result = Read(bytes);
    ASSERT_TRUE(result.Ok()) << result.Reason();
    const auto& entries = result.Value.Entries;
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
  std::optional<TRefusalKind> Status;
};

void SetText(std::vector<unsigned char>& bytes, std::size_t at, std::string_view text) {
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// The lists are read in pieces: entries on both sides of a piece's end, and the last, are each read
// from their own place in both lists.
TEST_F(PackReaderTest, ListsLongerThanAPieceAreReadWhole) {
  TPackBuilder builder;
  constexpr int kCount = 70000;
  for (int i = 0; i < kCount; ++i)
    builder.Add("r" + std::to_string(i), static_cast<std::uint32_t>(i % 4000),
                std::string(std::size_t(i % 7 + 1), 'x'));
  const TPackRead read = Read(builder.Bytes());
  ASSERT_TRUE(read.Ok()) << read.Reason();
  ASSERT_EQ(read.Value.Entries.size(), std::size_t{kCount});
  for (int i : {0, 65535, 65536, 65537, kCount - 1}) {
    const TPackEntry& entry = read.Value.Entries[static_cast<std::size_t>(i)];
    EXPECT_EQ(NameFromResRef(entry.ResRef), "r" + std::to_string(i));
    EXPECT_EQ(entry.ResType, static_cast<std::uint32_t>(i % 4000));
    EXPECT_EQ(entry.ResourceSize, static_cast<std::uint32_t>(i % 7 + 1));
  }
}

TEST_F(PackReaderTest, RefusesOtherFilesAndPacksThatDoNotFit) {
  const auto sample = Sample().Bytes();
  const std::uint32_t keys = GetLe32(sample, 24), slots = GetLe32(sample, 28);
  const std::uint32_t size = static_cast<std::uint32_t>(sample.size());
  namespace S = outcome;
  const std::vector<TRefusedCase> cases = {
      {"a zip archive's signature", [](auto& b) { SetText(b, 0, "PK\x03\x04\x14\x00\x00\x00"); }, S::NotAHAKPack},
      {"a RIFF file's signature", [](auto& b) { SetText(b, 0, "RIFFV1.0"); }, S::NotAHAKPack},
      {"other type, right version", [](auto& b) { SetText(b, 0, "PAK V1.0"); }, S::NotAHAKPack},
      {"a family type without its blank", [](auto& b) { SetText(b, 0, "MODSV1.0"); }, S::NotAHAKPack},
      {"a KEY file's signature", [](auto& b) { SetText(b, 0, "KEY V1  "); }, S::NotAHAKPack},
      {"other version", [](auto& b) { SetText(b, 4, "V2.0"); }, S::NotAHAKPack},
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
      {"EntryCount one too many",
       [](auto& b) {
         SetLe32(b, 16, 3);
         b.resize(b.size() + 8);
       },
       S::Damaged},
      {"resource offset past the end", [=](auto& b) { SetLe32(b, slots, size + 1); }, S::Damaged},
      {"resource size past the end", [=](auto& b) { SetLe32(b, slots + 12, size); }, S::Damaged},
      {"offset + size wraps 32 bits",
       [=](auto& b) {
         SetLe32(b, slots + 8, 0xFFFFFFF0u);
         SetLe32(b, slots + 12, 0x20);
       },
       S::Damaged},
      {"empty resource behind the end",
       [=](auto& b) {
         SetLe32(b, slots, size + 1);
         SetLe32(b, slots + 4, 0);
       },
       S::Damaged},
  };
  ASSERT_LT(keys, slots);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto bytes = sample;
    c.Mutate(bytes);
    TPackRead result = Read(bytes);
    EXPECT_EQ(result.Kind(), c.Status) << result.Reason();
    EXPECT_FALSE(result.Reason().empty());
    EXPECT_TRUE(result.Value.Entries.empty());
    EXPECT_TRUE(result.Value.Description.empty());
  }
}

TEST_F(PackReaderTest, EveryTruncatedPrefixIsRefused) {
  for (bool dataFirst : {false, true}) {
    const auto whole = Sample().ExtraLanguage(1, "other").DataFirst(dataFirst).Bytes();
    for (std::size_t length = 0; length < whole.size(); ++length) {
      SCOPED_TRACE(std::to_string(length) + (dataFirst ? " bytes, data first" : " bytes"));
      TPackRead result =
          Read(std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
      EXPECT_EQ(result.Kind(), length < 8 ? TRefusalKind::NotThisFormat : TRefusalKind::Damaged);
    }
    EXPECT_TRUE(Read(whole).Ok());
  }
}

// Three resources whose bytes tell them apart; the layouts below only move the blocks around.
TPackBuilder Three() {
  return TPackBuilder().Add("sword", 2002, "MODEL").Add("script", 2009, "void main(){}").Add("tex", 3, "TGA-bytes");
}

struct TLayoutCase {
  const char* Name;
  std::function<std::vector<unsigned char>()> Bytes;
  std::string Stored;
};

TEST_F(PackReaderTest, ReadsTheLayoutsOtherWritersProduce) {
  using B = TPackBuilder::TBlock;
  const std::vector<TLayoutCase> cases = {
      {"LanguageCount 0, string offset at the key list", [] { return Three().NoStrings().Bytes(); }, ""},
      {"LanguageCount 0, data first", [] { return Three().NoStrings().DataFirst().Bytes(); }, ""},
      {"LanguageCount 0, string offset past the end",
       [] {
         auto b = Three().NoStrings().Bytes();
         SetLe32(b, 20, 0xFFFFFFFFu);
         return b;
       },
       ""},
      {"LanguageCount 0 over a stored string",
       [] {
         auto b = Three().Description("not read").Bytes();
         SetLe32(b, 8, 0);
         return b;
       },
       ""},
      {"data right after a 160-byte header, strings behind it",
       [] {
         return Three().Description("d").Order({B::Data, B::Strings, B::KeyList, B::ResourceList}).Bytes();
       },
       "d"},
      {"strings behind the data",
       [] {
         return Three().Description("last").Order({B::KeyList, B::ResourceList, B::Data, B::Strings}).Bytes();
       },
       "last"},
      {"resource list before the key list",
       [] {
         return Three().Description("d").Order({B::Strings, B::ResourceList, B::KeyList, B::Data}).Bytes();
       },
       "d"},
      {"resource list first, key list last",
       [] {
         return Three().Description("d").Order({B::ResourceList, B::Data, B::Strings, B::KeyList}).Bytes();
       },
       "d"},
      {"build year and day", [] { return Three().Description("d").BuildDate(125, 300).Bytes(); }, "d"},
      {"description string reference", [] { return Three().Description("d").DescriptionStrRef(0xFFFFFFFFu).Bytes(); },
       "d"},
      {"several strings, true LocalizedStringSize",
       [] { return Three().Description("one").ExtraLanguage(2, "deux").ExtraLanguage(4, "drei").Bytes(); }, "one"},
      {"LanguageCount beyond the strings there are",
       [] {
         auto b = Three().Description("one").Bytes();
         SetLe32(b, 8, 0x7FFFFFFFu);
         return b;
       },
       "one"},
      {"ResType in 16 bits and two zero bytes", [] { return Three().ShortResType().Bytes(); }, ""},
      {"the written layout: 159-byte header, LocalizedStringSize 0",
       [] {
         auto b = Three().Description("w").ReservedSize(127).Bytes();
         SetLe32(b, 12, 0);
         return b;
       },
       "w"},
  };
  const std::vector<std::string> names = {"sword", "script", "tex"};
  const std::vector<std::uint32_t> types = {2002, 2009, 3};
  const std::vector<std::string> data = {"MODEL", "void main(){}", "TGA-bytes"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto bytes = c.Bytes();
    TPackRead result = Read(bytes);
    ASSERT_TRUE(result.Ok()) << result.Reason();
    EXPECT_EQ(result.Value.StoredDescription, c.Stored);
    EXPECT_EQ(result.Value.Description, c.Stored);
    ASSERT_EQ(Names(result.Value), names);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const TPackEntry& entry = result.Value.Entries[i];
      EXPECT_EQ(entry.ResType, types[i]);
      ASSERT_EQ(entry.ResourceSize, data[i].size());
      EXPECT_EQ(std::string(bytes.begin() + entry.OffsetToResource,
                            bytes.begin() + entry.OffsetToResource + entry.ResourceSize),
                data[i]);
    }
  }
}

TEST_F(PackReaderTest, APackWithoutStringsIsStillReadOnlyWhenItFits) {
  for (bool dataFirst : {false, true}) {
    const auto whole = Three().NoStrings().DataFirst(dataFirst).Bytes();
    ASSERT_EQ(GetLe32(whole, 20), GetLe32(whole, 24));
    for (std::size_t length = 0; length < whole.size(); ++length) {
      SCOPED_TRACE(std::to_string(length) + (dataFirst ? " bytes, data first" : " bytes"));
      TPackRead result =
          Read(std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
      EXPECT_EQ(result.Kind(), length < 8 ? TRefusalKind::NotThisFormat : TRefusalKind::Damaged);
    }
  }
  // With no entries either, the key list may begin at the very end.
  TPackRead empty = Read(TPackBuilder().NoStrings().Bytes());
  ASSERT_TRUE(empty.Ok()) << empty.Reason();
  EXPECT_TRUE(empty.Value.Entries.empty());
  EXPECT_EQ(empty.Value.Description, "");
}

// The block readers behind ReadPack, as a report on a pack's layout uses them.
class BlockReaderTest : public PackReaderTest {
 protected:
  TInputFile& Open(const std::vector<unsigned char>& bytes) {
    file_.reset();  // the file open for reading is not written over (Windows refuses that)
    testing::WriteAll(dir_ / "pack.hak", bytes);
    file_ = std::make_unique<TInputFile>(dir_ / "pack.hak");
    return *file_;
  }
  // The refusal of the first block reader that refuses, as ReadPack calls them.
  std::optional<TRefusal> RefusalOf(const std::vector<unsigned char>& bytes) {
    TInputFile& file = Open(bytes);
    std::optional<TRefusal> refusal = [&] {
      const TRead<THeader> header = ReadHeader(file);
      if (header.Refused()) return header.Refusal;
      const TRead<std::string> description = ReadDescription(file, header.Value);
      if (description.Refused()) return description.Refusal;
      return ReadEntries(file, header.Value).Refusal;
    }();
    file_.reset();  // closed, so that Read may write the file again
    return refusal;
  }
  // The header of a file it does not refuse.
  THeader HeaderOf(const TInputFile& file) {
    TRead<THeader> header = ReadHeader(file);
    EXPECT_FALSE(header.Refused()) << header.Refusal->Reason;
    return std::move(header.Value);
  }
  TLocalizedStrings StringsOf(const std::vector<unsigned char>& bytes) {
    TInputFile& file = Open(bytes);
    return ReadLocalizedStrings(file, HeaderOf(file));
  }
  std::unique_ptr<TInputFile> file_;
};

TEST_F(BlockReaderTest, ReadHeaderGivesEveryFieldAsStored) {
  auto bytes =
      Sample().Signature("hak ", "v1.0").ExtraLanguage(7, "zwei").BuildDate(125, 300).DescriptionStrRef(77).Bytes();
  bytes[100] = 0x5A;
  const THeader header = HeaderOf(Open(bytes));
  EXPECT_EQ(header.FileType, "hak ");
  EXPECT_EQ(header.FileVersion, "v1.0");
  EXPECT_EQ(header.LanguageCount, 2u);
  EXPECT_EQ(header.LocalizedStringSize, 8u + 12 + 8 + 4);
  EXPECT_EQ(header.EntryCount, 2u);
  EXPECT_EQ(header.OffsetToLocalizedString, kPublishedHeaderSize);
  EXPECT_EQ(header.OffsetToKeyList, kPublishedHeaderSize + header.LocalizedStringSize);
  EXPECT_EQ(header.OffsetToResourceList, header.OffsetToKeyList + 2 * kKeyEntrySize);
  EXPECT_EQ(header.BuildYear, 125u);
  EXPECT_EQ(header.BuildDay, 300u);
  EXPECT_EQ(header.DescriptionStrRef, 77u);
  std::vector<unsigned char> reserved(kPublishedHeaderSize - kPublishedFieldsSize, 0);
  reserved[100 - kPublishedFieldsSize] = 0x5A;
  EXPECT_EQ(header.Reserved, reserved);
  EXPECT_EQ(header.Extent, kPublishedHeaderSize);
  EXPECT_EQ(header.FileSize, bytes.size());

  struct TCase {
    const char* Name;
    std::vector<unsigned char> Bytes;
    std::size_t Reserved;
    std::uint64_t Extent;
    bool BuildDay;
  };
  auto noEntries = TPackBuilder().NoStrings().Bytes();
  noEntries.resize(100, 0);  // the lists it does not have lie elsewhere; the bytes up to the end count
  const std::vector<TCase> cases = {
      {"the written layout", Sample().ReservedSize(127).Bytes(), 115, 159, true},
      {"strings right behind the eight fields", Sample().ReservedSize(0).Bytes(), 0, 32, true},
      {"key list first at 50",
       Sample()
           .ReservedSize(18)
           .Order({TPackBuilder::TBlock::KeyList, TPackBuilder::TBlock::Strings, TPackBuilder::TBlock::ResourceList,
                   TPackBuilder::TBlock::Data})
           .Bytes(),
       6, 50, true},
      {"no strings and no entries, file of 100 bytes", noEntries, 56, 100, true},
      {"file of 39 bytes", std::vector<unsigned char>(bytes.begin(), bytes.begin() + 39), 0, 39, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const THeader cut = HeaderOf(Open(c.Bytes));
    EXPECT_EQ(cut.Reserved.size(), c.Reserved);
    EXPECT_EQ(cut.Extent, c.Extent);
    EXPECT_EQ(cut.BuildYear.has_value(), c.Bytes.size() >= 36);
    EXPECT_EQ(cut.BuildDay.has_value(), c.BuildDay);
  }
}

TEST_F(BlockReaderTest, ReadLocalizedStringsGivesEveryStringThatLiesInsideTheFile) {
  using B = TPackBuilder::TBlock;
  // The strings last, so that the list can be cut and overcounted.
  auto bytes = Sample()
                   .Description(std::string("one\0x", 5))
                   .ExtraLanguage(2, "deux")
                   .ExtraLanguage(4, "")
                   .Order({B::KeyList, B::ResourceList, B::Data, B::Strings})
                   .Bytes();
  const std::uint32_t at = GetLe32(bytes, 20);
  TLocalizedStrings all = StringsOf(bytes);
  EXPECT_FALSE(all.Refusal);
  ASSERT_EQ(all.Value.size(), 3u);
  EXPECT_EQ(all.Value[0].Offset, at);
  EXPECT_EQ(all.Value[0].LanguageID, 0u);
  EXPECT_EQ(all.Value[0].StringSize, 5u);
  EXPECT_EQ(all.Value[0].Text, std::string("one\0x", 5)) << "the text as stored, NUL included";
  EXPECT_EQ(all.Value[1].Offset, at + 13);
  EXPECT_EQ(all.Value[1].LanguageID, 2u);
  EXPECT_EQ(all.Value[1].Text, "deux");
  EXPECT_EQ(all.Value[2].LanguageID, 4u);
  EXPECT_EQ(all.Value[2].Text, "");
  EXPECT_EQ(ReadDescription(*file_, HeaderOf(*file_)).Value, "one");

  struct TCase {
    const char* Name;
    std::function<void(std::vector<unsigned char>&)> Mutate;
    std::size_t Read;
    std::string Field;
    std::uint64_t Offset, Size;
  };
  const std::uint64_t end = bytes.size();
  const std::vector<TCase> cases = {
      {"LanguageCount beyond the list", [](auto& b) { SetLe32(b, 8, 0x7FFFFFFFu); }, 3, "LanguageCount", end, 8},
      {"last entry's fields cut", [](auto& b) { b.pop_back(); }, 2, "LanguageCount", end - 8, 8},
      {"second text runs past the end", [=](auto& b) { SetLe32(b, at + 17, 1000); }, 1, "StringSize", at + 21, 1000},
      {"first entry past the end", [=](auto& b) { SetLe32(b, 20, static_cast<std::uint32_t>(end)); }, 0,
       "OffsetToLocalizedString", end, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto mutated = bytes;
    c.Mutate(mutated);
    TLocalizedStrings list = StringsOf(mutated);
    EXPECT_EQ(list.Value.size(), c.Read);
    ASSERT_TRUE(list.Refusal);
    EXPECT_EQ(list.Refusal->Block, kBlockLocalizedStrings);
    EXPECT_EQ(list.Refusal->Index, c.Read);
    EXPECT_EQ(list.Refusal->Field, c.Field);
    EXPECT_EQ(list.Refusal->Offset, c.Offset);
    EXPECT_EQ(list.Refusal->Size, c.Size);
    EXPECT_EQ(list.Refusal->FileSize, mutated.size());
  }

  SetLe32(bytes, 8, 0);
  SetLe32(bytes, 20, 0xFFFFFFFFu);
  TLocalizedStrings none = StringsOf(bytes);
  EXPECT_TRUE(none.Value.empty());
  EXPECT_FALSE(none.Refusal);
}

struct TRefusalCase {
  const char* Name;
  std::function<void(std::vector<unsigned char>&)> Mutate;
  std::optional<TRefusalKind> Status;
  std::string Block;
  std::uint32_t Index;
  std::string Field;
  std::uint64_t Offset, Size;
};

TEST_F(BlockReaderTest, ARefusalNamesTheBlockTheFieldAndTheFigures) {
  const auto sample = Sample().Bytes();
  const std::uint32_t strings = GetLe32(sample, 20), keys = GetLe32(sample, 24), slots = GetLe32(sample, 28);
  const std::uint32_t size = static_cast<std::uint32_t>(sample.size());
  const std::uint32_t data1 = GetLe32(sample, slots + 8);
  namespace S = outcome;
  const std::vector<TRefusalCase> cases = {
      {"other type", [](auto& b) { SetText(b, 0, "PAK "); }, S::NotAHAKPack, kBlockHeader, 0, "FileType", 0, 4},
      {"three bytes", [](auto& b) { b.resize(3); }, S::NotAHAKPack, kBlockHeader, 0, "FileType", 0, 4},
      {"other version", [](auto& b) { SetText(b, 4, "V2.0"); }, S::NotAHAKPack, kBlockHeader, 0, "FileVersion", 4, 4},
      {"cut inside OffsetToResourceList", [](auto& b) { b.resize(30); }, S::Damaged, kBlockHeader, 0,
       "OffsetToResourceList", 0, 32},
      {"cut behind the signature", [](auto& b) { b.resize(8); }, S::Damaged, kBlockHeader, 0, "LanguageCount", 0, 32},
      {"description past the end", [=](auto& b) { SetLe32(b, 20, size - 4); }, S::Damaged, kBlockLocalizedStrings, 0,
       "OffsetToLocalizedString", size - 4, 8},
      {"description text too long", [=](auto& b) { SetLe32(b, strings + 4, size); }, S::Damaged, kBlockLocalizedStrings, 0,
       "StringSize", strings + 8, size},
      {"key list too long", [](auto& b) { SetLe32(b, 16, 0x7FFFFFFFu); }, S::Damaged, kBlockKeyList, 0, "EntryCount", keys,
       0x7FFFFFFFull * 24},
      {"key list past the end", [=](auto& b) { SetLe32(b, 24, size); }, S::Damaged, kBlockKeyList, 0, "OffsetToKeyList",
       size, 48},
      {"resource list past the end", [](auto& b) { SetLe32(b, 28, 0xFFFFFFF8u); }, S::Damaged, kBlockResourceList, 0,
       "OffsetToResourceList", 0xFFFFFFF8u, 16},
      {"resource list runs out", [=](auto& b) { SetLe32(b, 28, size - 8); }, S::Damaged, kBlockResourceList, 0,
       "EntryCount", size - 8, 16},
      {"resource 1 too long", [=](auto& b) { SetLe32(b, slots + 12, size); }, S::Damaged, kBlockResource, 1,
       "ResourceSize", data1, size},
      {"resource 0 past the end", [=](auto& b) { SetLe32(b, slots, size + 1); }, S::Damaged, kBlockResource, 0,
       "OffsetToResource", size + 1, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto bytes = sample;
    c.Mutate(bytes);
    const std::optional<TRefusal> refusal = RefusalOf(bytes);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->Kind, c.Status);
    EXPECT_EQ(refusal->Block, c.Block);
    EXPECT_EQ(refusal->Index, c.Index);
    EXPECT_EQ(refusal->Field, c.Field);
    EXPECT_EQ(refusal->Offset, c.Offset);
    EXPECT_EQ(refusal->Size, c.Size);
    EXPECT_EQ(refusal->FileSize, bytes.size());
    const TPackRead read = Read(bytes);
    EXPECT_EQ(read.Kind(), c.Status);
    EXPECT_EQ(read.Reason(), refusal->Reason) << "ReadPack gives the block reader's text";
  }
  // The texts name the field and its figure.
  auto bytes = sample;
  SetLe32(bytes, strings + 4, 1919907699u);
  EXPECT_EQ(Read(bytes).Reason(), "the description (StringSize 1919907699) runs past the end of the file");
  EXPECT_FALSE(RefusalOf(sample));
}

TEST_F(BlockReaderTest, ReadEntryListsGivesEveryEntryAndResourceRefusalTestsEachLikeReadEntries) {
  auto bytes = Sample().Add("third", 10, "abc").Bytes();
  const std::uint32_t slots = GetLe32(bytes, 28);
  const auto size = static_cast<std::uint32_t>(bytes.size());
  SetLe32(bytes, slots + 4, size);       // resource 0 too long
  SetLe32(bytes, slots + 16, size + 1);  // resource 2 past the end
  TInputFile& file = Open(bytes);
  const THeader header = HeaderOf(file);
  const TRead<std::vector<TPackEntry>> lists = ReadEntryLists(file, header);
  ASSERT_FALSE(lists.Refused());
  const std::vector<TPackEntry>& entries = lists.Value;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(NameFromResRef(entries[2].ResRef), "third");
  EXPECT_EQ(entries[2].OffsetToResource, size + 1);

  std::vector<std::uint32_t> refused;
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    std::optional<TRefusal> refusal = ResourceRefusal(entries[i], i, file.Size());
    if (!refusal) continue;
    refused.push_back(i);
    EXPECT_EQ(refusal->Block, kBlockResource);
    EXPECT_EQ(refusal->Index, i);
  }
  EXPECT_EQ(refused, (std::vector<std::uint32_t>{0, 2}));
  const TRead<std::vector<TPackEntry>> first = ReadEntries(file, header);
  ASSERT_TRUE(first.Refused()) << "ReadEntries took a resource that does not fit";
  EXPECT_EQ(first.Refusal->Reason, ResourceRefusal(entries[0], 0, file.Size())->Reason);
  EXPECT_TRUE(first.Value.empty()) << "no entry of a refused list is handed out";

  SetLe32(bytes, 24, size);
  TInputFile& cut = Open(bytes);
  const TRead<std::vector<TPackEntry>> cutLists = ReadEntryLists(cut, HeaderOf(cut));
  EXPECT_TRUE(cutLists.Refused()) << "the lists themselves are still refused";
  EXPECT_TRUE(cutLists.Value.empty());
}

TEST_F(PackReaderTest, AFileThatCannotBeOpenedIsAnError) {
  EXPECT_THROW(ReadPack(dir_ / "missing.hak"), TFileError);
  EXPECT_THROW(ReadPack(dir_.Path()), TFileError);
  try {
    static_cast<void>(ReadPack(dir_ / "missing.hak"));
  } catch (const TFileError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot open file \"" + (dir_ / "missing.hak").string() + "\": No such file or directory");
  }
}

}  // namespace
}  // namespace tarnwick
