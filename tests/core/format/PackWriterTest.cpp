// The pack writer: the layout byte for byte, what it copies exactly, and what it refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "format/PackReader.h"
#include "format/PackWriter.h"
#include "format/Text.h"
#include "platform/File.h"
#include "support/ExpectedLayout.h"
#include "support/PackBuilder.h"

namespace tarnwick {
namespace {

using testing::GetLe32;
using testing::NameBytes;
using testing::ReadAll;
using testing::TTempDir;
using testing::WriteAll;
using testing::WrittenLayout;

class PackWriterTest : public ::testing::Test {
 protected:
  // A source file holding `bytes`, and a resource of it.
  TOutputResource Resource(const std::string& name, std::uint32_t type, std::uint64_t offset, std::uint32_t size,
                           const std::string& file = "source.bin") {
    return {ResRefFromName(name), type, dir_ / file, offset, size};
  }
  std::vector<unsigned char> Write(std::string_view description, const std::vector<TOutputResource>& resources,
                                   std::vector<TWrittenResource>* written = nullptr) {
    {
      TOutputFile out(dir_ / "out.hak", TOutputFile::TMode::Truncate);
      auto result = WritePack(out, description, resources);
      if (written) *written = result;
      out.Close();
    }
    return ReadAll(dir_ / "out.hak");
  }
  TTempDir dir_;
};

// The worked example: a three-byte description and resources of 10 and 20 bytes give the offsets
// 159, 170 and 218, data at 234 and 244, and 264 bytes in all.
TEST_F(PackWriterTest, WritesTheLayoutByteForByte) {
  WriteAll(dir_ / "source.bin", std::string("0123456789abcdefghijklmnopqrstuvwxyz"));
  std::vector<TWrittenResource> written;
  auto bytes = Write("abc", {Resource("first", 2009, 0, 10), Resource("second", 2017, 10, 20)}, &written);

  EXPECT_EQ(bytes, WrittenLayout("abc", {{NameBytes("first"), 2009, "0123456789"},
                                         {NameBytes("second"), 2017, "abcdefghijklmnopqrst"}}));
  ASSERT_EQ(bytes.size(), 264u);
  for (auto [at, value] : {std::pair{20u, 159u}, {24u, 170u}, {28u, 218u}, {218u, 234u}, {226u, 244u}})
    EXPECT_EQ(GetLe32(bytes, at), value) << "at " << at;
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].OffsetToResource, 234u);
  EXPECT_EQ(written[1].OffsetToResource, 244u);
  EXPECT_EQ(written[1].ResourceSize, 20u);
  EXPECT_EQ(PackSizeFor("abc", std::vector{Resource("first", 2009, 0, 10), Resource("second", 2017, 10, 20)}), 264u);
}

TEST_F(PackWriterTest, OffsetsFollowTheDescriptionAndTheCount) {
  WriteAll(dir_ / "source.bin", std::string("xyz"));
  struct TCase {
    const char* Name;
    std::string Description;
    std::vector<TOutputResource> Resources;
    std::string Stored;
    std::uint32_t KeyList, ResourceList, Length;
  };
  const std::vector<TCase> cases = {
      {"empty description", "", {Resource("a", 1, 0, 3)}, "", 167, 191, 202},
      {"no resources", "desc", {}, "desc", 171, 171, 171},
      {"nothing at all", "", {}, "", 167, 167, 167},
      {"CR LF becomes LF", "a\r\nb", {}, "a\nb", 170, 170, 170},
      {"every CR goes", "\rx\r\r\ny\r", {}, "x\ny", 170, 170, 170},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto bytes = Write(c.Description, c.Resources);
    EXPECT_EQ(GetLe32(bytes, 20), 159u);
    EXPECT_EQ(GetLe32(bytes, 24), c.KeyList);
    EXPECT_EQ(GetLe32(bytes, 28), c.ResourceList);
    EXPECT_EQ(bytes.size(), c.Length);
    EXPECT_EQ(GetLe32(bytes, 163), c.Stored.size());
    EXPECT_EQ(std::string(bytes.begin() + 167, bytes.begin() + 167 + static_cast<std::ptrdiff_t>(c.Stored.size())),
              c.Stored);
  }
}

