// The family's other versions: E1.0 with its OID, digests and compressed buffers, V1.1 with long
// names, and the one writer writing each of them back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/Compression.h"
#include "format/PackReader.h"
#include "format/PackWriter.h"
#include "format/Sha1.h"
#include "format/Text.h"
#include "support/PackBuilder.h"

namespace tarnwick {
namespace {

using testing::GetLe32;
using testing::ReadAll;
using testing::SetLe32;
using testing::TPackBuilder;
using testing::TTempDir;

std::string Pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>("abcab\n"[i % 6] + static_cast<char>((i / 4096) % 3));
  return data;
}

class FamilyTest : public ::testing::Test {
 protected:
  std::filesystem::path Write(const TPackBuilder& builder, const std::string& name = "pack.hak") {
    return builder.WriteTo(dir_ / name);
  }
  TPackContents Read(const std::filesystem::path& path) {
    TPackRead result = ReadPack(path);
    EXPECT_TRUE(result.Ok()) << result.Reason();
    return std::move(result.Value);
  }
  // The resource's bytes as a reader of the pack gets them.
  std::string Bytes(const std::filesystem::path& path, const TPackEntry& entry) {
    TInputFile file(path);
    std::string out;
    const auto sink = [&](std::span<const unsigned char> bytes) { out.append(bytes.begin(), bytes.end()); };
    if (entry.Stored.InBuffer()) {
      DecompressBuffer(file, entry.OffsetToResource, entry.StoredSize(), entry.ResourceSize, sink);
    } else {
      out.resize(entry.ResourceSize);
      file.ReadAt(entry.OffsetToResource, std::span(reinterpret_cast<unsigned char*>(out.data()), out.size()));
    }
    return out;
  }
  // Writes `pack` (read from `path`) anew as `format`.
  std::vector<unsigned char> Rewrite(const std::filesystem::path& path, const TPackContents& pack,
                                     const TWriteFormat& format, const std::string& name) {
    std::vector<TOutputResource> resources;
    for (const TPackEntry& entry : pack.Entries)
      resources.push_back({entry.ResRef, entry.ResType, TSourcePath(path, pack.Stamp), entry.OffsetToResource,
                           entry.ResourceSize, entry.Stored});
    {
      TOutputFile out(dir_ / name, TOutputFile::TMode::Truncate);
      WritePack(out, format, pack.Description, resources);
    }
    return ReadAll(dir_ / name);
  }
  TTempDir dir_;
};

TEST_F(FamilyTest, E1PacksGiveTheirOidDigestsAndStoredForms) {
  const std::string zstdData = Pattern(70000), zlibData = Pattern(5000);
  const auto path = Write(TPackBuilder()
                              .Version(TPackVersion::E10)
                              .Oid("5f3a0c1e9b7d2a4c6e8f0a1b")
                              .Description("module")
                              .Add("plain", 10, "hello")
                              .AddStored("packed", 2017, zstdData, testing::ZstdBuffer(zstdData))
                              .AddStored("deflated", 2009, zlibData, testing::ZlibBuffer(zlibData)));
  const TPackContents pack = Read(path);
  EXPECT_EQ(pack.Format.Version, TPackVersion::E10);
  EXPECT_EQ(pack.Format.FileVersion, "E1.0");
  ASSERT_TRUE(pack.Oid);
  EXPECT_EQ(std::string(pack.Oid->begin(), pack.Oid->end()), "5f3a0c1e9b7d2a4c6e8f0a1b");
  EXPECT_EQ(pack.Description, "module");
  ASSERT_EQ(pack.Entries.size(), 3u);
  const std::vector<std::string> data = {"hello", zstdData, zlibData};
  const TCompression compressions[] = {TCompression::None, TCompression::Zstd, TCompression::Zlib};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const TPackEntry& entry = pack.Entries[i];
    EXPECT_EQ(entry.ResourceSize, data[i].size());
    EXPECT_EQ(entry.Stored.Compression, compressions[i]);
    EXPECT_EQ(entry.Stored.InBuffer(), i > 0);
    if (i > 0) {
      EXPECT_LT(entry.StoredSize(), entry.ResourceSize);
    }
    const TSha1Digest sum = Sha1Of(std::as_bytes(std::span(data[i].data(), data[i].size())));
    ASSERT_TRUE(entry.Stored.Sha1);
    EXPECT_TRUE(std::equal(sum.begin(), sum.end(), entry.Stored.Sha1->begin()));
    EXPECT_EQ(Bytes(path, entry), data[i]);
  }
}

