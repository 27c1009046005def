// The content server's repository: the manifest's bytes, the blobs of every algorithm, a stack
// published and read back, what a second run leaves, refusals, the lock, a write killed part-way,
// the check of damaged repositories and prune.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/ModuleStack.h"
#include "contents/Gff.h"
#include "format/Compression.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Place.h"
#include "platform/SystemCalls.h"
#include "format/Text.h"
#include "publish/NwSyncLayout.h"
#include "publish/NwSyncRepository.h"
#include "publish/NwSyncWrite.h"
#include "support/GffBuilder.h"
#include "support/PackBuilder.h"

namespace tarnwick::publish {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::TPackBuilder;
using testing::TTempDir;
using testing::WriteAll;

constexpr std::uint32_t k2da = 2017, kTxt = 10, kNss = 2009, kMdl = 2002;

TSha1Digest Sha1(const std::string& text) { return Sha1Of(std::as_bytes(std::span(text.data(), text.size()))); }

std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The stack of the packs, highest priority first, as the command line reads them.
analysis::TStack StackOf(const std::vector<fs::path>& packs) {
  std::vector<analysis::TStackPack> read;
  for (const fs::path& pack : packs) read.push_back(analysis::ReadStackPack(pack));
  return analysis::TStack(std::move(read));
}

TPublishReport PublishTo(const fs::path& repo, const std::vector<fs::path>& packs, TPublishOptions options = {}) {
  options.Repository = repo;
  return Publish(StackOf(packs), TPublishInfo{}, options, StandardTypes());
}

// What is in the folders of blobs, by path below the repository.
std::set<std::string> FilesBelow(const fs::path& folder) {
  std::set<std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.insert(entry.path().lexically_relative(folder).generic_string());
  return files;
}

std::set<std::string> BlobsOf(const TManifest& manifest) {
  std::set<std::string> blobs;
  for (const TManifestEntry& entry : manifest.Entries)
    blobs.insert(fs::path(BlobPath(entry.Sha1)).lexically_relative(kDataFolder).generic_string());
  return blobs;
}

TManifest Latest(const fs::path& repo) {
  std::string why;
  const std::optional<TSha1Digest> latest = ReadLatest(repo, why);
  EXPECT_TRUE(latest) << why;
  if (!latest) return {};
  const TRead<TManifest> manifest = ReadManifest(repo, *latest);
  EXPECT_TRUE(manifest.Ok()) << manifest.Reason();
  return manifest.Value;
}

// The uncompressed bytes of a blob, through the decoder of compressed buffers.
std::string Decoded(const fs::path& blob, std::uint32_t size) {
  std::string out;
  const TInputFile in(blob);
  DecompressBuffer(
      in, 0, static_cast<std::uint32_t>(in.Size()), size,
      [&](std::span<const unsigned char> piece) { out.append(piece.begin(), piece.end()); }, kBlobMagic);
  return out;
}

std::size_t FindingCount(const fs::path& repo) {
  std::size_t count = 0;
  for (const TRepositoryCheck& check : VerifyRepository(repo, StandardTypes())) count += check.Findings.size();
  return count;
}

TEST(NwSyncLayoutTest, TheManifestIsLaidOutByteByByte) {
  const TSha1Digest low = Sha1("high"), high = Sha1("low");
  ASSERT_LT(high, low);  // "low" has the lesser digest
  // Given in no order: entries by SHA-1, the least name of one SHA-1 the entry, the rest mappings.
  const TManifest manifest = ManifestOf({{low, 3, "zeta", 10},
                                         {high, 4, "sixteen_letters_", 2017},
                                         {low, 3, "alpha", 2002},
                                         {low, 3, "alpha", 10}});
  std::vector<unsigned char> expected = {'N', 'S', 'Y', 'M', 3, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
  auto entry = [&](const TSha1Digest& sha1, std::uint32_t size, std::string name, std::uint16_t type) {
    expected.insert(expected.end(), sha1.begin(), sha1.end());
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<unsigned char>(size >> (8 * i)));
    name.resize(16, '\0');
    expected.insert(expected.end(), name.begin(), name.end());
    expected.push_back(static_cast<unsigned char>(type));
    expected.push_back(static_cast<unsigned char>(type >> 8));
  };
  auto mapping = [&](std::uint32_t index, std::string name, std::uint16_t type) {
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<unsigned char>(index >> (8 * i)));
    name.resize(16, '\0');
    expected.insert(expected.end(), name.begin(), name.end());
    expected.push_back(static_cast<unsigned char>(type));
    expected.push_back(static_cast<unsigned char>(type >> 8));
  };
  entry(high, 4, "sixteen_letters_", 2017);
  entry(low, 3, "alpha", 10);
  mapping(1, "alpha", 2002);
  mapping(1, "zeta", 10);
  const std::vector<unsigned char> bytes = ManifestBytes(manifest);
  EXPECT_EQ(bytes, expected);

