// Reads a GFF V3.2 file block by block, every block, value and reference checked before use.
#include "contents/Gff.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "format/Cursor.h"

namespace tarnwick::contents {
namespace {

constexpr std::uint32_t kNoOwner = std::numeric_limits<std::uint32_t>::max();

// The header: FileType, FileVersion, then an Offset and a Count for each of the six blocks.
constexpr std::uint32_t kOffFileType = 0;
constexpr std::uint32_t kOffFileVersion = 4;
constexpr std::uint32_t kOffBlocks = 8;
constexpr std::uint32_t kBlockFieldsSize = 8;  // Offset, Count
// A struct: Type, DataOrDataOffset, FieldCount.
constexpr std::uint32_t kOffStructType = 0;
constexpr std::uint32_t kOffStructData = 4;
constexpr std::uint32_t kOffStructFieldCount = 8;
// A field: Type, LabelIndex, DataOrDataOffset.
constexpr std::uint32_t kOffFieldType = 0;
constexpr std::uint32_t kOffFieldLabelIndex = 4;
constexpr std::uint32_t kOffFieldData = 8;

float FloatAt(const TCursor& at, std::uint64_t offset) { return std::bit_cast<float>(at.U32(offset)); }

// Reads the blocks in turn. The first refusal ends the read: each step gives false (or nothing)
// once it is set, and Read gives it.
class TReader {
 public:
  explicit TReader(std::span<const unsigned char> bytes)
      : file_(bytes), copyBudget_(kGffCopyFactor * std::uint64_t{bytes.size()}) {}

  TRead<TGff> Read() {
    if (!ReadHeader() || !ReadLabels() || !ReadFields() || !ReadStructs() || !CheckDepth())
      return std::move(*refusal_);
    return std::move(gff_);
  }

 private:
  bool Refuse(std::string reason) {
    refusal_ = Refused(TRefusalKind::Damaged, std::move(reason));
    refusal_->FileSize = file_.Size();
    return false;
  }

  bool ReadHeader() {
    const std::optional<TCursor> header = file_.At(0, kGffHeaderSize);
    if (!header) return Refuse("the header is cut short: the file has only " + std::to_string(file_.Size()) + " bytes");
    gff_.FileType = header->Text(kOffFileType, 4);
    gff_.FileVersion = header->Text(kOffFileVersion, 4);
    constexpr const char* kNames[] = {"struct list", "field list",    "label list",
                                      "field data",  "field indices", "list indices"};
    constexpr std::uint64_t kElementSizes[] = {kGffStructSize, kGffFieldSize, kGffLabelSize, 1, 1, 1};
    TCursor* blocks[] = {&structs_, &fields_, &labels_, &fieldData_, &fieldIndices_, &listIndices_};
    for (std::uint32_t i = 0; i < 6; ++i) {
      const std::uint32_t offset = header->U32(kOffBlocks + kBlockFieldsSize * i);
      const std::uint32_t count = header->U32(kOffBlocks + kBlockFieldsSize * i + 4);
      const std::uint64_t size = count * kElementSizes[i];
      const std::optional<TCursor> block = file_.At(offset, size);
      if (!block)
        return Refuse("the " + std::string(kNames[i]) + " (" + std::to_string(size) + " bytes at " +
                      std::to_string(offset) + ") runs past the end of the file");
      *blocks[i] = *block;
    }
    if (structs_.Size() == 0) return Refuse("the file has no top-level struct (StructCount is 0)");
    return true;
  }

  bool ReadLabels() {
    const std::uint64_t count = labels_.Size() / kGffLabelSize;
    labelTexts_.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) labelTexts_.push_back(labels_.TextToNul(i * kGffLabelSize, kGffLabelSize));
    return true;
  }

  // `size` bytes at `offset` of `block`, or a refusal naming `what`.
  std::optional<TCursor> In(const TCursor& block, std::uint64_t offset, std::uint64_t size, const std::string& what,
                            const char* blockName) {
    std::optional<TCursor> at = block.At(offset, size);
    if (!at)
      Refuse(what + " (" + std::to_string(size) + " bytes at " + std::to_string(offset) + ") runs past the end of the " +
             blockName);
    return at;
  }
  std::optional<TCursor> Data(std::uint64_t offset, std::uint64_t size, const std::string& what) {
    return In(fieldData_, offset, size, what, "field data");
  }

  // Counts `size` bytes of field data about to be copied into a value. Fields may share their data,
  // so without this a small file could ask for each of thousands of fields to copy the same
  // stretch; with it the copies stay within a multiple of the file's size whatever is shared.
  bool Spend(std::uint64_t size, const std::string& what) {
    if (size > copyBudget_)
      return Refuse(what + " would take the values' copies of field data past " + std::to_string(kGffCopyFactor) +
                    " times the file's " + std::to_string(file_.Size()) + " bytes (fields share their data)");
    copyBudget_ -= size;
    return true;
  }