TEST_F(PackWriterTest, CopiesNameAndTypeBytesExactly) {
  WriteAll(dir_ / "source.bin", std::string("data"));
  TResRef raw{};
  const unsigned char rawBytes[16] = {'a', 'b', 0, 'j', 'u', 'n', 'k', 0xE9, 0x81, 1, 2, 3, 4, 5, 6, 0xFF};
  std::copy(std::begin(rawBytes), std::end(rawBytes), raw.begin());
  TOutputResource resource{raw, 0xABCD0007u, dir_ / "source.bin", 0, 4};
  auto bytes = Write("", {resource});
  EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + 16, bytes.begin() + 167));
  EXPECT_EQ(GetLe32(bytes, 167 + 20), 0xABCD0007u);

  TPackRead back = ReadPack(dir_ / "out.hak");
  ASSERT_TRUE(back.Ok());
  EXPECT_EQ(back.Value.Entries.at(0).ResRef, raw);
}

TEST_F(PackWriterTest, ReadingBackGivesWhatWasWritten) {
  // Resources from two sources, in an order where some runs are back to back and some are not.
  WriteAll(dir_ / "one.bin", std::string("AAAABBBBBBCC"));
  WriteAll(dir_ / "two.bin", std::string("xyz"));
  const std::vector<TOutputResource> resources = {
      Resource("b", 1, 4, 6, "one.bin"),      Resource("c", 2, 10, 2, "one.bin"), Resource("a", 3, 0, 4, "one.bin"),
      Resource("empty", 4, 12, 0, "one.bin"), Resource("z", 5, 2, 1, "two.bin"),  Resource("xy", 6, 0, 2, "two.bin"),
      Resource("a2", 7, 0, 4, "one.bin"),
  };
  const std::vector<std::string> data = {"BBBBBB", "CC", "AAAA", "", "z", "xy", "AAAA"};
  Write("line 1\r\nline 2\n", resources);

  TPackRead back = ReadPack(dir_ / "out.hak");
  ASSERT_TRUE(back.Ok()) << back.Reason();
  EXPECT_EQ(back.Value.Description, "line 1\r\nline 2\r\n");
  auto bytes = ReadAll(dir_ / "out.hak");
  ASSERT_EQ(back.Value.Entries.size(), resources.size());
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const TPackEntry& entry = back.Value.Entries[i];
    EXPECT_EQ(entry.ResRef, resources[i].ResRef);
    EXPECT_EQ(entry.ResType, resources[i].ResType);
    EXPECT_EQ(GetLe32(bytes, GetLe32(bytes, 24) + 24 * i + 16), i) << "ResID is the index";
    std::string at(bytes.begin() + entry.OffsetToResource, bytes.begin() + entry.OffsetToResource + entry.ResourceSize);
    EXPECT_EQ(at, data[i]) << "resource " << i;
  }
}

// Lists of more entries than the writer puts out at once, with runs that cross its pieces and end
// inside them, come out as the layout says.
TEST_F(PackWriterTest, ListsOfManyEntriesAreWrittenWhole) {
  std::string source(10000, '\0');
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i % 251);
  WriteAll(dir_ / "source.bin", source);
  std::vector<TOutputResource> resources;
  std::vector<testing::TWritten> expected;
  for (std::uint32_t i = 0; i < 10000; ++i) {
    const std::uint64_t offset = i % 4500 == 4499 ? (i * 7) % 9000 : i;  // runs that end here
    const std::uint32_t size = i % 4500 == 2000 ? 0 : 1;
    resources.push_back(Resource("r" + std::to_string(i), i % 7, offset, size));
    expected.push_back({NameBytes("r" + std::to_string(i)), i % 7, source.substr(offset, size)});
  }
  EXPECT_TRUE(Write("many", resources) == WrittenLayout("many", expected));
}