  const TRead<TManifest> read = ParseManifest(bytes);
  ASSERT_TRUE(read.Ok()) << read.Reason();
  EXPECT_EQ(read.Value, manifest);
  // Every shorter prefix, and a longer file, is refused; so is a mapping to no entry.
  for (std::size_t size = 0; size < bytes.size(); ++size)
    EXPECT_TRUE(ParseManifest(std::span(bytes.data(), size)).Refused()) << size;
  std::vector<unsigned char> longer = bytes;
  longer.push_back(0);
  EXPECT_TRUE(ParseManifest(longer).Refused());
  std::vector<unsigned char> stray = bytes;
  stray[16 + 2 * kManifestEntrySize] = 2;
  EXPECT_EQ(ParseManifest(stray).Reason(), "mapping 0 names entry 2 of 2");
}

// Digests that share their first bytes, or differ only there, in no order, some shared by several
// resources: the entries and mappings are those of one sort of all by SHA-1, name and type.
TEST(NwSyncLayoutTest, TheManifestsOrderIsThatOfOneSortOfAll) {
  std::vector<TManifestEntry> resources;
  std::uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  for (int i = 0; i < 600; ++i) {
    TSha1Digest sha1{};
    const unsigned char firsts[] = {0x00, 0x01, 0xff};
    sha1[0] = firsts[next() % 3];
    sha1[1] = firsts[next() % 3];
    sha1[19] = static_cast<unsigned char>(next() % 40);  // a few digests shared
    resources.push_back({sha1, sha1[19], "r" + std::to_string(next() % 5000), static_cast<std::uint16_t>(next() % 3)});
  }
  std::sort(resources.begin(), resources.end(), [](const TManifestEntry& a, const TManifestEntry& b) {
    return std::tie(a.Name, a.Type) < std::tie(b.Name, b.Type);
  });
  resources.erase(std::unique(resources.begin(), resources.end(),
                              [](const TManifestEntry& a, const TManifestEntry& b) {
                                return a.Name == b.Name && a.Type == b.Type;
                              }),
                  resources.end());

  std::vector<TManifestEntry> sorted = resources;
  std::sort(sorted.begin(), sorted.end(), [](const TManifestEntry& a, const TManifestEntry& b) {
    return std::tie(a.Sha1, a.Name, a.Type) < std::tie(b.Sha1, b.Name, b.Type);
  });
  TManifest expected;
  for (const TManifestEntry& resource : sorted)
    if (!expected.Entries.empty() && expected.Entries.back().Sha1 == resource.Sha1)
      expected.Mappings.push_back({static_cast<std::uint32_t>(expected.Entries.size() - 1), resource.Name, resource.Type});
    else
      expected.Entries.push_back(resource);
  ASSERT_GT(expected.Mappings.size(), 100u);

  std::reverse(resources.begin(), resources.end());
  EXPECT_EQ(ManifestOf(resources), expected);
  std::rotate(resources.begin(), resources.begin() + 123, resources.end());
  EXPECT_EQ(ManifestOf(resources), expected);
}