  std::string FieldName(std::uint32_t index) const {
    std::string name = "field " + std::to_string(index);
    if (index < gff_.Fields.size() && !gff_.Fields[index].Label.empty())
      name += " (\"" + gff_.Fields[index].Label + "\")";
    return name;
  }

  // Makes struct `child` the value of field `field`; a struct may be that of one field only.
  bool Claim(std::uint32_t child, std::uint32_t field) {
    const std::uint64_t structCount = structs_.Size() / kGffStructSize;
    if (child >= structCount)
      return Refuse(FieldName(field) + " names struct " + std::to_string(child) + ", but there are only " +
                    std::to_string(structCount));
    if (child == 0) return Refuse(FieldName(field) + " holds the top-level struct");
    if (structParent_[child] != kNoOwner)
      return Refuse("struct " + std::to_string(child) + " is the value of two fields (" +
                    std::to_string(structParent_[child]) + " and " + std::to_string(field) + ")");
    structParent_[child] = field;
    return true;
  }

  // A length of `prefix` bytes (1 or 4) at `data` of the field data, then that many bytes.
  std::optional<std::string> Sized(std::uint32_t data, std::uint64_t prefix, const std::string& what) {
    const std::optional<TCursor> length = Data(data, prefix, what);
    if (!length) return std::nullopt;
    const std::uint64_t size = prefix == 1 ? std::uint64_t{length->U8(0)} : length->U32(0);
    const std::optional<TCursor> text = Data(std::uint64_t{data} + prefix, size, what);
    if (!text || !Spend(size, what)) return std::nullopt;
    return text->Text(0, size);
  }

  // TotalSize (the bytes after it), StringRef, StringCount, then StringCount substrings of
  // StringID, StringLength and the text, all inside TotalSize.
  std::optional<TGffValue> LocString(std::uint32_t data, const std::string& what) {
    const std::optional<TCursor> totalField = Data(data, 4, what);
    if (!totalField) return std::nullopt;
    const std::uint64_t total = totalField->U32(0);
    std::optional<TCursor> at = Data(std::uint64_t{data} + 4, total, what);
    if (!at) return std::nullopt;
    if (total < 8) {
      Refuse(what + " (a CExoLocString of " + std::to_string(total) + " bytes) is cut short");
      return std::nullopt;
    }
    if (!Spend(total, what)) return std::nullopt;
    TGffLocString value;
    value.StringRef = at->U32(0);
    const std::uint32_t count = at->U32(4);
    at->Seek(8);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::optional<TCursor> fields = at->Take(8);
      const std::optional<TCursor> text = fields ? at->Take(fields->U32(4)) : std::nullopt;
      if (!text) {
        Refuse(what + ": substring " + std::to_string(i) + " of " + std::to_string(count) +
               " runs past the CExoLocString's " + std::to_string(total) + " bytes");
        return std::nullopt;
      }
      value.Strings.push_back({fields->U32(0), text->Text(0, text->Size())});
    }
    return value;
  }

