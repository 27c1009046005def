// The key and BIF readers: a key with its BIFs read as one pack, and files that lie about their tables.
#include <gtest/gtest.h>

#include <functional>

#include "format/KeyBif.h"
#include "format/Text.h"
#include "support/KeyBifBuilder.h"
#include "support/PackBuilder.h"

namespace tarnwick {
namespace {

using testing::GetLe32;
using testing::SetLe32;
using testing::TBuiltBif;
using testing::TTempDir;

std::vector<TBuiltBif> Bifs() {
  return {{"data\\Base_2da.bif", {{"appearance", 2017, "2DA V2.0\n"}, {"classes", 2017, "2DA"}}},
          {"data\\models.bif", {{"c_aribeth", 2002, "model bytes"}, {"door01", 2009, "void main(){}"}}}};
}

std::string BytesOf(const std::filesystem::path& path, const TPackEntry& entry) {
  std::vector<unsigned char> bytes(entry.ResourceSize);
  TInputFile(path).ReadAt(entry.OffsetToResource, bytes);
  return {bytes.begin(), bytes.end()};
}

TEST(KeyBif, AKeyAndItsBifsReadAsOnePack) {
  TTempDir game;
  testing::WriteKeyAndBifs(game / "data/base.key", game.Path(), Bifs());
  // The stored names' letter case need not be the folder's.
  std::filesystem::rename(game / "data/Base_2da.bif", game / "data/BASE_2DA.BIF");

  const TKeyPack pack = ReadKeyPack(game / "data/base.key", game.Path()).Value;
  ASSERT_EQ(pack.Contents.Entries.size(), 4u);
  ASSERT_EQ(pack.BifPaths.size(), 2u);
#ifdef _WIN32
  // Names ignore letter case there: the stored name opens the file as it is.
  EXPECT_TRUE(std::filesystem::equivalent(pack.BifPaths[0], game / "data/BASE_2DA.BIF"));
#else
  EXPECT_EQ(pack.BifPaths[0], game / "data/BASE_2DA.BIF");
#endif
  const std::vector<std::tuple<std::string, std::uint32_t, std::string, std::uint32_t>> expected = {
      {"appearance", 2017, "2DA V2.0\n", 0},
      {"classes", 2017, "2DA", 0},
      {"c_aribeth", 2002, "model bytes", 1},
      {"door01", 2009, "void main(){}", 1}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& [name, type, data, bif] = expected[i];
    const TPackEntry& entry = pack.Contents.Entries[i];
    EXPECT_EQ(NameFromResRef(entry.ResRef), name);
    EXPECT_EQ(entry.ResType, type);
    EXPECT_EQ(pack.BifOf[i], bif);
    EXPECT_EQ(BytesOf(pack.BifPaths[bif], entry), data);
  }
  EXPECT_EQ(pack.BifStamps[1], TInputFile(game / "data/models.bif").Stamp());

  // A key whose folder is not the game's finds its BIFs beside it as well.
  TTempDir elsewhere;
  testing::WriteKeyAndBifs(elsewhere / "k.key", elsewhere.Path(), {{"b.bif", {{"x", 10, "text"}}}});
  EXPECT_EQ(ReadKeyPack(elsewhere / "k.key", game.Path()).Value.Contents.Entries.size(), 1u);
}

TEST(KeyBif, ABifThatCannotBeFoundIsAFileError) {
  TTempDir game;
  testing::WriteKeyAndBifs(game / "data/base.key", game.Path(), Bifs());
  std::filesystem::remove(game / "data/models.bif");
  EXPECT_THROW(ReadKeyPack(game / "data/base.key", game.Path()), TFileError);

  // Names that would leave the game folder are not followed.
  TTempDir outside;
  testing::WriteKeyAndBifs(outside / "game/k.key", outside / "game", {{"..\\secret.bif", {{"x", 10, "t"}}}});
  ASSERT_TRUE(std::filesystem::exists(outside / "secret.bif"));
  EXPECT_THROW(ReadKeyPack(outside / "game/k.key", outside / "game"), TFileError);
  // Nor is the folder above a key outside a data folder: it is no part of the game.
  testing::WriteKeyAndBifs(outside / "game/k2.key", outside.Path(), {{"other\\x.bif", {{"x", 10, "t"}}}});
  ASSERT_TRUE(std::filesystem::exists(outside / "other/x.bif"));
  EXPECT_THROW(ReadKeyPack(outside / "game/k2.key", outside / "game"), TFileError);
}

struct TRefusedCase {
  const char* Name;
  bool InBif;  // the mutation is of the first BIF, else of the key
  std::function<void(std::vector<unsigned char>&)> Mutate;
  TRefusalKind Kind;
  std::string Reason;
};

TEST(KeyBif, RefusesKeysAndBifsThatDoNotHoldTogether) {
  const std::vector<TRefusedCase> cases = {
      {"key signature", false, [](auto& b) { b[0] = 'X'; }, TRefusalKind::NotThisFormat, "not a key file"},
      {"key version", false, [](auto& b) { b[5] = '2'; }, TRefusalKind::NotThisFormat,
       "version \"V2  \" of the key format is not read: only \"V1  \" is"},
      {"key header cut", false, [](auto& b) { b.resize(40); }, TRefusalKind::Damaged, "cut short"},
      {"BIFCount past the end", false, [](auto& b) { SetLe32(b, 8, 0x7FFFFFFF); }, TRefusalKind::Damaged, "file table"},
      {"KeyCount past the end", false, [](auto& b) { SetLe32(b, 12, 0xFFFFFFFF); }, TRefusalKind::Damaged, "key table"},
      {"file table offset past the end", false, [](auto& b) { SetLe32(b, 16, 1u << 30); }, TRefusalKind::Damaged,
       "file table"},
      {"name past the end", false, [](auto& b) { SetLe32(b, 64 + 4, 1u << 20); }, TRefusalKind::Damaged,
       "name of BIF 0"},
      {"entry names a BIF past the table", false, [](auto& b) { SetLe32(b, GetLe32(b, 20) + 18, 7u << 20); },
       TRefusalKind::Damaged, "names BIF 7"},
      {"entry names a resource past the BIF's table", false, [](auto& b) { SetLe32(b, GetLe32(b, 20) + 18, 5); },
       TRefusalKind::Damaged, "names resource 5"},
      {"BIF signature", true, [](auto& b) { b[0] = 'K'; }, TRefusalKind::NotThisFormat, "not a BIF file"},
      {"BIF version", true, [](auto& b) { std::copy_n("E1  ", 4, b.begin() + 4); }, TRefusalKind::NotThisFormat,
       "version \"E1  \" of the BIF format is not read"},
      {"BIF count past the end", true, [](auto& b) { SetLe32(b, 8, 0x10000000); }, TRefusalKind::Damaged,
       "variable resource table"},
      {"BIF resource past the end", true, [](auto& b) { SetLe32(b, 20 + 8, 1u << 30); }, TRefusalKind::Damaged,
       "resource 0"},
  };
  for (const TRefusedCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir game;
    const std::vector<TBuiltBif> bifs = Bifs();
    testing::WriteKeyAndBifs(game / "data/base.key", game.Path(), bifs);
    const std::filesystem::path mutated = c.InBif ? game / "data/Base_2da.bif" : game / "data/base.key";
    std::vector<unsigned char> bytes = testing::ReadAll(mutated);
    c.Mutate(bytes);
    testing::WriteAll(mutated, bytes);
    const TRead<TKeyPack> read = ReadKeyPack(game / "data/base.key", game.Path());
    ASSERT_TRUE(read.Refused());
    EXPECT_EQ(read.Refusal->Kind, c.Kind);
    EXPECT_NE(read.Reason().find(c.Reason), std::string::npos) << read.Reason();
  }
}

// A BIF whose variable table of 2 GiB lies in a hole of a sparse file, but for the piece that holds
// the one resource with bytes: the key's entries are read from the pieces they lie in, the hole
// taken as zeroed entries, and the table is never held whole.
TEST(KeyBif, ABifTableInAHoleIsReadInPieces) {
  TTempDir game;
  const std::vector<TBuiltBif> bifs = {{"data\\sparse.bif", {{"zeroed", 2017, ""}, {"last", 2017, "LAST"}}}};
  testing::WriteKeyAndBifs(game / "data/base.key", game.Path(), bifs);
  constexpr std::uint32_t kCount = 1u << 27, kLast = kResIdIndexMask;
  const std::uint64_t dataAt = kBifHeaderSize + std::uint64_t{kCount} * kBifVariableEntrySize;
  {
    std::vector<unsigned char> header(kBifHeaderSize);
    std::copy_n("BIFFV1  ", 8, header.begin());
    SetLe32(header, 8, kCount);
    SetLe32(header, 16, kBifHeaderSize);
    std::vector<unsigned char> last(kBifVariableEntrySize);
    SetLe32(last, 0, kLast);
    SetLe32(last, 4, static_cast<std::uint32_t>(dataAt));
    SetLe32(last, 8, 4);
    SetLe32(last, 12, 2017);
    TOutputFile bif(game / "data/sparse.bif", TOutputFile::TMode::Truncate);
    bif.Append(header);
    bif.PatchAt(kBifHeaderSize + std::uint64_t{kLast} * kBifVariableEntrySize, last);
    const std::string data = "LAST";
    bif.PatchAt(dataAt, std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
  }
  std::vector<unsigned char> key = testing::ReadAll(game / "data/base.key");
  SetLe32(key, GetLe32(key, 20) + kKeyEntrySizeV1 + 18, kLast);
  testing::WriteAll(game / "data/base.key", key);

  const TKeyPack pack = ReadKeyPack(game / "data/base.key", game.Path()).Value;
  ASSERT_EQ(pack.Contents.Entries.size(), 2u);
  EXPECT_EQ(pack.Contents.Entries[0].OffsetToResource, 0u);
  EXPECT_EQ(pack.Contents.Entries[0].ResourceSize, 0u);
  EXPECT_EQ(pack.Contents.Entries[1].OffsetToResource, dataAt);
  EXPECT_EQ(BytesOf(pack.BifPaths[0], pack.Contents.Entries[1]), "LAST");
}

TEST(KeyBif, RefusesEveryCutOfAKey) {
  TTempDir dir;
  const std::vector<unsigned char> key = testing::KeyBytes(Bifs());
  for (std::size_t size = 0; size < key.size(); ++size) {
    testing::WriteAll(dir / "cut.key", std::vector<unsigned char>(key.begin(), key.begin() + static_cast<long>(size)));
    EXPECT_TRUE(ReadKey(TInputFile(dir / "cut.key")).Refused()) << size;
  }
}

TEST(KeyBif, FindsTheGameKeysInTheDataFolderFirst) {
  TTempDir game;
  testing::WriteAll(game / "old.key", std::string("x"));
  EXPECT_EQ(FindGameKeys(game.Path()), std::vector<std::filesystem::path>{game / "old.key"});
  std::filesystem::create_directories(game / "Data");
  testing::WriteAll(game / "Data/b.KEY", std::string("x"));
  testing::WriteAll(game / "Data/a.key", std::string("x"));
  testing::WriteAll(game / "Data/a.bif", std::string("x"));
  const std::vector<std::filesystem::path> found = FindGameKeys(game.Path());
#ifdef _WIN32
  // Names ignore letter case there: "data" is the folder "Data".
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(std::filesystem::equivalent(found[0], game / "Data/a.key"));
  EXPECT_TRUE(std::filesystem::equivalent(found[1], game / "Data/b.KEY"));
#else
  EXPECT_EQ(found, (std::vector<std::filesystem::path>{game / "Data/a.key", game / "Data/b.KEY"}));
#endif
}

}  // namespace
}  // namespace tarnwick
