// The previews' decisions without a window: the viewer of a resource, the line diff of two copies
// and the bound of the hex dump.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "contents/Preview.h"
#include "format/PackReader.h"
#include "support/PackBuilder.h"

namespace tarnwick::contents {
namespace {

std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(PreviewTest, TheViewerGoesByTypeThenByWhatTheBytesAre) {
  const struct {
    const char* ext;
    std::string bytes;
    TViewer viewer;
  } cases[] = {
      {"TGA", "", TViewer::Image},
      {"dds", "x", TViewer::Dds},
      {"plt", "", TViewer::Plt},
      {"2da", "2DA V2.0\n", TViewer::TwoDA},
      {"uti", "UTI V3.2....", TViewer::Gff},
      {"dat", "IFO V3.2", TViewer::Gff},
      {"mdl", "# ASCII model\r\n", TViewer::Text},
      {"mdl", std::string("\0bin", 4), TViewer::Hex},
      {"", "utf\tok\f", TViewer::Text},
      {"nss", "esc \x1B[2J", TViewer::Hex},
      {"txt", "ab V3.2", TViewer::Text},
  };
  for (const auto& c : cases) EXPECT_EQ(ViewerFor(c.ext, Bytes(c.bytes)), c.viewer) << c.ext << " " << c.bytes;
}

TEST(PreviewTest, LineDiffMarksOnlyTheLinesOutsideTheLongestCommonRun) {
  const std::vector<std::string_view> a = {"a", "b", "c", "d", "e"}, b = {"a", "x", "c", "e", "f"};
  const TLineDiff diff = DiffLines(a, b);
  EXPECT_EQ(diff.ChangedA, (std::vector<bool>{false, true, false, true, false}));
  EXPECT_EQ(diff.ChangedB, (std::vector<bool>{false, true, false, false, true}));
  EXPECT_EQ(SplitLines("one\r\ntwo\nthree"), (std::vector<std::string_view>{"one", "two", "three"}));

  // Too many lines between the common start and end to compare: all of them count as changed.
  std::vector<std::string> left(3000), right(3000);
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = "l" + std::to_string(i), right[i] = "r" + std::to_string(i);
  left.insert(left.begin(), "same"), right.insert(right.begin(), "same");
  const std::vector<std::string_view> l(left.begin(), left.end()), r(right.begin(), right.end());
  const TLineDiff big = DiffLines(l, r);
  EXPECT_FALSE(big.ChangedA[0]);
  EXPECT_TRUE(big.ChangedA[1] && big.ChangedA.back() && big.ChangedB.back());
}

TEST(PreviewTest, HexDumpShowsOffsetsBytesAndTextUpToItsBound) {
  EXPECT_EQ(HexDump(Bytes("NCS V1.0\x01\x7F"
                          "ab")),
            "00000000  4e 43 53 20 56 31 2e 30  01 7f 61 62              |NCS V1.0..ab|\n");
  const std::string dump = HexDump(std::vector<unsigned char>(kHexPreviewBytes + 100, 0));
  EXPECT_EQ(dump.size(), kHexPreviewBytes / 16 * 79);
}

// A cell is changed where the other copy's column of its name holds another value in that row, or
// lacks the column or the row.
TEST(PreviewTest, ChangedCellsGoByColumnNameAndRowPosition) {
  const auto table = std::make_shared<const TTwoDA>(ReadTwoDA("2DA V2.0\n\nA B C\n0 x y z\n1 p \"\" q\n2 r\n").Value);
  const auto other = std::make_shared<const TTwoDA>(ReadTwoDA("2DA V2.0\n\nc a\n0 z x\n1 **** p\n").Value);
  const TChangedCells changed(table, other);
  const struct {
    std::size_t Row, Column;
    bool Changed;
  } cases[] = {
      {0, 0, false}, {0, 1, true},  {0, 2, false},  // B is not in the other copy
      {1, 0, false}, {1, 2, false},                 // the "" is no cell: q moves into B, C is empty in both
      {2, 0, true},  {2, 2, true},                  // the other copy has no row 2
  };
  for (const auto& c : cases) EXPECT_EQ(changed.Changed(c.Row, c.Column), c.Changed) << c.Row << "," << c.Column;
  EXPECT_FALSE(TChangedCells().Changed(0, 0));
}

// Next and Previous difference walk the places two tables differ in reading order: a's columns, then
// those only b has; a run of differing cells side by side is one place.
TEST(PreviewTest, NextDifferenceWalksThePlacesTwoTablesDifferBothWays) {
  const TTwoDA a = ReadTwoDA("2DA V2.0\n\nA B C\n0 x y z\n1 p q r\n2 s t u\n").Value;
  const TTwoDA b = ReadTwoDA("2DA V2.0\n\nA C D\n0 x z w\n1 p 9 ****\n").Value;
  const std::vector<TCellPlace> places = {
      {0, 1, kNoColumn},  // B: b lacks the column
      {0, kNoColumn, 2},  // D: a lacks it
      {1, 1, kNoColumn},  // B, C and D of row 1 side by side
      {2, 0, 0},          // b lacks row 2
  };
  std::vector<TCellPlace> forward, backward;
  for (auto at = NextDifference(a, b, std::nullopt, true); at; at = NextDifference(a, b, at, true)) forward.push_back(*at);
  for (auto at = NextDifference(a, b, std::nullopt, false); at; at = NextDifference(a, b, at, false))
    backward.push_back(*at);
  EXPECT_EQ(forward, places);
  EXPECT_EQ(backward, std::vector<TCellPlace>(places.rbegin(), places.rend()));
  EXPECT_EQ(NextDifference(a, b, TCellPlace{1, 2, 1}, false), places[2]) << "back to the start of its run";
  EXPECT_EQ(NextDifference(a, a, std::nullopt, true), std::nullopt);
}

// What a preview reads of a pack's resource: all of it, or past its bounds the first bytes and why,
// never the whole of a compressed resource that declares more than its pack can honestly hold.
TEST(PreviewTest, ReadPreviewBytesReadsWithinWhatThePackCanHold) {
  testing::TTempDir dir;
  const std::string script = "void main() {}";
  // A zstd frame of 256 run-length blocks of 128 KiB: 32 MiB of zeros in about 1 KiB.
  std::string bomb = testing::BufferHeader(2, 32u << 20) + std::string("\x28\xB5\x2F\xFD\x00\x38", 6);
  for (std::uint32_t i = 0; i < 256; ++i) {
    const std::uint32_t header = (i == 255 ? 1u : 0u) | (1u << 1) | ((128u << 10) << 3);
    bomb += {static_cast<char>(header & 0xFF), static_cast<char>((header >> 8) & 0xFF),
             static_cast<char>((header >> 16) & 0xFF), '\0'};
  }
  std::vector<unsigned char> bytes = testing::TPackBuilder()
                                         .Version(TPackVersion::E10)
                                         .AddStored("script", 2009, script, testing::ZstdBuffer(script))
                                         .AddStored("bomb", 2009, "x", bomb)
                                         .Bytes();
  testing::SetLe32(bytes, testing::GetLe32(bytes, 28) + 16 + 12, 32u << 20);  // the bomb's declared size
  testing::WriteAll(dir / "pack.hak", bytes);
  const TPackRead read = ReadPack(dir / "pack.hak");
  ASSERT_TRUE(read.Ok()) << read.Reason();
  auto preview = [&](std::size_t index) {
    return ReadPreviewBytes({"title", "nss", dir / "pack.hak", read.Value.Stamp, read.Value.Entries[index], {}});
  };
  const TPreviewBytes whole = preview(0);
  EXPECT_EQ(std::string(whole.Bytes.begin(), whole.Bytes.end()), script);
  EXPECT_FALSE(whole.TooLarge);
  // 32 MiB, within what a preview decodes, but far past what a pack of 2 KB can hold.
  const TPreviewBytes bounded = preview(1);
  EXPECT_EQ(bounded.Bytes, std::vector<unsigned char>(kHexPreviewBytes, 0));
  EXPECT_EQ(bounded.Size, 32u << 20);
  ASSERT_TRUE(bounded.TooLarge);
  EXPECT_EQ(bounded.TooLarge->rfind("more than its pack can honestly hold (64 times its ", 0), 0u) << *bounded.TooLarge;
}

}  // namespace
}  // namespace tarnwick::contents