  std::optional<TGffValue> List(std::uint32_t index, std::uint32_t data) {
    const std::string what = FieldName(index) + "'s list";
    const std::optional<TCursor> countField = In(listIndices_, data, 4, what, "list indices");
    if (!countField) return std::nullopt;
    const std::uint64_t count = countField->U32(0);
    const std::optional<TCursor> at = In(listIndices_, std::uint64_t{data} + 4, 4 * count, what, "list indices");
    if (!at) return std::nullopt;
    TGffList list;
    list.Structs.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint32_t child = at->U32(4 * i);
      if (!Claim(child, index)) return std::nullopt;
      list.Structs.push_back(child);
    }
    return list;
  }

  std::optional<TGffValue> Value(std::uint32_t index, std::uint32_t type, std::uint32_t data) {
    const std::string what = FieldName(index) + "'s value";
    // The value of `size` bytes in the field data, given by `make` from a cursor over them.
    auto inData = [&](std::uint64_t size, auto make) -> std::optional<TGffValue> {
      const std::optional<TCursor> at = Data(data, size, what);
      if (!at) return std::nullopt;
      return make(*at);
    };
    switch (static_cast<TGffFieldType>(type)) {
      case TGffFieldType::Byte:
        return static_cast<std::uint8_t>(data);
      case TGffFieldType::Char:
        return static_cast<std::int8_t>(static_cast<std::uint8_t>(data));
      case TGffFieldType::Word:
        return static_cast<std::uint16_t>(data);
      case TGffFieldType::Short:
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(data));
      case TGffFieldType::Dword:
        return data;
      case TGffFieldType::Int:
        return static_cast<std::int32_t>(data);
      case TGffFieldType::Dword64:
        return inData(8, [](const TCursor& at) { return TGffValue(at.U64(0)); });
      case TGffFieldType::Int64:
        return inData(8, [](const TCursor& at) { return TGffValue(static_cast<std::int64_t>(at.U64(0))); });
      case TGffFieldType::Float:
        return std::bit_cast<float>(data);
      case TGffFieldType::Double:
        return inData(8, [](const TCursor& at) { return TGffValue(std::bit_cast<double>(at.U64(0))); });
      case TGffFieldType::CExoString: {
        std::optional<std::string> text = Sized(data, 4, what);
        if (!text) return std::nullopt;
        return TGffExoString{std::move(*text)};
      }
      case TGffFieldType::CResRef: {
        std::optional<std::string> text = Sized(data, 1, what);
        if (!text) return std::nullopt;
        return TGffResRef{std::move(*text)};
      }
      case TGffFieldType::CExoLocString:
        return LocString(data, what);
      case TGffFieldType::Void: {
        const std::optional<TCursor> lengthField = Data(data, 4, what);
        if (!lengthField) return std::nullopt;
        const std::uint64_t length = lengthField->U32(0);
        const std::optional<TCursor> at = Data(std::uint64_t{data} + 4, length, what);
        if (!at || !Spend(length, what)) return std::nullopt;
        const std::span<const unsigned char> bytes = at->Bytes();
        return TGffVoid{std::vector<unsigned char>(bytes.begin(), bytes.end())};
      }
      case TGffFieldType::Struct:
        if (!Claim(data, index)) return std::nullopt;
        return TGffStructRef{data};
      case TGffFieldType::List:
        return List(index, data);
      case TGffFieldType::Orientation:
        return inData(16, [](const TCursor& at) {
          return TGffValue(TGffOrientation{{FloatAt(at, 0), FloatAt(at, 4), FloatAt(at, 8), FloatAt(at, 12)}});
        });
      case TGffFieldType::Vector:
        return inData(12, [](const TCursor& at) {
          return TGffValue(TGffVector{{FloatAt(at, 0), FloatAt(at, 4), FloatAt(at, 8)}});
        });
    }
    Refuse(FieldName(index) + " has the type " + std::to_string(type) + ", which GFF does not know");
    return std::nullopt;
  }

  bool ReadFields() {
    const std::uint64_t count = fields_.Size() / kGffFieldSize;
    structParent_.assign(static_cast<std::size_t>(structs_.Size() / kGffStructSize), kNoOwner);
    gff_.Fields.reserve(static_cast<std::size_t>(count));
    for (std::uint32_t i = 0; i < count; ++i) {
      const TCursor at = *fields_.At(std::uint64_t{i} * kGffFieldSize, kGffFieldSize);
      const std::uint32_t type = at.U32(kOffFieldType), labelIndex = at.U32(kOffFieldLabelIndex);
      const std::uint32_t data = at.U32(kOffFieldData);
      if (labelIndex >= labelTexts_.size())
        return Refuse("field " + std::to_string(i) + " names label " + std::to_string(labelIndex) +
                      ", but there are only " + std::to_string(labelTexts_.size()));
      gff_.Fields.push_back({labelTexts_[labelIndex], std::uint8_t{0}});
      std::optional<TGffValue> value = Value(i, type, data);
      if (!value) return false;
      gff_.Fields.back().Value = std::move(*value);
    }
    return true;
  }

  bool ReadStructs() {
    const std::uint64_t count = structs_.Size() / kGffStructSize;
    const std::uint64_t fieldCount = gff_.Fields.size();
    std::vector<std::uint32_t> fieldOwner(gff_.Fields.size(), kNoOwner);
    gff_.Structs.resize(static_cast<std::size_t>(count));
    for (std::uint32_t s = 0; s < count; ++s) {
      const TCursor at = *structs_.At(std::uint64_t{s} * kGffStructSize, kGffStructSize);
      TGffStruct& entry = gff_.Structs[s];
      entry.Type = at.U32(kOffStructType);
      const std::uint32_t data = at.U32(kOffStructData), fields = at.U32(kOffStructFieldCount);
      const std::string what = "struct " + std::to_string(s) + "'s " + std::to_string(fields) + " fields";
      // One field is stored in place; more as indices. Each is checked before the next is taken,
      // so no count makes the list longer than the fields that exist.
      if (fields == 0) entry.EmptyData = data;
      std::optional<TCursor> indices;
      if (fields > 1) {
        indices = In(fieldIndices_, data, 4ull * fields, what, "field indices");
        if (!indices) return false;
      }
      for (std::uint32_t f = 0; f < fields; ++f) {
        const std::uint32_t field = indices ? indices->U32(4ull * f) : data;
        if (field >= fieldCount)
          return Refuse("struct " + std::to_string(s) + " names field " + std::to_string(field) +
                        ", but there are only " + std::to_string(fieldCount));
        if (fieldOwner[field] != kNoOwner)
          return Refuse(FieldName(field) + " belongs to two structs (" + std::to_string(fieldOwner[field]) + " and " +
                        std::to_string(s) + ")");
        fieldOwner[field] = s;
        entry.Fields.push_back(field);
      }
    }
    return true;
  }

  // Walks the tree from the top level without recursion: every struct is met once at most, since
  // each is the value of one field and each field belongs to one struct.
  bool CheckDepth() {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> open = {{0, 0}};  // struct, depth
    while (!open.empty()) {
      const auto [s, depth] = open.back();
      open.pop_back();
      for (std::uint32_t field : gff_.Structs[s].Fields) {
        const TGffValue& value = gff_.Fields[field].Value;
        const auto* child = std::get_if<TGffStructRef>(&value);
        const auto* list = std::get_if<TGffList>(&value);
        if (!child && (!list || list->Structs.empty())) continue;
        if (depth + 1 > kGffMaxDepth)
          return Refuse("the structs nest deeper than " + std::to_string(kGffMaxDepth) + " levels");
        if (child) open.emplace_back(child->Struct, depth + 1);
        if (list)
          for (std::uint32_t next : list->Structs) open.emplace_back(next, depth + 1);
      }
    }
    return true;
  }

  TCursor file_;
  std::uint64_t copyBudget_;  // bytes of field data the values may still copy
  TCursor structs_, fields_, labels_, fieldData_, fieldIndices_, listIndices_;
  std::vector<std::string> labelTexts_;
  std::vector<std::uint32_t> structParent_;  // by struct, the field whose value it is
  TGff gff_;
  std::optional<TRefusal> refusal_;
};