TEST_F(FamilyTest, V11PacksHaveNamesOf32CharactersAndAnEncryptedOneIsRefused) {
  const std::string longName = "a_name_of_thirty_two_characters_";
  const auto path = Write(TPackBuilder().Version(TPackVersion::V11).Add(longName, 2017, "2DA").Add("short", 10, "t"));
  const TPackContents pack = Read(path);
  EXPECT_EQ(pack.Format.Version, TPackVersion::V11);
  ASSERT_EQ(pack.Entries.size(), 2u);
  EXPECT_EQ(NameFromResRef(pack.Entries[0].ResRef), longName);
  EXPECT_EQ(pack.Entries[0].ResType, 2017u);
  EXPECT_EQ(NameFromResRef(pack.Entries[1].ResRef), "short");
  EXPECT_EQ(Bytes(path, pack.Entries[0]), "2DA");

  auto bytes = ReadAll(path);
  testing::SetLe32(bytes, 44, 0x10);  // flags: encrypted
  testing::WriteAll(dir_ / "locked.hak", bytes);
  const TPackRead locked = ReadPack(dir_ / "locked.hak");
  EXPECT_TRUE(locked.RefusedAs(TRefusalKind::NotThisFormat));
  EXPECT_NE(locked.Reason().find("encrypted V1.1"), std::string::npos) << locked.Reason();
}

TEST_F(FamilyTest, AnE1HeaderCutBeforeItsOidIsRefused) {
  auto bytes = TPackBuilder().Version(TPackVersion::E10).ReservedSize(0).Bytes();
  bytes.resize(50);
  testing::WriteAll(dir_ / "cut.hak", bytes);
  EXPECT_TRUE(ReadPack(dir_ / "cut.hak").RefusedAs(TRefusalKind::Damaged));
}