TEST(NwSyncWriteTest, AStackOfThreeHaksIsReadBackEntryByEntry) {
  TTempDir dir;
  // top's a.2da wins over base's; mid's b.2da holds top's bytes (a mapping); the script is left out.
  const fs::path top = TPackBuilder().Add("A", k2da, "2DA shared").Add("door", kNss, "void main(){}").WriteTo(dir / "top.hak");
  const fs::path mid = TPackBuilder().Add("b", k2da, "2DA shared").Add("sword", kMdl, "model").WriteTo(dir / "mid.hak");
  const fs::path base = TPackBuilder().Add("a", k2da, "2DA old").Add("notes", kTxt, "").WriteTo(dir / "base.hak");
  const TPublishReport report = PublishTo(dir / "repo", {top, mid, base});
  EXPECT_EQ(report.Entries, 3u);
  EXPECT_EQ(report.Mappings, 1u);
  EXPECT_EQ(report.BlobsWritten, 3u);
  EXPECT_EQ(report.LeftOut, 1u);
  EXPECT_TRUE(report.ManifestNew);

  TManifest expected = ManifestOf({{Sha1("2DA shared"), 10, "a", k2da},
                                   {Sha1("2DA shared"), 10, "b", k2da},
                                   {Sha1("model"), 5, "sword", kMdl},
                                   {Sha1(""), 0, "notes", kTxt}});
  const TManifest manifest = Latest(dir / "repo");
  EXPECT_EQ(manifest, expected);
  EXPECT_EQ(manifest.Mappings, (std::vector<TManifestMapping>{{manifest.Mappings[0].Entry, "b", k2da}}));
  EXPECT_EQ(manifest.Entries[manifest.Mappings[0].Entry].Name, "a");
  // The manifest is named by its bytes, latest names it, and its .json tells of it.
  const std::vector<unsigned char> bytes = ManifestBytes(manifest);
  EXPECT_EQ(Sha1Of(std::as_bytes(std::span(bytes))), report.Manifest);
  EXPECT_EQ(ReadAll(dir / "repo/latest"), Bytes(Sha1Hex(report.Manifest)));
  EXPECT_TRUE(fs::exists(dir / "repo" / ManifestJsonPath(report.Manifest)));
  for (const TManifestEntry& entry : manifest.Entries)
    EXPECT_EQ(Decoded(dir / "repo" / BlobPath(entry.Sha1), entry.Size),
              entry.Size == 0 ? "" : entry.Name == "a" ? "2DA shared" : "model");
  EXPECT_EQ(FindingCount(dir / "repo"), 0u);
}

TEST(NwSyncWriteTest, EveryAlgorithmDecodesToTheBytesPutIn) {
  std::string large(300000, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) % 251);
  const struct {
    TCompression Compression;
    std::uint32_t Algorithm, HeaderSize;
  } rows[] = {{TCompression::None, 0, 16}, {TCompression::Zlib, 1, 20}, {TCompression::Zstd, 2, 24}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(CompressionName(row.Compression)));
    TTempDir dir;
    const fs::path pack = TPackBuilder().Add("large", kMdl, large).Add("empty", kTxt, "").Add("small", kTxt, "x").WriteTo(dir / "a.hak");
    TPublishOptions options;
    options.Compression = row.Compression;
    PublishTo(dir / "repo", {pack}, options);
    for (const std::string& bytes : {large, std::string(), std::string("x")}) {
      const std::vector<unsigned char> blob = ReadAll(dir / "repo" / BlobPath(Sha1(bytes)));
      ASSERT_GE(blob.size(), row.HeaderSize);
      EXPECT_EQ(std::string(blob.begin(), blob.begin() + 4), "NSYC");
      EXPECT_EQ(testing::GetLe32(blob, 4), 3u);
      EXPECT_EQ(testing::GetLe32(blob, 8), row.Algorithm);
      EXPECT_EQ(testing::GetLe32(blob, 12), bytes.size());
      if (row.HeaderSize >= 20) {
        EXPECT_EQ(testing::GetLe32(blob, 16), 1u);  // the stream version
      }
      if (row.HeaderSize == 24) {
        EXPECT_EQ(testing::GetLe32(blob, 20), 0u);  // no dictionary
      }
      if (row.Compression == TCompression::None) {
        EXPECT_EQ(blob.size(), 16 + bytes.size());
      }
      EXPECT_EQ(Decoded(dir / "repo" / BlobPath(Sha1(bytes)), static_cast<std::uint32_t>(bytes.size())), bytes);
    }
  }
}

TEST(NwSyncWriteTest, TheSameInputsGiveTheSameManifestBytes) {
  TTempDir dir;
  TPackBuilder builder;
  for (int i = 0; i < 500; ++i) builder.Add("res" + std::to_string(i), kTxt, "bytes " + std::to_string(i % 70));
  const fs::path pack = builder.WriteTo(dir / "a.hak");
  TPublishOptions one, many;
  one.Threads = 1;
  many.Threads = 8;
  const TPublishReport first = PublishTo(dir / "one", {pack}, one);
  const TPublishReport second = PublishTo(dir / "many", {pack}, many);
  EXPECT_EQ(first.Manifest, second.Manifest);
  EXPECT_EQ(ReadAll(dir / "one" / ManifestPath(first.Manifest)), ReadAll(dir / "many" / ManifestPath(second.Manifest)));
  EXPECT_EQ(first.Entries, 70u);
  EXPECT_EQ(first.Mappings, 430u);
}