bool VersionIs(std::span<const unsigned char> bytes, std::string_view expected) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    unsigned char c = bytes[4 + i];
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c != static_cast<unsigned char>(expected[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view GffFieldTypeName(TGffFieldType type) {
  constexpr std::string_view kNames[] = {"BYTE",          "CHAR",  "WORD",   "SHORT",  "DWORD",       "INT",
                                         "DWORD64",       "INT64", "FLOAT",  "DOUBLE", "CExoString",  "CResRef",
                                         "CExoLocString", "VOID",  "Struct", "List",   "Orientation", "Vector"};
  const auto index = static_cast<std::uint32_t>(type);
  return index < kGffFieldTypeCount ? kNames[index] : std::string_view("unknown");
}

const TGffField* TGff::Find(const TGffStruct& owner, std::string_view label) const {
  for (std::uint32_t field : owner.Fields)
    if (Fields[field].Label == label) return &Fields[field];
  return nullptr;
}

TGffField* TGff::Find(const TGffStruct& owner, std::string_view label) {
  const std::optional<std::uint32_t> index = FindIndex(owner, label);
  return index ? &Fields[*index] : nullptr;
}

std::optional<std::uint32_t> TGff::FindIndex(const TGffStruct& owner, std::string_view label) const {
  for (std::uint32_t field : owner.Fields)
    if (Fields[field].Label == label) return field;
  return std::nullopt;
}

std::uint32_t TGff::AddStruct(std::uint32_t type) {
  Structs.push_back({type, {}, std::nullopt});
  return static_cast<std::uint32_t>(Structs.size() - 1);
}

std::uint32_t TGff::AddField(std::uint32_t owner, std::string label, TGffValue value) {
  const auto index = static_cast<std::uint32_t>(Fields.size());
  Fields.push_back({std::move(label), std::move(value)});
  Structs.at(owner).Fields.push_back(index);
  Structs[owner].EmptyData.reset();
  return index;
}

void TGff::RemoveField(std::uint32_t owner, std::uint32_t field) {
  std::vector<std::uint32_t>& fields = Structs.at(owner).Fields;
  fields.erase(std::remove(fields.begin(), fields.end(), field), fields.end());
}

TGff Compact(const TGff& gff) {
  TGff out;
  out.FileType = gff.FileType;
  out.FileVersion = gff.FileVersion;
  if (gff.Structs.empty()) return out;
  // A frame walks one struct's fields, or one List field's structs; each is met once, since a
  // struct is the value of one field at most.
  struct TFrame {
    std::uint32_t From = 0, To = 0;  // the struct (or the List field), in gff and in out
    std::size_t Next = 0;            // its next field (or struct)
    bool List = false;
  };
  auto addStruct = [&](std::uint32_t from) {
    out.Structs.push_back({gff.Structs[from].Type, {}, gff.Structs[from].EmptyData});
    return static_cast<std::uint32_t>(out.Structs.size() - 1);
  };
  std::vector<TFrame> open = {{0, addStruct(0), 0, false}};
  while (!open.empty()) {
    TFrame& frame = open.back();
    if (frame.List) {
      const TGffList& list = std::get<TGffList>(gff.Fields[frame.From].Value);
      if (frame.Next == list.Structs.size()) {
        open.pop_back();
        continue;
      }
      const std::uint32_t from = list.Structs[frame.Next];
      const std::uint32_t to = addStruct(from);
      std::get<TGffList>(out.Fields[frame.To].Value).Structs.push_back(to);
      ++frame.Next;
      open.push_back({from, to, 0, false});
      continue;
    }
    const std::vector<std::uint32_t>& fields = gff.Structs[frame.From].Fields;
    if (frame.Next == fields.size()) {
      open.pop_back();
      continue;
    }
    const std::uint32_t from = fields[frame.Next++];
    const std::uint32_t owner = frame.To;
    const auto to = static_cast<std::uint32_t>(out.Fields.size());
    out.Fields.push_back(gff.Fields[from]);
    out.Structs[owner].Fields.push_back(to);
    if (const auto* child = std::get_if<TGffStructRef>(&gff.Fields[from].Value)) {
      const std::uint32_t next = addStruct(child->Struct);
      out.Fields[to].Value = TGffStructRef{next};
      open.push_back({child->Struct, next, 0, false});
    } else if (std::holds_alternative<TGffList>(gff.Fields[from].Value)) {
      out.Fields[to].Value = TGffList{};
      open.push_back({from, to, 0, true});
    }
  }
  return out;
}

namespace {

template <typename T>
bool SameBits(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, float>) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
  } else if constexpr (std::is_same_v<T, double>) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  } else if constexpr (std::is_same_v<T, TGffOrientation> || std::is_same_v<T, TGffVector>) {
    for (std::size_t i = 0; i < a.Values.size(); ++i)
      if (!SameBits(a.Values[i], b.Values[i])) return false;
    return true;
  } else {
    return a == b;
  }
}

}  // namespace

