// Reading a resource for a preview within its bounds, choosing its viewer, the hex dump, and the
// differences of two copies.
#include "contents/Preview.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "contents/Texture.h"
#include "format/PackReader.h"
#include "format/Text.h"

namespace tarnwick::contents {

TPreviewBytes ReadPreviewBytes(const TPreviewSource& source) {
  TPreviewBytes result;
  if (source.Bytes) {
    result.Size = source.Bytes->size();
    const bool tooLarge = result.Size > kMaxDecodedBytes;
    const std::size_t shown = tooLarge ? kHexPreviewBytes : source.Bytes->size();
    result.Bytes.assign(source.Bytes->begin(), source.Bytes->begin() + static_cast<std::ptrdiff_t>(shown));
    if (tooLarge) result.TooLarge = "more than the 64 MiB a preview decodes";
    return result;
  }
  if (source.Stamp) {
    const TInputFile file(source.Path, *source.Stamp);
    result.Size = source.Entry.ResourceSize;
    // A compressed resource that declares more than its pack can honestly hold is shown as the
    // first bytes it decodes to, as one too large to decode is.
    TReadBudget budget;
    const bool tooLarge = result.Size > kMaxDecodedBytes;
    const bool dishonest = !tooLarge && !budget.Take(file, result.Size);
    result.Bytes = tooLarge || dishonest
                       ? ReadResourceBytes(file, source.Entry, kHexPreviewBytes)
                       : ReadResourceContents(file, source.Entry, source.Title, {kMaxDecodedBytes, "a preview"});
    if (tooLarge) result.TooLarge = "more than the 64 MiB a preview decodes";
    if (dishonest)
      result.TooLarge = "more than its pack can honestly hold (" + std::to_string(TReadBudget::kMultiple) +
                        " times its " + std::to_string(file.Size()) + " bytes, and " +
                        std::to_string(TReadBudget::kShared) + " more)";
    return result;
  }
  const TInputFile file(source.Path);
  result.Size = file.Size();
  const bool tooLarge = result.Size > kMaxDecodedBytes;
  result.Bytes.resize(static_cast<std::size_t>(tooLarge ? kHexPreviewBytes : result.Size));
  result.Bytes.resize(file.ReadSomeAt(0, result.Bytes));
  if (tooLarge) result.TooLarge = "more than the 64 MiB a preview decodes";
  return result;
}

TViewer ViewerFor(std::string_view ext, std::span<const unsigned char> bytes) {
  const std::string lower = ToLowerAscii(ext);
  if (lower == "tga" || lower == "png" || lower == "jpg" || lower == "bmp") return TViewer::Image;
  if (lower == "dds") return TViewer::Dds;
  if (lower == "plt") return TViewer::Plt;
  if (lower == "2da") return TViewer::TwoDA;
  if (lower == "tlk" || (bytes.size() >= 8 && std::memcmp(bytes.data(), "TLK V3.0", 8) == 0)) return TViewer::Talk;
  if (bytes.size() >= 8 && std::memcmp(bytes.data() + 4, "V3.2", 4) == 0) {
    bool letters = true;
    for (std::size_t i = 0; i < 4; ++i) {
      const unsigned char c = bytes[i];
      letters = letters && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ');
    }
    if (letters) return TViewer::Gff;
  }
  if (LooksLikeText(bytes)) return TViewer::Text;
  return TViewer::Hex;
}

std::string HexDump(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::size_t shown = std::min(bytes.size(), kHexPreviewBytes);
  std::string out;
  out.reserve((shown + 15) / 16 * 79);
  for (std::size_t line = 0; line < shown; line += 16) {
    char offset[32];  // room for any size_t, which the sanitizer build's format check asks for
    std::snprintf(offset, sizeof offset, "%08zx  ", line);
    out += offset;
    const std::size_t end = std::min(shown, line + 16);
    for (std::size_t i = line; i < line + 16; ++i) {
      if (i < end) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
        out += ' ';
      } else {
        out += "   ";
      }
      if (i == line + 7) out += ' ';
    }
    out += " |";
    for (std::size_t i = line; i < end; ++i)
      out += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
    out += "|\n";
  }
  return out;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

TLineDiff DiffLines(std::span<const std::string_view> a, std::span<const std::string_view> b) {
  TLineDiff diff{std::vector<bool>(a.size(), false), std::vector<bool>(b.size(), false)};
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  const std::size_t n = a.size() - head - tail, m = b.size() - head - tail;
  if (std::uint64_t{n} * m > kMaxDiffCells || n == 0 || m == 0) {
    std::fill(diff.ChangedA.begin() + static_cast<std::ptrdiff_t>(head),
              diff.ChangedA.end() - static_cast<std::ptrdiff_t>(tail), true);
    std::fill(diff.ChangedB.begin() + static_cast<std::ptrdiff_t>(head),
              diff.ChangedB.end() - static_cast<std::ptrdiff_t>(tail), true);
    return diff;
  }
  // Lines as numbers, so that the table compares integers.
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  auto number = [&](std::string_view line) {
    return numbers.try_emplace(line, static_cast<std::uint32_t>(numbers.size())).first->second;
  };
  std::vector<std::uint32_t> x(n), y(m);
  for (std::size_t i = 0; i < n; ++i) x[i] = number(a[head + i]);
  for (std::size_t j = 0; j < m; ++j) y[j] = number(b[head + j]);
  // length[i][j]: the longest common run of x[i..] and y[j..].
  std::vector<std::uint32_t> length((n + 1) * (m + 1), 0);
  auto at = [m](std::size_t i, std::size_t j) { return i * (m + 1) + j; };
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      length[at(i, j)] =
          x[i] == y[j] ? length[at(i + 1, j + 1)] + 1 : std::max(length[at(i + 1, j)], length[at(i, j + 1)]);
  std::size_t i = 0, j = 0;
  while (i < n && j < m) {
    if (x[i] == y[j]) {
      ++i, ++j;
    } else if (length[at(i + 1, j)] >= length[at(i, j + 1)]) {
      diff.ChangedA[head + i++] = true;
    } else {
      diff.ChangedB[head + j++] = true;
    }
  }
  for (; i < n; ++i) diff.ChangedA[head + i] = true;
  for (; j < m; ++j) diff.ChangedB[head + j] = true;
  return diff;
}

TChangedCells::TChangedCells(std::shared_ptr<const TTwoDA> table, std::shared_ptr<const TTwoDA> other)
    : table_(std::move(table)), other_(std::move(other)), match_(MatchColumns(*table_, *other_)) {}

bool TChangedCells::Changed(std::size_t row, std::size_t column) const {
  if (!table_) return false;
  const std::size_t same = match_[column];
  return same == kNoColumn || row >= other_->RowCount() || table_->Cell(row, column) != other_->Cell(row, same);
}

namespace {

// The places of a row of two tables: a's columns, then b's that a lacks.
class TDifferenceWalk {
 public:
  TDifferenceWalk(const TTwoDA& a, const TTwoDA& b) : a_(a), b_(b), matchAB_(MatchColumns(a, b)) {
    const std::vector<std::size_t> matchBA = MatchColumns(b, a);
    for (std::size_t c = 0; c < matchBA.size(); ++c)
      if (matchBA[c] == kNoColumn) onlyB_.push_back(c);
  }
  std::size_t Slots() const { return a_.ColumnCount() + onlyB_.size(); }
  std::size_t Rows() const { return std::max(a_.RowCount(), b_.RowCount()); }
  TCellPlace Place(std::size_t row, std::size_t slot) const {
    if (slot < a_.ColumnCount()) return {row, slot, matchAB_[slot]};
    return {row, kNoColumn, onlyB_[slot - a_.ColumnCount()]};
  }
  std::size_t SlotOf(const TCellPlace& place) const {
    if (place.ColumnA != kNoColumn) return std::min(place.ColumnA, Slots());
    const auto at = std::lower_bound(onlyB_.begin(), onlyB_.end(), place.ColumnB);
    return a_.ColumnCount() + static_cast<std::size_t>(at - onlyB_.begin());
  }
  bool Differs(std::size_t row, std::size_t slot) const {
    const TCellPlace place = Place(row, slot);
    const bool inA = place.ColumnA != kNoColumn && row < a_.RowCount();
    const bool inB = place.ColumnB != kNoColumn && row < b_.RowCount();
    if (inA && inB) return a_.Cell(row, place.ColumnA) != b_.Cell(row, place.ColumnB);
    return inA || inB;
  }
  // The first of a run of differing cells.
  bool Starts(std::size_t row, std::size_t slot) const {
    return Differs(row, slot) && (slot == 0 || !Differs(row, slot - 1));
  }