// Buffers that disagree with what the pack declares, each refused before a byte past the declared
// size is handed on.
TEST_F(FamilyTest, BuffersThatDisagreeWithTheirSizesAreRefused) {
  const std::string data = Pattern(3000);
  const std::string zstd = testing::ZstdBuffer(data), zlib = testing::ZlibBuffer(data);
  auto with = [](std::string buffer, std::size_t at, std::string bytes) {
    buffer.replace(at, bytes.size(), bytes);
    return buffer;
  };
  const struct {
    const char* Case;
    std::string Stored;
    std::uint32_t Declared;
  } cases[] = {
      {"header names another size", zstd, 2999},
      {"no magic", with(zstd, 0, "XREZ"), 3000},
      {"header version 2", with(zstd, 4, std::string("\x02", 1)), 3000},
      {"unknown algorithm", with(zstd, 8, std::string("\x07", 1)), 3000},
      {"a zstd dictionary", with(zstd, 20, std::string("\x01", 1)), 3000},
      {"shorter than its header", zstd.substr(0, 12), 3000},
      {"zstd frame cut short", zstd.substr(0, zstd.size() - 5), 3000},
      {"zstd frame damaged", with(zstd, 30, "\xFF\xFF\xFF\xFF"), 3000},
      {"bytes after the zstd frame", zstd + "junk", 3000},
      {"zlib stream cut short", zlib.substr(0, zlib.size() - 4), 3000},
      {"bytes after the zlib stream", zlib + "junk", 3000},
      {"zlib gives more than declared",
       with(testing::ZlibBuffer(data + "x"), 12, with(std::string(4, '\0'), 0, "\xB8\x0B")), 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    testing::WriteAll(dir_ / "buffer", c.Stored);
    TInputFile file(dir_ / "buffer");
    std::uint64_t given = 0;
    EXPECT_THROW(DecompressBuffer(file, 0, static_cast<std::uint32_t>(c.Stored.size()), c.Declared,
                                  [&](std::span<const unsigned char> bytes) { given += bytes.size(); }),
                 TBadCompressedData);
    EXPECT_LE(given, c.Declared);
  }
}

// A zstd frame of run-length blocks that holds 10 GiB of zeros and does not record its size, in a
// buffer that declares 1 MiB: the decoder stops at the first byte past 1 MiB.
TEST_F(FamilyTest, ABufferThatClaims1MiBAndHolds10GiBGivesNothingPast1MiB) {
  constexpr std::uint32_t kMiB = 1024 * 1024, kBlock = 128 * 1024;
  constexpr std::uint64_t kBlocks = (std::uint64_t{10} << 30) / kBlock;
  std::string frame = testing::BufferHeader(2, kMiB);
  frame += std::string("\x28\xB5\x2F\xFD", 4);  // magic
  frame += '\x00';                              // no content size, no single segment
  frame += '\x38';                              // window 128 KiB
  for (std::uint64_t i = 0; i < kBlocks; ++i) {
    const std::uint32_t header = (i + 1 == kBlocks ? 1u : 0u) | (1u << 1) | (kBlock << 3);  // RLE
    frame += static_cast<char>(header & 0xFF);
    frame += static_cast<char>((header >> 8) & 0xFF);
    frame += static_cast<char>((header >> 16) & 0xFF);
    frame += '\0';
  }
  testing::WriteAll(dir_ / "bomb", frame);
  TInputFile file(dir_ / "bomb");
  std::uint64_t given = 0;
  EXPECT_THROW(DecompressBuffer(file, 0, static_cast<std::uint32_t>(frame.size()), kMiB,
                                [&](std::span<const unsigned char> bytes) { given += bytes.size(); }),
               TBadCompressedData);
  EXPECT_EQ(given, kMiB);  // decoded up to the declared size, and not a byte further
}

// Frames that do not record their content size, as a compressor writes them from a stream, asking
// for windows far larger than the resource: decoded with the declared size as the window's bound.
TEST_F(FamilyTest, AFrameWithoutItsSizeIsDecodedWithTheDeclaredSizeAsItsWindow) {
  const std::string text = "a frame that does not say how long it is";
  // Magic, the descriptor (no content size, no single segment), the window descriptor, a
  // dictionary id when the descriptor has one, then one raw block that is the last.
  auto frame = [&](char descriptor, char window, const std::string& dictionary) {
    std::string bytes = std::string("\x28\xB5\x2F\xFD", 4) + descriptor + window + dictionary;
    const std::uint32_t header = 1u | (static_cast<std::uint32_t>(text.size()) << 3);
    bytes += static_cast<char>(header & 0xFF);
    bytes += static_cast<char>((header >> 8) & 0xFF);
    bytes += static_cast<char>((header >> 16) & 0xFF);
    return testing::BufferHeader(2, static_cast<std::uint32_t>(text.size())) + bytes + text;
  };
  const struct {
    const char* Case;
    std::string Stored;
  } cases[] = {
      {"a window of 8 MiB", frame('\x00', '\x68', "")},
      {"a window of 2 GiB", frame('\x00', '\xA8', "")},
      {"a window of 1 KiB", frame('\x00', '\x00', "")},
      {"a one-byte dictionary id of none", frame('\x01', '\x68', std::string(1, '\0'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    testing::WriteAll(dir_ / "buffer", c.Stored);
    TInputFile file(dir_ / "buffer");
    std::string out;
    DecompressBuffer(file, 0, static_cast<std::uint32_t>(c.Stored.size()), static_cast<std::uint32_t>(text.size()),
                     [&](std::span<const unsigned char> bytes) { out.append(bytes.begin(), bytes.end()); });
    EXPECT_EQ(out, text);
  }
  // A frame that gives more than it was declared still stops at the declared size.
  const std::string longer = frame('\x00', '\x68', "");
  testing::WriteAll(dir_ / "buffer", longer);
  TInputFile file(dir_ / "buffer");
  std::uint64_t given = 0;
  EXPECT_THROW(DecompressBuffer(file, 0, static_cast<std::uint32_t>(longer.size()), 0,
                                [&](std::span<const unsigned char> bytes) { given += bytes.size(); }),
               TBadCompressedData);
  EXPECT_EQ(given, 0u);
}

// The one bounded read of contents: the declared size is held against the content's limit and the
// budget of what the file can honestly hold before anything is allocated or decoded.
TEST_F(FamilyTest, ReadResourceContentsRefusesPastItsLimitOrBudgetBeforeReading) {
  const std::string table = "2DA V2.0\n\nA\n0 x\n";
  const std::string bomb = testing::BufferHeader(2, 0xFFFFFFFFu) + "not decoded";
  const std::filesystem::path path = Write(TPackBuilder()
                                               .Version(TPackVersion::E10)
                                               .AddStored("table", 2017, table, testing::ZstdBuffer(table))
                                               .Add("plain", 10, "plain bytes")
                                               .AddStored("bomb", 2017, "x", bomb));
  std::vector<unsigned char> bytes = ReadAll(path);
  SetLe32(bytes, GetLe32(bytes, 28) + 16 * 2 + 12, 0xFFFFFFFFu);  // bomb's declared size
  testing::WriteAll(path, bytes);
  const TPackContents pack = Read(path);
  const TInputFile file(path);
  const TContentLimit limit{1000, "a test table"};
  auto text = [](const std::vector<unsigned char>& read) { return std::string(read.begin(), read.end()); };

  EXPECT_EQ(text(ReadResourceContents(file, pack.Entries[0], "table.2da", limit)), table);
  EXPECT_EQ(text(ReadResourceContents(file, pack.Entries[1], "plain.txt", limit)), "plain bytes");
  try {
    ReadResourceContents(file, pack.Entries[2], "bomb.2da", limit);
    ADD_FAILURE() << "read past the limit";
  } catch (const TResourceTooLarge& refused) {
    EXPECT_STREQ(refused.what(),
                 "\"bomb.2da\" declares 4294967295 bytes, more than the 1000 a test table is read up to");
  }
  // Within the limit, past what a small file can honestly give: refused, and nothing taken, so
  // that the smaller resources still fit.
  TReadBudget budget;
  try {
    ReadResourceContents(file, pack.Entries[2], "bomb.2da", {UINT64_MAX, "anything"}, &budget);
    ADD_FAILURE() << "read past the budget";
  } catch (const TResourceTooLarge& refused) {
    EXPECT_NE(std::string(refused.what()).find("\"bomb.2da\" (4294967295 bytes) is not read: the resources read of"),
              std::string::npos)
        << refused.what();
  }
  EXPECT_EQ(text(ReadResourceContents(file, pack.Entries[0], "table.2da", limit, &budget)), table);
  // Each file has 64 times its size, and all of them the shared bytes besides.
  EXPECT_TRUE(budget.Take(file, TReadBudget::kMultiple * file.Size() - table.size()));
  EXPECT_TRUE(budget.Take(file, TReadBudget::kShared));
  EXPECT_FALSE(budget.Take(file, 1));
}

// Every type and version, written from loose bytes and written back from what was read, gives the
// same bytes; the layout of E1.0 is checked field by field against the description of it.
TEST_F(FamilyTest, EveryTypeAndVersionIsWrittenBackByteExact) {
  testing::WriteAll(dir_ / "loose", Pattern(40000) + "tail");
  const struct {
    const char* FileType;
    TPackVersion Version;
    TCompression Compress;
  } cases[] = {
      {"HAK ", TPackVersion::V10, TCompression::None}, {"ERF ", TPackVersion::V10, TCompression::None},
      {"MOD ", TPackVersion::V10, TCompression::None}, {"SAV ", TPackVersion::V10, TCompression::None},
      {"NWM ", TPackVersion::V10, TCompression::None}, {"HAK ", TPackVersion::E10, TCompression::None},
      {"MOD ", TPackVersion::E10, TCompression::Zstd}, {"ERF ", TPackVersion::V11, TCompression::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.FileType) + VersionName(c.Version));
    TWriteFormat format{{c.FileType, VersionName(c.Version), c.Version}, std::nullopt, c.Compress};
    if (c.Version == TPackVersion::E10) {
      format.Oid.emplace();
      std::memcpy(format.Oid->data(), "0123456789abcdef01234567", 24);
    }
    TResRef longName = ResRefFromName(c.Version == TPackVersion::V11 ? "a_name_longer_than_sixteen" : "short");
    const std::vector<TOutputResource> loose = {{ResRefFromName("first"), 10, dir_ / "loose", 0, 40004, {}},
                                                {longName, 2017, dir_ / "loose", 100, 5, {}}};
    {
      TOutputFile out(dir_ / "first.pak", TOutputFile::TMode::Truncate);
      WritePack(out, format, "d\r\ne", loose);
    }
    const auto first = ReadAll(dir_ / "first.pak");
    const TPackContents pack = Read(dir_ / "first.pak");
    EXPECT_EQ(pack.Format, format.Format);
    EXPECT_EQ(Bytes(dir_ / "first.pak", pack.Entries.at(0)), Pattern(40000) + "tail");
    EXPECT_EQ(Bytes(dir_ / "first.pak", pack.Entries.at(1)), Pattern(40000).substr(100, 5));
    EXPECT_EQ(Rewrite(dir_ / "first.pak", pack, {pack.Format, pack.Oid, TCompression::None}, "second.pak"), first);

    EXPECT_EQ(std::string(first.begin(), first.begin() + 8), std::string(c.FileType) + VersionName(c.Version));
    EXPECT_EQ(GetLe32(first, 12), 8u + 3);  // LocalizedStringSize: the list's own
    if (c.Version != TPackVersion::E10) continue;
    // Header of 160 bytes, OID at 44; keys of 44 bytes ending in the SHA-1 of the uncompressed
    // bytes; resource entries of offset, stored size, compression type, uncompressed size.
    EXPECT_EQ(GetLe32(first, 20), 160u);
    EXPECT_EQ(std::string(first.begin() + 44, first.begin() + 68), "0123456789abcdef01234567");
    const std::uint32_t keys = GetLe32(first, 24), slots = GetLe32(first, 28);
    EXPECT_EQ(keys, 160u + 8 + 3);
    EXPECT_EQ(slots, keys + 2 * 44);
    EXPECT_EQ(GetLe32(first, keys + 44 + 16), 1u);  // ResID
    EXPECT_EQ(GetLe32(first, keys + 44 + 20), 2017u);
    const std::string data = Pattern(40000) + "tail";
    const TSha1Digest sum = Sha1Of(std::as_bytes(std::span(data.data(), data.size())));
    EXPECT_TRUE(std::equal(sum.begin(), sum.end(), first.begin() + keys + 24));
    const std::uint32_t at = GetLe32(first, slots), stored = GetLe32(first, slots + 4);
    EXPECT_EQ(at, slots + 2 * 16);
    EXPECT_EQ(GetLe32(first, slots + 12), 40004u);
    EXPECT_EQ(GetLe32(first, slots + 16), at + stored);
    if (c.Compress == TCompression::Zstd) {
      EXPECT_EQ(GetLe32(first, slots + 8), 1u);
      EXPECT_LT(stored, 40004u);
      EXPECT_EQ(std::string(first.begin() + at, first.begin() + at + 4), "XRES");
      const std::uint32_t header[] = {3, 2, 40004, 1, 0};
      for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(GetLe32(first, at + 4 + 4 * k), header[k]) << k;
      EXPECT_EQ(GetLe32(first, at + 24), 0xFD2FB528u);  // one zstd frame
    } else {
      EXPECT_EQ(GetLe32(first, slots + 8), 0u);
      EXPECT_EQ(stored, 40004u);
    }
  }
}

TEST_F(FamilyTest, BuffersAreCopiedAsStoredIntoE1AndDecompressedIntoTheOthers) {
  const std::string data = Pattern(20000);
  const auto path = Write(TPackBuilder()
                              .Version(TPackVersion::E10)
                              .AddStored("z", 10, data, testing::ZstdBuffer(data))
                              .AddStored("l", 10, data, testing::ZlibBuffer(data))
                              .Add("p", 10, "plain"));
  const TPackContents pack = Read(path);
  const auto original = ReadAll(path);

  // Into E1.0, also with --compress zstd: every stored byte and digest as it was.
  const auto e1 = Rewrite(path, pack, {pack.Format, pack.Oid, TCompression::Zstd}, "e1.hak");
  const TPackContents again = Read(dir_ / "e1.hak");
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(again.Entries[i].Stored.Sha1, pack.Entries[i].Stored.Sha1);
    EXPECT_EQ(again.Entries[i].Stored.Compression, pack.Entries[i].Stored.Compression);
    const auto from = original.begin() + pack.Entries[i].OffsetToResource;
    EXPECT_TRUE(std::equal(from, from + pack.Entries[i].StoredSize(), e1.begin() + again.Entries[i].OffsetToResource));
    EXPECT_EQ(again.Entries[i].StoredSize(), pack.Entries[i].StoredSize());
  }

  // Into V1.0: the uncompressed bytes.
  Rewrite(path, pack, {}, "v1.hak");
  const TPackContents v1 = Read(dir_ / "v1.hak");
  const std::vector<std::string> expected = {data, data, "plain"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(v1.Entries[i].Stored.InBuffer());
    EXPECT_EQ(Bytes(dir_ / "v1.hak", v1.Entries[i]), expected[i]);
  }
}

// Small resources are compressed side by side, large ones as a stream: both read back, in order.
TEST_F(FamilyTest, LargeAndSmallResourcesCompressedTogetherReadBackInOrder) {
  const std::string large = Pattern(5 << 20), small = Pattern(3000);
  testing::WriteAll(dir_ / "large", large);
  testing::WriteAll(dir_ / "small", small);
  std::vector<TOutputResource> loose;
  for (int i = 0; i < 6; ++i)
    loose.push_back({ResRefFromName("r" + std::to_string(i)),
                     10,
                     dir_ / (i == 3 ? "large" : "small"),
                     0,
                     static_cast<std::uint32_t>(i == 3 ? large.size() : small.size() - static_cast<std::size_t>(i)),
                     {}});
  {
    TOutputFile out(dir_ / "mixed.hak", TOutputFile::TMode::Truncate);
    WritePack(out, {{"HAK ", "E1.0", TPackVersion::E10}, std::nullopt, TCompression::Zstd}, "", loose);
  }
  const TPackContents pack = Read(dir_ / "mixed.hak");
  ASSERT_EQ(pack.Entries.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const std::string expected = i == 3 ? large : small.substr(0, small.size() - i);
    EXPECT_EQ(pack.Entries[i].Stored.Compression, TCompression::Zstd);
    EXPECT_EQ(Bytes(dir_ / "mixed.hak", pack.Entries[i]), expected);
    const TSha1Digest sum = Sha1Of(std::as_bytes(std::span(expected.data(), expected.size())));
    EXPECT_TRUE(std::equal(sum.begin(), sum.end(), pack.Entries[i].Stored.Sha1->begin()));
  }
}

TEST_F(FamilyTest, ANameLongerThanTheVersionHoldsIsRefusedBeforeAByteIsWritten) {
  testing::WriteAll(dir_ / "loose", std::string("x"));
  const std::vector<TOutputResource> resources = {
      {ResRefFromName("a_name_longer_than_sixteen"), 10, dir_ / "loose", 0, 1, {}}};
  TOutputFile out(dir_ / "out.hak", TOutputFile::TMode::Truncate);
  EXPECT_THROW(WritePack(out, "", resources), TFileError);
  EXPECT_EQ(out.Position(), 0u);
}

}  // namespace
}  // namespace tarnwick
