// Writing a content server repository: the winners of a stack hashed and compressed on workers,
// each new blob put in place complete, then the manifest, its .json and `latest`.
#include "publish/NwSyncWrite.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_set>

#include "contents/Gff.h"
#include "contents/GffWriter.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Place.h"
#include "platform/Process.h"
#include "format/PackReader.h"
#include "format/ResTypes.h"
#include "format/Text.h"

namespace tarnwick::publish {
namespace {

constexpr std::size_t kBatch = 128;  // resources a worker takes at once: neighbours in one pack

struct TSha1Hash {
  std::size_t operator()(const TSha1Digest& sha1) const {
    std::size_t hash = 0;
    for (std::size_t i = 0; i < sizeof hash; ++i) hash = hash << 8 | sha1[i];
    return hash;
  }
};

// At most `capacity` bytes taken at once, except that one taker always may.
class TByteBudget {
 public:
  explicit TByteBudget(std::uint64_t capacity) : capacity_(capacity) {}
  void Take(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return taken_ == 0 || taken_ + bytes <= capacity_; });
    taken_ += bytes;
  }
  void Give(std::uint64_t bytes) {
    {
      std::lock_guard lock(mutex_);
      taken_ -= bytes;
    }
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  const std::uint64_t capacity_;
  std::uint64_t taken_ = 0;
};

// One resource to publish: where its bytes lie, and what the manifest says of it.
struct TItem {
  analysis::TCopy Copy;
  std::uint32_t Source = 0;
  std::uint32_t Offset = 0;  // of its bytes in its source: the order in which a worker reads them
  TManifestEntry Resource;
};

// What one worker did with the blobs it saw to.
struct TTally {
  std::size_t Written = 0, Present = 0, Replaced = 0;
  std::uint64_t OnDisk = 0;
  void Add(const TTally& other) {
    Written += other.Written, Present += other.Present, Replaced += other.Replaced, OnDisk += other.OnDisk;
  }
};

std::vector<unsigned char> Encoded(std::span<const unsigned char> bytes, TCompression compression) {
  switch (compression) {
    case TCompression::Zstd:
      return ZstdBufferOf(bytes, kBlobMagic);
    case TCompression::Zlib:
      return ZlibBufferOf(bytes, kBlobMagic);
    default:
      return PlainBufferOf(bytes, kBlobMagic);
  }
}

// Puts `bytes` at `target` through a scratch file, flushed, renamed over what is there.
void PlaceBytes(const std::filesystem::path& target, std::string_view bytes) {
  TReplacingOutput out(target);
  out.File().Append(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  out.Commit();
}

// Whether a blob of `length` bytes can hold a resource of `size` bytes: the bytes as they are
// after the plain header, or a compressed stream after a longer one, never much longer than the
// resource (what zstd and zlib take at most for bytes they cannot make smaller, and a little more).
bool LengthFits(std::uint64_t length, std::uint32_t size) {
  if (length == std::uint64_t{kBufferBaseHeaderSize} + size) return true;
  return length > kBufferZlibHeaderSize && length <= kBufferLongestHeader + std::uint64_t{size} + size / 64 + 256;
}

// Whether the blob at `path` decodes to `size` bytes of the SHA-1 `sha1`, its header naming a known
// algorithm and `size`, and its length fitting.
bool BlobSound(const std::filesystem::path& path, const TSha1Digest& sha1, std::uint32_t size) {
  const TInputFile in(path);
  if (in.Size() > UINT32_MAX) return false;
  std::array<unsigned char, kBufferLongestHeader> bytes{};
  const std::size_t count = std::min<std::uint64_t>(bytes.size(), in.Size());
  in.ReadAt(0, std::span(bytes.data(), count));
  std::string why;
  const std::optional<TBufferHeader> header = ParseBufferHeader(std::span(bytes.data(), count), why, kBlobMagic);
  if (!header || header->UncompressedSize != size) return false;
  if (header->Algorithm == TCompression::None ? in.Size() != std::uint64_t{header->Size} + size
                                              : in.Size() <= header->Size)
    return false;
  TSha1 digest;
  try {
    DecompressBuffer(
        in, 0, static_cast<std::uint32_t>(in.Size()), size,
        [&](std::span<const unsigned char> piece) { digest.Update(std::as_bytes(piece)); }, kBlobMagic);
  } catch (const TBadCompressedData&) {
    return false;
  }
  return digest.Final() == sha1;
}

// The blobs of one run: which are done, and which of the 65,536 folders data/sha1/AB/CD are there.
//
// A blob already there costs one look at its name (its kind and length; --verify-existing reads it
// whole), a new one its unnamed file, one write, its link and its close; a folder is made once, when
// the first blob of it is, and the blobs of a folder this run made are not looked for at all: only
// this run has put anything there, each blob once.
class TBlobs {
 public:
  // `marker`: the file that tells, while it is there, that blobs may have been written and not yet
  // flushed; made before the first blob is written.
  TBlobs(const TPublishOptions& options, const TOpenDirectory& data, std::size_t blobs, std::filesystem::path marker)
      : options_(options), data_(data), marker_(std::move(marker)), newMode_(NewFileMode()),
        folders_(new std::atomic<unsigned char>[kFolders]) {
    for (std::size_t i = 0; i < kFolders; ++i) folders_[i] = kUnknown;
    for (auto& top : tops_) top = kUnknown;
    for (TClaims& claims : claims_) claims.Claimed.reserve(blobs / claims_.size() + blobs / 1024 + 16);
  }

  // True for the first caller with `sha1`: that one sees to its blob.
  bool Claim(const TSha1Digest& sha1) {
    TClaims& claims = claims_[sha1[0]];
    std::lock_guard lock(claims.Mutex);
    return claims.Claimed.insert(sha1).second;
  }

  // Whether it made the marker: a blob was to be written.
  std::atomic<bool> Marked = false;

  // Sees that the repository holds a sound blob of `bytes`; counts what it did in `tally`.
  void Ensure(const TSha1Digest& sha1, std::span<const unsigned char> bytes, TTally& tally) {
    const std::string hex = Sha1Hex(sha1);
    const std::size_t folder = std::size_t{sha1[0]} << 8 | sha1[1];
    const std::string name = FolderName(folder) + kSeparator + hex;  // below data/sha1
    const auto size = static_cast<std::uint32_t>(bytes.size());
    std::optional<TFileInfo> existing;
    if (folders_[folder] != kMadeHere) existing = data_.InfoAt(name);
    if (existing && existing->Kind == TFileKind::Regular && LengthFits(existing->Size, size) &&
        (!options_.VerifyExisting || BlobSound(data_.Path() / PathFromUtf8(name), sha1, size))) {
      ++tally.Present;
      tally.OnDisk += existing->Size;
      return;
    }
    const std::vector<unsigned char> encoded = Encoded(bytes, options_.Compression);
    if (!existing) MakeFolder(folder);
    std::call_once(marked_, [&] {
      PlaceBytes(marker_, {});
      Marked = true;
    });
    if (Write(folder, name, hex, encoded, existing.has_value()))
      ++(existing ? tally.Replaced : tally.Written);
    else
      ++tally.Present;  // made by someone else meanwhile
    tally.OnDisk += encoded.size();
  }

 private:
  static constexpr std::size_t kFolders = 1 << 16;
  static constexpr unsigned char kUnknown = 0, kThere = 1, kMadeHere = 2;
#ifdef _WIN32
  static constexpr char kSeparator = '\\';
#else
  static constexpr char kSeparator = '/';
#endif

  static std::string Hex2(std::size_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    return {kDigits[value >> 4 & 15], kDigits[value & 15]};
  }
  // AB/CD of the folder AB CD, below data/sha1.
  static std::string FolderName(std::size_t folder) { return Hex2(folder >> 8) + kSeparator + Hex2(folder & 255); }

  std::filesystem::path Shown(const std::string& name) const { return data_.Path() / PathFromUtf8(name); }

  // Makes data/sha1/AB and AB/CD where they are not yet; another writer making them meanwhile is
  // no failure.
  void MakeFolder(std::size_t folder) {
    if (folders_[folder] != kUnknown) return;
    const std::size_t top = folder >> 8;
    if (tops_[top] == kUnknown) {
      const int error = data_.MakeFolderAt(Hex2(top));
      if (error != 0 && error != EEXIST) ThrowFileError("Cannot create folder", Shown(Hex2(top)), error);
      tops_[top] = kThere;
    }
    const int error = data_.MakeFolderAt(FolderName(folder));
    if (error != 0 && error != EEXIST) ThrowFileError("Cannot create folder", Shown(FolderName(folder)), error);
    unsigned char unknown = kUnknown;
    folders_[folder].compare_exchange_strong(unknown, error == 0 ? kMadeHere : kThere);
  }

  // Writes the blob complete without a name (or under a hidden one), then names it: a new name
  // never replaces a file there (false when one came meanwhile); over a damaged blob, a rename.
  bool Write(std::size_t folder, const std::string& name, const std::string& hex, std::span<const unsigned char> encoded,
             bool replace) {
    const std::filesystem::path path = Shown(name);
    for (bool unnamed = true;; unnamed = false) {
      std::unique_ptr<TFileInDirectory> file =
          unnamed ? TFileInDirectory::CreateUnnamed(data_, path, 0666, FolderName(folder)) : nullptr;
      if (!file)
        file = TFileInDirectory::CreateNamed(data_, path, FolderName(folder) + kSeparator + Utf8Of(ScratchName(hex)));
      try {
        file->File().Append(encoded);
        if (options_.Seam) options_.Seam(TPublishStep::BlobWritten);
        if (!replace) return file->PlaceNew(name, newMode_);
        const std::string tempName = file->Unnamed() ? FolderName(folder) + kSeparator + Utf8Of(ScratchName(hex))
                                                     : file->TempName();
        if (const int error = file->ReplaceAt(tempName, name, newMode_, naming_); error != 0)
          ThrowFileError("Cannot create file", path, error);
        return true;
      } catch (const TCannotLinkUnnamed&) {
        if (!unnamed) throw TFileError("Cannot create file \"" + Utf8Of(path) + "\": no way to name it");
      }
    }
  }

  const TPublishOptions& options_;
  const TOpenDirectory& data_;
  const std::filesystem::path marker_;
  std::once_flag marked_;
  const mode_t newMode_;
  std::mutex naming_;  // held from a replacing blob's temporary name to its rename
  // The SHA-1s claimed, in 256 sets by their first byte, so that the workers seldom wait for each other.
  struct TClaims {
    std::mutex Mutex;
    std::unordered_set<TSha1Digest, TSha1Hash> Claimed;
  };
  std::array<TClaims, 256> claims_;
  std::unique_ptr<std::atomic<unsigned char>[]> folders_;
  std::array<std::atomic<unsigned char>, 256> tops_;
};

// True when the file at `path` holds exactly `bytes`.
bool Holds(const std::filesystem::path& path, std::span<const unsigned char> bytes) {
  const std::optional<TFileInfo> info = LookUp(path, false);
  if (!info || info->Kind != TFileKind::Regular || info->Size != bytes.size()) return false;
  const TInputFile in(path);
  std::vector<unsigned char> there(bytes.size());
  in.ReadAt(0, there);
  return std::equal(there.begin(), there.end(), bytes.begin());
}

std::string JsonNumber(std::uint64_t value) { return std::to_string(value); }

}  // namespace

contents::TGff ReadModuleIfo(const analysis::TStackPack& module) {
  const auto& entries = module.Contents.Entries;
  static const std::uint32_t kIfoType = StandardTypeOf("ifo");
  const auto ifo = std::find_if(entries.begin(), entries.end(), [](const TPackEntry& entry) {
    return entry.ResType == kIfoType && EqualsIgnoreCaseAscii(NameFromResRef(entry.ResRef), "module");
  });
  if (ifo == entries.end()) throw std::runtime_error("\"" + Utf8Of(module.Path) + "\" holds no module.ifo");
  const std::vector<unsigned char> bytes = ReadResourceBytes(TInputFile(module.Path, module.Contents.Stamp), *ifo);
  TRead<contents::TGff> read = contents::ReadGff(bytes);
  if (read.Refused())
    throw std::runtime_error("the module.ifo of \"" + Utf8Of(module.Path) + "\": " + read.Reason());
  return std::move(read.Value);
}

std::pair<std::string, std::string> ModuleNameAndDescription(const analysis::TStackPack& module) {
  const contents::TGff ifo = ReadModuleIfo(module);
  auto text = [&](std::string_view label) {
    const auto* value = ifo.Get<contents::TGffLocString>(ifo.TopLevel(), label);
    return value && !value->Strings.empty() ? Cp1252ToUtf8(value->Strings.front().Text) : std::string();
  };
  return {text("Mod_Name"), text("Mod_Description")};
}

bool IsVersion4Uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return text[14] == '4' && std::string_view("89abAB").find(text[19]) != std::string_view::npos;
}