TEST(NwSyncWriteTest, ASecondRunWritesOnlyWhatIsMissingOrDamaged) {
  TTempDir dir;
  const fs::path pack =
      TPackBuilder().Add("a", kTxt, "alpha").Add("b", kTxt, "beta").Add("c", kTxt, "gamma").WriteTo(dir / "a.hak");
  const fs::path repo = dir / "repo";
  const TPublishReport first = PublishTo(repo, {pack});
  const fs::path alpha = repo / BlobPath(Sha1("alpha")), beta = repo / BlobPath(Sha1("beta")),
                 gamma = repo / BlobPath(Sha1("gamma"));
  const TFileStamp kept = TInputFile(alpha).Stamp();

  TPublishReport again = PublishTo(repo, {pack});
  EXPECT_EQ(again.Manifest, first.Manifest);
  EXPECT_EQ(again.BlobsWritten, 0u);
  EXPECT_EQ(again.BlobsPresent, 3u);
  EXPECT_FALSE(again.ManifestNew);
  EXPECT_EQ(TInputFile(alpha).Stamp(), kept);
  EXPECT_FALSE(fs::exists(repo / kUnflushedFile));

  // A blob cut into its header fails the check of its length; one of a fitting length but other bytes only the
  // rehash; both are written anew, the sound one is left.
  std::vector<unsigned char> cut = ReadAll(beta);
  cut.resize(10);  // into its header
  WriteAll(beta, cut);
  WriteAll(gamma, ZstdBufferOf(Bytes("GAMMA"), kBlobMagic));
  again = PublishTo(repo, {pack});
  EXPECT_EQ(again.BlobsReplaced, 1u);
  EXPECT_EQ(FindingCount(repo), 1u);  // gamma's SHA-1
  TPublishOptions rehash;
  rehash.VerifyExisting = true;
  again = PublishTo(repo, {pack}, rehash);
  EXPECT_EQ(again.BlobsReplaced, 1u);
  EXPECT_EQ(again.BlobsPresent, 2u);
  EXPECT_EQ(TInputFile(alpha).Stamp(), kept);
  EXPECT_EQ(FindingCount(repo), 0u);
  EXPECT_EQ(Decoded(gamma, 5), "gamma");
  EXPECT_EQ(FilesBelow(repo / kDataFolder).size(), 3u);  // nothing else left beside them
}

TEST(NwSyncWriteTest, WhatCannotBePublishedIsRefusedBeforeAnythingIsWritten) {
  TTempDir dir;
  const fs::path pack = TPackBuilder()
                            .Version(TPackVersion::V11)
                            .Add("big", kMdl, std::string((1 << 20) + 1, 'b'))
                            .Add(std::string(17, 'n'), kTxt, "x")
                            .Add("fine", kTxt, "y")
                            .WriteTo(dir / "a.hak");
  TPublishOptions options;
  options.FileLimit = 1 << 20;
  const TPublishReport report = PublishTo(dir / "repo", {pack}, options);
  ASSERT_EQ(report.Refused.size(), 2u);
  EXPECT_EQ(report.Refused[0].Resource, "big.mdl");
  EXPECT_EQ(report.Refused[0].Pack, Utf8Of(pack));
  EXPECT_EQ(report.Refused[0].Reason, "1048577 bytes, over the limit of 1 MiB");
  EXPECT_EQ(report.Refused[1].Reason, "a name of more than 16 characters");
  EXPECT_FALSE(fs::exists(dir / "repo"));
}

TEST(NwSyncWriteTest, TwoWritersOfOneRepositoryRefuseEachOther) {
  TTempDir dir;
  const fs::path pack = TPackBuilder().Add("a", kTxt, "alpha").WriteTo(dir / "a.hak");
  PublishTo(dir / "repo", {pack});
  {
    const TRepositoryLock other(dir / "repo");
    EXPECT_THROW(PublishTo(dir / "repo", {pack}), TRepositoryBusy);
    EXPECT_THROW(PruneRepository(dir / "repo", 1, false), TRepositoryBusy);
  }
  EXPECT_NO_THROW(PublishTo(dir / "repo", {pack}));
}