bool SameTree(const TGff& a, const TGff& b) {
  if (a.FileType != b.FileType || a.Structs.empty() != b.Structs.empty()) return false;
  if (a.Structs.empty()) return true;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> open = {{0, 0}};
  while (!open.empty()) {
    const auto [sa, sb] = open.back();
    open.pop_back();
    const TGffStruct& x = a.Structs[sa];
    const TGffStruct& y = b.Structs[sb];
    if (x.Type != y.Type || x.Fields.size() != y.Fields.size()) return false;
    for (std::size_t i = 0; i < x.Fields.size(); ++i) {
      const TGffField& fa = a.Fields[x.Fields[i]];
      const TGffField& fb = b.Fields[y.Fields[i]];
      if (fa.Label != fb.Label || fa.Value.index() != fb.Value.index()) return false;
      if (const auto* child = std::get_if<TGffStructRef>(&fa.Value)) {
        open.emplace_back(child->Struct, std::get<TGffStructRef>(fb.Value).Struct);
      } else if (const auto* list = std::get_if<TGffList>(&fa.Value)) {
        const TGffList& other = std::get<TGffList>(fb.Value);
        if (list->Structs.size() != other.Structs.size()) return false;
        for (std::size_t k = 0; k < list->Structs.size(); ++k) open.emplace_back(list->Structs[k], other.Structs[k]);
      } else if (!std::visit(
                     [&](const auto& value) {
                       using T = std::decay_t<decltype(value)>;
                       return SameBits(value, std::get<T>(fb.Value));
                     },
                     fa.Value)) {
        return false;
      }
    }
  }
  return true;
}

TRead<TGff> ReadGff(std::span<const unsigned char> bytes) {
  if (bytes.size() < 8 || !VersionIs(bytes, "V3.2")) {
    TRefusal refusal = Refused(TRefusalKind::NotThisFormat, "not a GFF file: the version is not \"V3.2\"");
    refusal.FileSize = bytes.size();
    return refusal;
  }
  return TReader(bytes).Read();
}

}  // namespace tarnwick::contents