 private:
  const TTwoDA& a_;
  const TTwoDA& b_;
  std::vector<std::size_t> matchAB_;
  std::vector<std::size_t> onlyB_;
};

}  // namespace

std::optional<TCellPlace> NextDifference(const TTwoDA& a, const TTwoDA& b, std::optional<TCellPlace> from,
                                         bool forward) {
  const TDifferenceWalk walk(a, b);
  const std::size_t slots = walk.Slots(), rows = walk.Rows();
  if (slots == 0 || rows == 0) return std::nullopt;
  // Places counted row by row: `at` is row * slots + slot.
  const std::uint64_t end = std::uint64_t{rows} * slots;
  std::uint64_t at = 0;
  if (from) {
    const std::uint64_t here = std::uint64_t{from->Row} * slots + walk.SlotOf(*from);
    if (forward) {
      at = here + 1;
    } else {
      if (here == 0) return std::nullopt;
      at = std::min(here, end) - 1;
    }
  } else if (!forward) {
    at = end - 1;
  }
  while (at < end) {
    const auto row = static_cast<std::size_t>(at / slots), slot = static_cast<std::size_t>(at % slots);
    if (walk.Starts(row, slot)) return walk.Place(row, slot);
    if (!forward && at == 0) break;
    at = forward ? at + 1 : at - 1;
  }
  return std::nullopt;
}

}  // namespace tarnwick::contents