#ifndef _WIN32
int RefuseUnnamed(int directoryFd, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::openat(directoryFd, path, flags, mode);
}

// A write killed at a step of it, in a forked child (SIGKILL: no destructor runs), leaves the
// repository serving the manifest it served, and no blob name holds anything but a whole blob.
TEST(NwSyncWriteTest, AWriteKilledPartWayLeavesTheOldManifestServed) {
  const struct {
    const char* Case;
    TPublishStep Step;
    int Nth;  // killed when the step is reached for the nth time
    bool Named;
  } rows[] = {
      {"at the first new blob", TPublishStep::BlobWritten, 1, false},
      {"at the third new blob", TPublishStep::BlobWritten, 3, false},
      {"at a blob under a hidden name", TPublishStep::BlobWritten, 2, true},
      {"with the new manifest in place", TPublishStep::ManifestPlaced, 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Case);
    TTempDir dir;
    const fs::path repo = dir / "repo";
    const fs::path old = TPackBuilder().Add("a", kTxt, "alpha").Add("b", kTxt, "beta").WriteTo(dir / "old.hak");
    const TPublishReport served = PublishTo(repo, {old});
    TPackBuilder grown;
    for (int i = 0; i < 6; ++i) grown.Add("n" + std::to_string(i), kTxt, "new " + std::to_string(i));
    const fs::path added = grown.WriteTo(dir / "new.hak");

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int reached = 0;
      TPublishOptions options;
      options.Threads = 1;
      options.Seam = [&](TPublishStep step) {
        if (step == row.Step && ++reached == row.Nth) ::kill(::getpid(), SIGKILL);
      };
      std::optional<TSystemCallsOverride> seam;
      if (row.Named) seam.emplace().Calls().OpenAt = RefuseUnnamed;
      try {
        PublishTo(repo, {added, old}, options);
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    EXPECT_EQ(ReadAll(repo / "latest"), Bytes(Sha1Hex(served.Manifest)));
    EXPECT_EQ(Latest(repo), ManifestOf({{Sha1("alpha"), 5, "a", kTxt}, {Sha1("beta"), 4, "b", kTxt}}));
    // Each name of a blob holds the whole blob of its SHA-1; hidden scratch names may be left.
    for (const std::string& file : FilesBelow(repo / kDataFolder)) {
      const std::string name = fs::path(file).filename().string();
      if (name[0] == '.') {
        EXPECT_TRUE(row.Named) << file;
        EXPECT_TRUE(IsScratchName(name)) << file;
        continue;
      }
      const std::optional<TSha1Digest> sha1 = Sha1FromHex(name);
      ASSERT_TRUE(sha1) << file;
      const TInputFile in(repo / kDataFolder / file);
      std::vector<unsigned char> head(24);
      in.ReadAt(0, std::span(head.data(), std::min<std::size_t>(24, in.Size())));
      const std::string bytes = Decoded(repo / kDataFolder / file, testing::GetLe32(head, 12));
      EXPECT_EQ(Sha1(bytes), *sha1) << file;
    }
    EXPECT_EQ(FindingCount(repo), 0u);
    // Blobs written and not flushed are told by the marker, which the flush before the manifest takes away.
    EXPECT_EQ(fs::exists(repo / kUnflushedFile), row.Step == TPublishStep::BlobWritten);
    // The next run completes the write.
    const TPublishReport next = PublishTo(repo, {added, old});
    EXPECT_EQ(Latest(repo).Entries.size(), 8u);
    EXPECT_EQ(next.BlobsWritten + next.BlobsPresent, 8u);
    EXPECT_FALSE(fs::exists(repo / kUnflushedFile));
  }
}
#endif

TEST(NwSyncModuleTest, OnlyVersion4UuidsAreTaken) {
  for (const char* uuid : {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5B-D9CB-469F-B165-70867728950E",
                           "00000000-0000-4000-8000-000000000000"})
    EXPECT_TRUE(IsVersion4Uuid(uuid)) << uuid;
  for (const char* uuid : {"", "0f8fad5b-d9cb-169f-a165-70867728950e", "0f8fad5b-d9cb-469f-c165-70867728950e",
                           "0f8fad5bd9cb469fa16570867728950e", "0f8fad5b-d9cb-469f-a165-70867728950", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                           "0f8fad5b-d9cb-469f-a165-70867728950g", "0f8fad5b_d9cb-469f-a165-70867728950e"})
    EXPECT_FALSE(IsVersion4Uuid(uuid)) << uuid;
}

TEST(NwSyncModuleTest, ThePublishedModuleIfoLosesItsHaksAndCarriesTheUuid) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  for (const bool hasUuid : {false, true}) {
    SCOPED_TRACE(hasUuid ? "with a Mod_UUID of its own" : "without a Mod_UUID");
    testing::TGffBuilder builder("IFO ");
    builder.LocString(0, "Mod_Name", 0xFFFFFFFF, {{0, "A module"}});
    if (hasUuid) builder.ExoString(0, "Mod_UUID", "old");
    const std::uint32_t haks = builder.ListField(0, "Mod_HakList");
    builder.ExoString(builder.AddToList(haks, 8), "Mod_Hak", "top");
    builder.ExoString(0, "Mod_Hak", "old single hak");
    const std::uint32_t areas = builder.ListField(0, "Mod_Area_list");
    builder.ResRef(builder.AddToList(areas, 6), "Area_Name", "area001");
    builder.Simple(0, 0, "Mod_MinPerHour", 2);
    const std::vector<unsigned char> bytes = builder.Bytes();
    const TRead<contents::TGff> in = contents::ReadGff(bytes);
    ASSERT_TRUE(in.Ok()) << in.Reason();
    EXPECT_EQ(ModuleUuid(in.Value), hasUuid ? std::optional<std::string>("old") : std::nullopt);

    const TRead<contents::TGff> out = contents::ReadGff(PublishedModuleIfo(in.Value, uuid));
    ASSERT_TRUE(out.Ok()) << out.Reason();
    const contents::TGff& ifo = out.Value;
    std::vector<std::string> labels;
    for (std::uint32_t field : ifo.TopLevel().Fields) labels.push_back(ifo.Fields[field].Label);
    const std::vector<std::string> expected =
        hasUuid ? std::vector<std::string>{"Mod_Name", "Mod_UUID", "Mod_Area_list", "Mod_MinPerHour"}
                : std::vector<std::string>{"Mod_Name", "Mod_Area_list", "Mod_MinPerHour", "Mod_UUID"};
    EXPECT_EQ(labels, expected);
    EXPECT_EQ(ModuleUuid(ifo), uuid);
    EXPECT_EQ(ifo.FileType, "IFO ");
    const auto* list = ifo.Get<contents::TGffList>(ifo.TopLevel(), "Mod_Area_list");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->Structs.size(), 1u);
    const auto* area = ifo.Get<contents::TGffResRef>(ifo.Structs[list->Structs[0]], "Area_Name");
    ASSERT_TRUE(area);
    EXPECT_EQ(area->Text, "area001");
    EXPECT_EQ(ifo.Structs.size(), 2u);  // the hak list's struct went with it
  }
}