// A watched write lays out the same bytes; the watcher hears of a run longer than one step within
// it, never of less than before, and last of the whole pack.
TEST_F(PackWriterTest, AWatchedWriteGivesTheSameBytesAndReportsUpToTheEnd) {
  std::string big(static_cast<std::size_t>(kProgressStep) * 2 + 5, 'b');
  big[7] = 'x';
  big[big.size() - 1] = 'y';
  WriteAll(dir_ / "big.bin", big);
  WriteAll(dir_ / "small.bin", std::string("0123456789"));
  const std::vector<TOutputResource> resources = {
      Resource("head", 1, 0, 1000, "big.bin"),
      Resource("rest", 1, 1000, static_cast<std::uint32_t>(big.size() - 1000), "big.bin"),
      Resource("s", 2, 3, 4, "small.bin"), Resource("none", 3, 0, 0, "small.bin")};
  const std::vector<unsigned char> unwatched = Write("d", resources);

  std::vector<std::pair<std::uint64_t, std::uint64_t>> heard;
  {
    TOutputFile out(dir_ / "watched.hak", TOutputFile::TMode::Truncate);
    WritePack(out, "d", resources, [&](std::uint64_t done, std::uint64_t total) { heard.emplace_back(done, total); });
    out.Close();
  }
  EXPECT_EQ(ReadAll(dir_ / "watched.hak"), unwatched);
  ASSERT_GE(heard.size(), 4u) << "three steps of the long run, then the other runs";
  for (std::size_t i = 0; i < heard.size(); ++i) {
    EXPECT_EQ(heard[i].second, unwatched.size());
    if (i > 0) {
      EXPECT_GE(heard[i].first, heard[i - 1].first);
    }
  }
  EXPECT_EQ(heard.back().first, unwatched.size());

  heard.clear();
  {
    TOutputFile out(dir_ / "empty.hak", TOutputFile::TMode::Truncate);
    WritePack(out, "", {}, [&](std::uint64_t done, std::uint64_t total) { heard.emplace_back(done, total); });
    out.Close();
  }
  ASSERT_EQ(heard.size(), 1u) << "a pack without resources is done too";
  EXPECT_EQ(heard.back().first, heard.back().second);
}

TEST_F(PackWriterTest, RefusesAPackOver4GiBBeforeWritingAByte) {
  WriteAll(dir_ / "source.bin", std::string("tiny"));
  // 159 + 8 + 2 * 32 bytes of layout: these sizes make the pack exactly 2^32 bytes, one too many.
  const std::uint32_t layout = 159 + 8 + 2 * 32;
  const std::vector<TOutputResource> over = {Resource("a", 1, 0, 0x80000000u),
                                             Resource("b", 1, 0, 0x80000000u - layout)};
  EXPECT_EQ(PackSizeFor("", over), 0x100000000ull);
  const std::vector<TOutputResource> fits = {Resource("a", 1, 0, 0x80000000u),
                                             Resource("b", 1, 0, 0x7FFFFFFFu - layout)};
  EXPECT_EQ(PackSizeFor("", fits), 0xFFFFFFFFull);

  TOutputFile out(dir_ / "out.hak", TOutputFile::TMode::Truncate);
  try {
    WritePack(out, "", over);
    FAIL() << "no refusal";
  } catch (const TFileError& error) {
    EXPECT_NE(std::string(error.what()).find("4294967296"), std::string::npos) << error.what();
  }
  out.Close();
  EXPECT_EQ(std::filesystem::file_size(dir_ / "out.hak"), 0u);
}

TEST_F(PackWriterTest, ASourceThatEndsEarlyOrIsMissingIsAnError) {
  WriteAll(dir_ / "source.bin", std::string("short"));
  const std::vector<std::vector<TOutputResource>> cases = {
      {Resource("a", 1, 0, 6)},
      {Resource("a", 1, 3, 3)},
      {Resource("a", 1, 100, 1)},
      {Resource("a", 1, 0, 2), Resource("b", 1, 2, 4)},  // one run, short at its end
      {Resource("a", 1, 0, 1, "missing.bin")},
  };
  for (const auto& resources : cases) {
    TOutputFile out(dir_ / "out.hak", TOutputFile::TMode::Truncate);
    EXPECT_THROW(WritePack(out, "", resources), TFileError);
  }
}