std::optional<std::string> ModuleUuid(const contents::TGff& ifo) {
  const auto* uuid = ifo.Get<contents::TGffExoString>(ifo.TopLevel(), "Mod_UUID");
  if (!uuid || uuid->Text.empty()) return std::nullopt;
  return uuid->Text;
}

std::vector<unsigned char> PublishedModuleIfo(const contents::TGff& ifo, const std::string& uuid) {
  contents::TGff out;
  out.FileType = ifo.FileType;
  out.FileVersion = ifo.FileVersion;
  bool placed = false;
  const contents::TGffField uuidField{"Mod_UUID", contents::TGffExoString{uuid}};
  // Copies the struct and what lies below it; the reader has made sure the structs form a tree.
  std::function<std::uint32_t(std::uint32_t, bool)> copy = [&](std::uint32_t from, bool top) {
    const auto to = static_cast<std::uint32_t>(out.Structs.size());
    out.Structs.push_back({ifo.Structs[from].Type, {}, ifo.Structs[from].EmptyData});
    for (std::uint32_t index : ifo.Structs[from].Fields) {
      contents::TGffField field = ifo.Fields[index];
      if (top && (field.Label == "Mod_HakList" || field.Label == "Mod_Hak")) continue;
      if (top && field.Label == "Mod_UUID") {
        if (placed) continue;
        field = uuidField;
        placed = true;
      }
      if (auto* child = std::get_if<contents::TGffStructRef>(&field.Value)) child->Struct = copy(child->Struct, false);
      if (auto* list = std::get_if<contents::TGffList>(&field.Value))
        for (std::uint32_t& entry : list->Structs) entry = copy(entry, false);
      out.Structs[to].Fields.push_back(static_cast<std::uint32_t>(out.Fields.size()));
      out.Fields.push_back(std::move(field));
    }
    if (top && !placed) {
      out.Structs[to].Fields.push_back(static_cast<std::uint32_t>(out.Fields.size()));
      out.Fields.push_back(uuidField);
    }
    return to;
  };
  copy(0, true);
  return contents::WriteGff(out);
}