TEST(NwSyncRepositoryTest, VerifyFindsEveryKindOfDamage) {
  struct TRow {
    const char* Case;
    std::function<void(const fs::path& repo, const TSha1Digest& manifest)> Damage;
    std::string Path, Code;
  };
  auto blob = [](const fs::path& repo, const std::string& bytes) { return repo / BlobPath(Sha1(bytes)); };
  const std::vector<TRow> rows = {
      {"a missing blob", [&](const fs::path& repo, const TSha1Digest&) { fs::remove(blob(repo, "beta")); },
       "manifests", "missing-blob"},
      {"a cut blob",
       [&](const fs::path& repo, const TSha1Digest&) {
         std::vector<unsigned char> bytes = ReadAll(blob(repo, "beta"));
         bytes.resize(bytes.size() - 2);
         WriteAll(blob(repo, "beta"), bytes);
       },
       "manifests", "bad-compressed-data"},
      {"a blob of another size",
       [&](const fs::path& repo, const TSha1Digest&) {
         WriteAll(blob(repo, "beta"), ZstdBufferOf(Bytes("betas"), kBlobMagic));
       },
       "manifests", "size-mismatch"},
      {"a blob of other bytes",
       [&](const fs::path& repo, const TSha1Digest&) {
         WriteAll(blob(repo, "beta"), PlainBufferOf(Bytes("BETA"), kBlobMagic));
       },
       "manifests", "sha1-mismatch"},
      {"a manifest of other bytes than its name",
       [&](const fs::path& repo, const TSha1Digest& manifest) {
         std::vector<unsigned char> bytes = ReadAll(repo / ManifestPath(manifest));
         bytes.back() ^= 1;
         WriteAll(repo / ManifestPath(manifest), bytes);
       },
       "manifests", "sha1-mismatch"},
      {"no manifest at all, named by its bytes",
       [&](const fs::path& repo, const TSha1Digest&) { WriteAll(repo / ManifestPath(Sha1("junk")), std::string("junk")); },
       "manifests", "not-a-manifest"},
      {"latest names no manifest",
       [&](const fs::path& repo, const TSha1Digest&) { WriteAll(repo / "latest", Sha1Hex(Sha1("x"))); }, "latest",
       "missing-manifest"},
      {"latest names nothing",
       [&](const fs::path& repo, const TSha1Digest&) { WriteAll(repo / "latest", std::string("x")); }, "latest",
       "bad-latest"},
      {"no latest", [&](const fs::path& repo, const TSha1Digest&) { fs::remove(repo / "latest"); }, "latest",
       "no-latest"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Case);
    TTempDir dir;
    const fs::path pack = TPackBuilder().Add("a", kTxt, "alpha").Add("b", kTxt, "beta").WriteTo(dir / "a.hak");
    const TPublishReport report = PublishTo(dir / "repo", {pack});
    ASSERT_EQ(FindingCount(dir / "repo"), 0u);
    row.Damage(dir / "repo", report.Manifest);
    std::vector<std::string> found;
    for (const TRepositoryCheck& check : VerifyRepository(dir / "repo", StandardTypes(), 2))
      for (const analysis::TFinding& finding : check.Findings)
        found.push_back(fs::path(check.Path).begin()->string() + " " + finding.Code);
    EXPECT_EQ(found, std::vector<std::string>{row.Path + " " + row.Code});
  }
}