// A source carries the version of the pack it was read from; rewritten in place, renamed over, or
// merely touched since, it is another version and none of its bytes are copied.
TEST_F(PackWriterTest, ASourceIsCopiedOnlyFromTheVersionThatWasRead) {
  const auto pack = dir_ / "pack.hak";
  testing::TPackBuilder().Add("a", 2002, "0123456789").WriteTo(pack);
  const TPackRead read = ReadPack(pack);
  ASSERT_TRUE(read.Ok());
  const TPackEntry& entry = read.Value.Entries.at(0);
  auto resources = [&] {
    return std::vector<TOutputResource>{
        {entry.ResRef, entry.ResType, TSourcePath(pack, read.Value.Stamp), entry.OffsetToResource, entry.ResourceSize}};
  };
  EXPECT_EQ(Write("", resources()).size(), PackSizeFor("", resources()));

  const auto original = ReadAll(pack);
  struct TChange {
    const char* Case;
    std::function<void()> Apply;
  };
  const std::vector<TChange> changes = {
      // Within one tick of the file system's clock an in-place rewrite of the same length keeps the
      // time, so the case that can be told apart every time is one that changes the length.
      {"rewritten in place",
       [&] {
         auto longer = original;
         longer.push_back('x');
         WriteAll(pack, longer);
       }},
      {"renamed over",
       [&] {
         WriteAll(dir_ / "other.hak", original);
         std::filesystem::rename(dir_ / "other.hak", pack);
       }},
      {"only touched",
       [&] { std::filesystem::last_write_time(pack, std::filesystem::last_write_time(pack) - std::chrono::hours(1)); }},
  };
  for (const TChange& change : changes) {
    SCOPED_TRACE(change.Case);
    WriteAll(dir_ / "fresh.hak", original);
    std::filesystem::rename(dir_ / "fresh.hak", pack);
    const TPackRead again = ReadPack(pack);
    ASSERT_TRUE(again.Ok());
    const TSourcePath source(pack, again.Value.Stamp);
    change.Apply();
    TOutputFile out(dir_ / "out.hak", TOutputFile::TMode::Truncate);
    const std::vector<TOutputResource> stale = {{entry.ResRef, entry.ResType, source, entry.OffsetToResource, 10}};
    try {
      WritePack(out, "", stale);
      ADD_FAILURE() << "copied from another version";
    } catch (const TFileChanged& changed) {
      EXPECT_EQ(changed.Path(), pack);
      EXPECT_NE(std::string(changed.what()).find("has changed on disk since it was read"), std::string::npos);
    }
  }

  // Written to in place while its bytes are copied (between two runs from the open file): what was
  // copied may mix two versions.
  WriteAll(dir_ / "fresh.hak", original);
  std::filesystem::rename(dir_ / "fresh.hak", pack);
  const TPackRead again = ReadPack(pack);
  ASSERT_TRUE(again.Ok());
  const TSourcePath source(pack, again.Value.Stamp);
  const std::vector<TOutputResource> twoRuns = {{entry.ResRef, entry.ResType, source, entry.OffsetToResource + 5, 5},
                                                {entry.ResRef, entry.ResType, source, entry.OffsetToResource, 5}};
  bool written = false;
  TOutputFile out(dir_ / "out.hak", TOutputFile::TMode::Truncate);
#ifdef _WIN32
  // Windows lets no one write a file while it is open for reading here: the copy has one version.
  auto refusedMeanwhile = [&](std::uint64_t, std::uint64_t) {
    if (written) return;
    written = true;
    EXPECT_THROW(WriteAll(pack, original), std::runtime_error);
  };
  EXPECT_NO_THROW(WritePack(out, "", twoRuns, refusedMeanwhile));
#else
  auto writeMeanwhile = [&](std::uint64_t, std::uint64_t) {
    if (written) return;
    written = true;
    auto longer = original;
    longer.push_back('x');
    WriteAll(pack, longer);  // the same file, truncated and written again
  };
  EXPECT_THROW(WritePack(out, "", twoRuns, writeMeanwhile), TFileChanged);
#endif
  EXPECT_TRUE(written);
}

}  // namespace
}  // namespace tarnwick