bool IsLeftOutType(std::uint32_t type) {
  static const std::uint32_t kNssType = StandardTypeOf("nss"), kGicType = StandardTypeOf("gic"),
                             kNdbType = ExtendedTypeOf("ndb");
  return type == kNssType || type == kNdbType || type == kGicType;
}

TRepositoryLock::TRepositoryLock(const std::filesystem::path& repository) {
  lock_ = TExclusiveLock::TryLock(repository / kLockFile);
  if (!lock_) throw TRepositoryBusy("\"" + Utf8Of(repository) + "\" is being written by another process");
}

TRepositoryLock::~TRepositoryLock() = default;

TPublishReport Publish(const analysis::TStack& stack, const TPublishInfo& info, const TPublishOptions& options,
                       const TTypeTable& types) {
  TPublishReport report;
  std::vector<TItem> items;
  for (std::size_t key = 0; key < stack.KeyCount(); ++key) {
    const analysis::TCopy copy = stack.Copies(key).front();
    const TPackEntry& entry = stack.Entry(copy);
    if (IsLeftOutType(entry.ResType)) {
      ++report.LeftOut;
      continue;
    }
    const std::string name = ToLowerAscii(NameFromResRef(entry.ResRef));
    auto refuse = [&](std::string reason) {
      report.Refused.push_back({analysis::ListedName(stack, copy, types),
                                analysis::PackName(stack.Packs()[copy.Pack]), std::move(reason)});
    };
    if (entry.ResourceSize > options.FileLimit)
      refuse(std::to_string(entry.ResourceSize) + " bytes, over the limit of " +
             std::to_string(options.FileLimit >> 20) + " MiB");
    else if (name.size() > kManifestResRefSize)
      refuse("a name of more than 16 characters");
    else if (entry.ResType > 0xFFFF)
      refuse("type " + std::to_string(entry.ResType) + " does not fit in 16 bits");
    else
      items.push_back({copy, stack.SourceIndexOf(copy), entry.OffsetToResource,
                       {{}, entry.ResourceSize, name, static_cast<std::uint16_t>(entry.ResType)}});
  }
  if (!report.Refused.empty()) return report;

  MakeDirectories(options.Repository);
  const TRepositoryLock lock(options.Repository);

  // Neighbours in a pack go together, so that each worker reads through its packs in order.
  std::sort(items.begin(), items.end(), [](const TItem& a, const TItem& b) {
    return std::tie(a.Copy.Pack, a.Source, a.Offset) < std::tie(b.Copy.Pack, b.Source, b.Offset);
  });
  // Every file read, opened once as the version the stack read.
  std::vector<std::vector<std::unique_ptr<TInputFile>>> files(stack.Packs().size());
  for (const TItem& item : items) {
    auto& sources = files[item.Copy.Pack];
    if (sources.size() <= item.Source) sources.resize(item.Source + 1);
    if (!sources[item.Source]) {
      const analysis::TStackSource source = stack.SourceOf(item.Copy);
      sources[item.Source] = std::make_unique<TInputFile>(source.Path, source.Stamp);
    }
  }

  MakeDirectories(options.Repository / kDataFolder);
  const TOpenDirectory data(options.Repository / kDataFolder);
  if (data.Error() != 0) ThrowFileError("Cannot open folder", options.Repository / kDataFolder, data.Error());
  // A run that wrote blobs and was stopped before it flushed them leaves the marker: the next run
  // flushes what it finds, even when it writes nothing itself.
  const std::filesystem::path marker = options.Repository / kUnflushedFile;
  const bool unflushed = LookUp(marker, false).has_value();
  TBlobs blobs(options, data, items.size(), marker);
  TTally tally;
  TByteBudget budget(options.BytesInFlight);
  std::atomic<std::size_t> next = 0;
  std::atomic<bool> failed = false;
  std::exception_ptr failure;
  std::mutex failureMutex;
  const std::size_t batches = (items.size() + kBatch - 1) / kBatch;
  auto work = [&] {
    TTally mine;
    try {
      std::vector<unsigned char> bytes;
      const TInputFile* readerFile = nullptr;
      std::optional<TResourceReader> reader;
      for (std::size_t batch; !failed && (batch = next++) < batches;) {
        for (std::size_t i = batch * kBatch; i < std::min(items.size(), (batch + 1) * kBatch) && !failed; ++i) {
          TItem& item = items[i];
          const TInputFile& file = *files[item.Copy.Pack][item.Source];
          if (&file != readerFile) reader.emplace(file), readerFile = &file;
          const std::uint64_t weight = 2 * std::uint64_t{item.Resource.Size} + 4096;
          budget.Take(weight);
          struct TGive {
            TByteBudget& Budget;
            std::uint64_t Weight;
            ~TGive() { Budget.Give(Weight); }
          } give{budget, weight};
          bytes.clear();
          reader->Read(stack.Entry(item.Copy), [&](std::span<const unsigned char> piece) {
            bytes.insert(bytes.end(), piece.begin(), piece.end());
            return true;
          });
          item.Resource.Sha1 = Sha1Of(std::as_bytes(std::span(bytes)));
          if (blobs.Claim(item.Resource.Sha1)) blobs.Ensure(item.Resource.Sha1, bytes, mine);
          if (bytes.capacity() > (1u << 20)) bytes = {};  // a large resource's buffer is not kept
        }
      }
    } catch (...) {
      std::lock_guard guard(failureMutex);
      if (!failure) failure = std::current_exception();
      failed = true;
    }
    std::lock_guard guard(failureMutex);
    tally.Add(mine);
  };
  {
    const unsigned threads = std::max(1u, std::min<unsigned>(options.Threads ? options.Threads : UsableCores(),
                                                             static_cast<unsigned>(std::max<std::size_t>(1, batches))));
    std::vector<std::jthread> workers;
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
  }
  if (failure) std::rethrow_exception(failure);

  std::vector<TManifestEntry> resources;
  resources.reserve(items.size());
  for (TItem& item : items) {
    report.TotalBytes += item.Resource.Size;
    resources.push_back(std::move(item.Resource));
  }
  const TManifest manifest = ManifestOf(std::move(resources));
  report.Entries = manifest.Entries.size();
  report.Mappings = manifest.Mappings.size();
  report.BlobsWritten = tally.Written;
  report.BlobsPresent = tally.Present;
  report.BlobsReplaced = tally.Replaced;
  report.OnDiskBytes = tally.OnDisk;

  // The blobs reach the disk before a manifest names them: one flush of the file system for all of
  // them, none for each. A run that wrote none and found no marker has nothing to flush.
  if (unflushed || blobs.Marked) {
    if (const int error = data.SyncFiles(); error != 0 && error != ENOSYS)
      ThrowFileError("Cannot flush", options.Repository, error);
    TOpenDirectory(options.Repository).RemoveAt(kUnflushedFile);
  }
  const std::vector<unsigned char> bytes = ManifestBytes(manifest);
  report.Manifest = Sha1Of(std::as_bytes(std::span(bytes)));
  MakeDirectories(options.Repository / kManifestsFolder);
  const std::filesystem::path manifestPath = options.Repository / ManifestPath(report.Manifest);
  if (!Holds(manifestPath, bytes)) {
    PlaceBytes(manifestPath, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    report.ManifestNew = true;
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  PlaceBytes(options.Repository / ManifestJsonPath(report.Manifest), ManifestJson(report, info, now.count()));
  if (options.Seam) options.Seam(TPublishStep::ManifestPlaced);
  PlaceBytes(options.Repository / kLatestFile, Sha1Hex(report.Manifest));
  return report;
}

std::string ManifestJson(const TPublishReport& report, const TPublishInfo& info, std::int64_t created) {
  std::string haks;
  for (const std::string& hak : info.Haks) haks += (haks.empty() ? "" : ", ") + JsonString(hak);
  std::string json = "{\n";
  auto member = [&](const char* key, const std::string& value, bool last = false) {
    json += std::string("  \"") + key + "\": " + value + (last ? "\n" : ",\n");
  };
  member("version", JsonNumber(kManifestVersion));
  member("sha1", JsonString(Sha1Hex(report.Manifest)));
  member("hash_tree_depth", "2");
  member("module_name", JsonString(info.ModuleName));
  member("description", JsonString(info.Description));
  member("includes_module_contents", info.WithModule ? "true" : "false");
  member("includes_client_contents", "false");
  member("haks", "[" + haks + "]");
  member("tlk", info.Tlk.empty() ? "null" : JsonString(info.Tlk));
  member("total_files", JsonNumber(report.Entries + report.Mappings));
  member("total_bytes", JsonNumber(report.TotalBytes));
  member("on_disk_bytes", JsonNumber(report.OnDiskBytes));
  member("left_out", JsonNumber(report.LeftOut));
  member("created", std::to_string(created));
  member("created_with", JsonString(info.CreatedWith), true);
  return json + "}\n";
}

}  // namespace tarnwick::publish