TEST(NwSyncRepositoryTest, PruneAfterAHakIsRemovedKeepsExactlyTheKeptManifestsBlobs) {
  TTempDir dir;
  const fs::path repo = dir / "repo";
  const fs::path top = TPackBuilder().Add("a", kTxt, "alpha").Add("shared", kTxt, "both").WriteTo(dir / "top.hak");
  const fs::path gone = TPackBuilder().Add("g", kTxt, "gone").Add("shared2", kTxt, "both").WriteTo(dir / "gone.hak");
  const fs::path base = TPackBuilder().Add("c", kTxt, "gamma").WriteTo(dir / "base.hak");
  const TPublishReport before = PublishTo(repo, {top, gone, base});
  const TPublishReport after = PublishTo(repo, {top, base});
  ASSERT_NE(before.Manifest, after.Manifest);
  const TManifest kept = ReadManifest(repo, after.Manifest).Value;
  const TManifest both = ReadManifest(repo, before.Manifest).Value;
  ASSERT_EQ(FilesBelow(repo / kDataFolder), BlobsOf(both));

  // Two kept: nothing goes. A dry run tells and leaves everything.
  TPruneReport report = PruneRepository(repo, 2, false);
  EXPECT_EQ(report.BlobsRemoved, 0u);
  report = PruneRepository(repo, 1, true);
  EXPECT_EQ(report.Kept, std::vector<TSha1Digest>{after.Manifest});
  EXPECT_EQ(report.Removed, std::vector<TSha1Digest>{before.Manifest});
  EXPECT_EQ(report.BlobsRemoved, 1u);
  EXPECT_EQ(FilesBelow(repo / kDataFolder), BlobsOf(both));

  fs::create_directories(repo / kDataFolder / "ab/cd");
  WriteAll(repo / kDataFolder / "ab/cd/notes.txt", std::string("not a blob"));
  report = PruneRepository(repo, 1, false);
  EXPECT_EQ(report.BlobsRemoved, 1u);
  EXPECT_EQ(report.BlobsKept, 3u);
  std::set<std::string> expected = BlobsOf(kept);
  expected.insert("ab/cd/notes.txt");
  EXPECT_EQ(FilesBelow(repo / kDataFolder), expected);
  EXPECT_EQ(ListManifests(repo), std::vector<TSha1Digest>{after.Manifest});
  EXPECT_FALSE(fs::exists(repo / ManifestJsonPath(before.Manifest)));
  EXPECT_EQ(FindingCount(repo), 0u);
}

}  // namespace
}  // namespace tarnwick::publish
