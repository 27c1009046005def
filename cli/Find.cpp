// tarnwick-cli find: resources whose file name matches a glob, in packs given or found under
// directories, optionally only those whose bytes hold a text or a byte string.
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "archive/KeyPack.h"
#include "cli/CliPrompter.h"
#include "cli/Commands.h"
#include "cli/JsonWriter.h"
#include "cli/PackOrKey.h"
#include "format/PackReader.h"
#include "format/Sha1.h"
#include "format/Text.h"

namespace tarnwick::cli {
namespace {

// Searches packs for resources by file name and, if asked, by content, and prints the hits as
// lines or as JSON. RunFind splits the arguments into patterns and places and fills one request,
// which the finder only refers to, so the request must outlive it. Each place goes to
// SearchDirectory or SearchPack; a directory is reduced to a sorted list of files that pass
// through SearchPack too. The name is tested first, and resource bytes are read only for entries
// that pass it, piece by piece through Examine. A pack that fails is reported and the search goes
// on, with the failure kept for the exit status.
constexpr TOptionSpec kOptions[] = {{"contains", true}, {"bytes", true}, {"sha1"}, {"json"}};

const std::string kHelp =
    "Usage: tarnwick-cli find PATTERN... (PACK | DIR)... [--contains TEXT | --bytes HEX] [--sha1]\n"
    "                        [--json]\n"
    "\n"
    "Prints the resources whose file name NAME.EXT matches one of the glob PATTERNs, in the packs\n"
    "PACK given and in every pack found under each directory DIR (in its subdirectories too; links\n"
    "are not followed), one line a resource:\n"
    "  PACK: NAME.EXT (SIZE)\n"
    "In a PATTERN \"*\" stands for any run of characters and \"?\" for one; letter case is ignored.\n"
    "Quote the patterns so that the shell does not expand them. The patterns are the arguments up\n"
    "to the first one after them that names an existing file or directory; the packs and\n"
    "directories are that one and all that follow. A key file of the base game (given, or found\n"
    "under a DIR such as the game's folder) is searched with its BIFs as one pack.\n"
    "\n"
    "Options:\n"
    "  --contains TEXT  only resources whose bytes hold TEXT (its bytes as given, letter case kept)\n"
    "  --bytes HEX      only resources whose bytes hold the bytes HEX: pairs of hexadecimal digits,\n"
    "                   spaces between them allowed (\"4e 43 53\")\n"
    "  --sha1           add each resource's SHA-1 digest to its line (forty hexadecimal digits)\n"
    "  --json           print one JSON object instead:\n"
    "                   {\"hits\": [{\"pack\": \"a.hak\", \"index\": 0, \"name\": \"sword\", \"type\": 2002,\n"
    "                   \"ext\": \"mdl\", \"size\": 512, \"sha1\": \"...\"}, ...]}\n"
    "                   (\"sha1\" only with --sha1; \"ext\" is null for a type not in the table)\n"
    + std::string(kExtendedTypesHelp) +
    "  -h, --help       show this help\n"
    "\n"
    "Each resource is read at most once, and only with --contains, --bytes or --sha1.\n"
    "Exit status: 0 something found; 1 nothing found; 2 usage error, or a PACK or directory that\n"
    "could not be read (told on standard error; the others, and the rest of a DIR, are still\n"
    "searched).\n";

// The bytes --bytes gives: hexadecimal pairs, blanks between pairs allowed.
std::string ParseHex(const std::string& text) {
  // Gives -1 for anything that is no hexadecimal digit, which the caller tests as a value below
  // zero.
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < text.size();) {
    // Blanks are skipped only where a pair would start: "4e 43" is two bytes, while "4 e" is
    // refused because a blank stands where the low digit belongs.
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    const int high = digit(text[i]);
    // An odd digit at the end has no partner and gets -1, so it is refused and not read as half a
    // byte.
    const int low = i + 1 < text.size() ? digit(text[i + 1]) : -1;
    if (high < 0 || low < 0)
      throw TUsageError("--bytes takes pairs of hexadecimal digits, not \"" + text + "\"", "find");
    // For "4e" this is 4 * 16 + 14 = 78, the letter N.
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // Text of blanks alone gets this far without a byte. An empty needle must not go on, since
  // TStreamSearch subtracts one from the needle's size.
  if (bytes.empty()) throw TUsageError("--bytes needs at least one byte", "find");
  return bytes;
}

// Looks for `needle` in bytes fed a piece at a time, across the seams between pieces.
class TStreamSearch {
 public:
  // Keeps a reference to the needle, which must be non-empty and outlive the search.
  explicit TStreamSearch(const std::string& needle) : needle_(needle) {}

  // True once the needle has been seen.
  bool Feed(std::span<const unsigned char> piece) {
    if (found_) return true;
    // The seam: what was kept of the earlier pieces, then the start of this one.
    if (!tail_.empty()) {
      // A match across the seam has at least one byte on each side, so size - 1 bytes from either
      // side are enough. For the needle "abcd", a kept tail "xab" and a piece "cdy" give "xabcdy",
      // which holds it.
      std::string seam = tail_;
      seam.append(reinterpret_cast<const char*>(piece.data()), std::min(piece.size(), needle_.size() - 1));
      if (Holds(seam.data(), seam.size())) return found_ = true;
    }
    if (Holds(piece.data(), piece.size())) return found_ = true;
    // A needle of one byte cannot cross a seam: nothing is kept and the tail stays empty.
    const std::size_t keep = needle_.size() - 1;
    const std::size_t fromPiece = std::min(piece.size(), keep);
    tail_.append(reinterpret_cast<const char*>(piece.data() + piece.size() - fromPiece), fromPiece);
    // Pieces shorter than the needle add up in the tail: "a", "b" and "c" leave "abc", and a
    // following "d" completes "abcd". Trimming from the front keeps the newest bytes and bounds
    // the tail.
    if (tail_.size() > keep) tail_.erase(0, tail_.size() - keep);
    return false;
  }

 private:
  bool Holds(const void* bytes, std::size_t size) const {
#ifdef _WIN32
    // No memmem in the Windows C runtime.
    return std::string_view(static_cast<const char*>(bytes), size).find(needle_) != std::string_view::npos;
#else
    // Both sides are given with their sizes, so zero bytes in the needle or in the resource do not
    // end the search.
    return ::memmem(bytes, size, needle_.data(), needle_.size()) != nullptr;
#endif
  }

  const std::string& needle_;
  std::string tail_;
  bool found_ = false;
};

// Needle holds either the text of --contains or the bytes of --bytes; without one, content is not
// tested. Types must be set before the finder is used, as NameMatches dereferences it.
struct TFindRequest {
  std::vector<TNamePattern> Patterns;
  std::optional<std::string> Needle;
  bool Sha1 = false;
  const TTypeTable* Types = nullptr;
};

// Holds its own copy of the entry, because the pack it came from is gone when SearchPack returns.
// Sha1 stays empty unless digests were asked for.
struct THit {
  std::string Pack;
  std::size_t Index = 0;
  TPackEntry Entry;
  std::string Sha1;
};

// Where the patterns end: at the first argument after the first that names something on disk.
std::size_t FirstPlace(const std::vector<std::string>& positional) {
  // Starts at 1 because the first argument is a pattern even if a file of that name exists.
  for (std::size_t i = 1; i < positional.size(); ++i) {
    std::error_code error;
    // Looks at the link itself, so a dangling link counts as a place. Only a definite "not found"
    // is passed over; an argument that cannot be examined is taken as a place and fails when it is
    // searched.
    if (std::filesystem::symlink_status(PathFromUtf8(positional[i]), error).type() !=
        std::filesystem::file_type::not_found)
      return i;
  }
  throw TUsageError("no PACK or DIR given: \"" + positional.back() + "\" does not exist", "find");
}

class TFinder {
 public:
  explicit TFinder(const TFindRequest& request) : request_(request) {}

  // Searches one pack; false when it could not be read (told on standard error). `quietIfNotPack`
  // skips a file that is not a pack at all, as a directory search does.
  bool SearchPack(const std::string& path, bool quietIfNotPack) {
    try {
      // A key file of the base game is searched as one pack, its resources' bytes in its BIFs.
      TReadablePack pack;
      if (archive::IsKeyFile(PathFromUtf8(path))) {
        pack = ReadKeyOrFail(path);
      } else {
        TPackRead read = ReadPack(PathFromUtf8(path));
        if (read.RefusedAs(TRefusalKind::NotThisFormat) && quietIfNotPack) return true;
        if (read.Refused()) {
          PrintMessage(NotValidPackMessage(path, read.Reason()));
          return false;
        }
        pack.Contents = std::move(read.Value);
        pack.Files.emplace_back(PathFromUtf8(path), pack.Contents.Stamp);
      }
      std::optional<TReadableFiles> files;
      // Each span of a file is read once, and all of them within what the file can honestly hold:
      // a resource past that is told, and the pack's other resources are still searched.
      TReadBudget budget;
      std::vector<std::unordered_map<TResourceSpan, TExamined, TResourceSpanHash>> bySpan(pack.Files.size());
      bool ok = true;
      for (std::size_t i = 0; i < pack.Contents.Entries.size(); ++i) {
        const TPackEntry& entry = pack.Contents.Entries[i];
        if (!NameMatches(entry)) continue;
        THit hit{path, i, entry, {}};
        if (request_.Needle || request_.Sha1) {
          if (!files) files.emplace(pack);
          auto [known, added] = bySpan[pack.FileIndexOf(i)].try_emplace(SpanOf(entry));
          if (added) {
            const TInputFile& file = files->FileOfEntry(i);
            if (!budget.Take(file, entry.ResourceSize)) {
              PrintMessage(VisibleText(path + ": resource " + std::to_string(i) + " (\"" +
                                       ShownFileName(entry.ResRef, entry.ResType, *request_.Types) + "\", " +
                                       std::to_string(entry.ResourceSize) +
                                       " bytes) is not searched: " + TReadBudget::Refusal(file)));
              known->second.Skipped = true;
              ok = false;
            } else {
              known->second = Examine(files->ReaderOfEntry(i), entry);
            }
          }
          if (known->second.Skipped || !known->second.Found) continue;
          hit.Sha1 = known->second.Sha1;
        }
        hits_.push_back(std::move(hit));
      }
      return ok;
    } catch (const std::exception& error) {
      PrintMessage(error.what());
      return false;
    }
  }

  // Searches every pack under `directory`, in name order; false when a part could not be read. A
  // folder that cannot be read is told and the rest searched: one closed folder hides nothing else.
  bool SearchDirectory(const std::string& directory) {
    bool ok = true;
    std::vector<std::string> files;
    const std::filesystem::path root = PathFromUtf8(directory);
    std::vector<std::filesystem::path> folders{root};
    while (!folders.empty()) {
      const std::filesystem::path folder = std::move(folders.back());
      folders.pop_back();
      std::error_code error;
      std::filesystem::directory_iterator it(folder, error), end;
      for (; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        const std::filesystem::file_type type = it->symlink_status(typeError).type();
        if (type == std::filesystem::file_type::regular)
          files.push_back(PathBelow(directory, it->path().lexically_relative(root)));
        else if (type == std::filesystem::file_type::directory)
          folders.push_back(it->path());
      }
      if (error) {
        PrintMessage(FileErrorMessage("Cannot read directory", folder, error.value()));
        ok = false;
      }
    }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) ok = SearchPack(file, true) && ok;
    return ok;
  }

  const std::vector<THit>& Hits() const { return hits_; }

 private:
  bool NameMatches(const TPackEntry& entry) const {
    const std::string name = ToUpperAscii(ResourceFileName(entry.ResRef, entry.ResType, *request_.Types));
    for (const TNamePattern& pattern : request_.Patterns)
      if (pattern.Matches(name)) return true;
    return false;
  }

  // What reading a span found: whether it holds the needle, and its digest when asked for.
  struct TExamined {
    bool Found = false;
    bool Skipped = false;  // not read: past what the file can honestly hold
    std::string Sha1;
  };

  // Reads the resource once for what was asked.
  TExamined Examine(TResourceReader& reader, const TPackEntry& entry) const {
    std::optional<TStreamSearch> search;
    if (request_.Needle) search.emplace(*request_.Needle);
    std::optional<TSha1> digest;
    if (request_.Sha1) digest.emplace();
    TExamined examined;
    examined.Found = !search;
    reader.Read(entry, [&](std::span<const unsigned char> piece) {
      if (digest) digest->Update(std::as_bytes(piece));
      if (search) examined.Found = search->Feed(piece);
      return digest || !examined.Found;
    });
    if (digest) examined.Sha1 = Sha1Hex(digest->Final());
    return examined;
  }

  const TFindRequest& request_;
  std::vector<THit> hits_;
};

void PrintHits(const std::vector<THit>& hits, const TTypeTable& types, bool sha1) {
  for (const THit& hit : hits) {
    std::string line = VisibleText(hit.Pack + ": " + ShownFileName(hit.Entry.ResRef, hit.Entry.ResType, types) + " (" +
                                   std::to_string(hit.Entry.ResourceSize) + ")");
    if (sha1) line += " " + hit.Sha1;
    Print(line + "\n");
  }
}

void PrintJson(const std::vector<THit>& hits, const TTypeTable& types, bool sha1) {
  TJsonWriter json;
  json.BeginObject().Key("hits").BeginArray();
  for (const THit& hit : hits) {
    json.BeginObject().Member("pack", hit.Pack).Member("index", hit.Index);
    ResourceMembers(json, hit.Entry, types).Member("size", hit.Entry.ResourceSize);
    if (sha1) json.Member("sha1", hit.Sha1);
    json.End();
  }
  json.End().End().Finish();
}

int RunFind(const TParsedArgs& args) {
  if (args.Has("contains") && args.Has("bytes")) throw TUsageError("--contains and --bytes exclude each other", "find");
  TFindRequest request;
  request.Types = &TypesOf(args);
  request.Sha1 = args.Has("sha1");
  if (auto text = args.Value("contains")) {
    if (text->empty()) throw TUsageError("--contains needs a text", "find");
    request.Needle = *text;
  }
  if (auto hex = args.Value("bytes")) request.Needle = ParseHex(*hex);

  // Patterns take the indices below firstPlace and places the rest, so with *.mdl *.ssf a.hak it
  // is 2.
  const std::size_t firstPlace = FirstPlace(args.Positional);
  for (std::size_t i = 0; i < firstPlace; ++i) request.Patterns.emplace_back(args.Positional[i]);

  TFinder finder(request);
  bool ok = true;
  for (std::size_t i = firstPlace; i < args.Positional.size(); ++i) {
    const std::string& place = args.Positional[i];
    std::error_code error;
    // This test follows links, so a link to a directory given on the command line is searched,
    // unlike links met inside one.
    const bool directory = std::filesystem::is_directory(PathFromUtf8(place), error);
    ok = (directory ? finder.SearchDirectory(place) : finder.SearchPack(place, false)) && ok;
  }
  if (args.Has("json"))
    PrintJson(finder.Hits(), *request.Types, request.Sha1);
  else
    PrintHits(finder.Hits(), *request.Types, request.Sha1);
  // An unreadable place outranks the result: the hits are printed, but the status is kExitUsage
  // even if something was found.
  if (!ok) return kExitUsage;
  return finder.Hits().empty() ? kExitFailed : kExitOk;
}

// The packs and directories; the first argument is always a PATTERN of resource names (the others
// are expanded where they name files, and then name them).
bool NamesFiles(std::span<const std::string>, std::size_t index) { return index > 0; }

}  // namespace

const TCommand kFindCommand{
    .Name = "find",
    .Synopsis = "find PATTERN... (PACK | DIR)...",
    .Summary = "find resources by name glob, text or bytes in packs and directories",
    .Help = kHelp,
    .Options = kOptions,
    .PositionalNames = {"PATTERN", "PACK"},
    .OptionalPositionals = kAnyNumber,
    .Run = RunFind,
    .NamesFiles = NamesFiles,
};

}  // namespace tarnwick::cli
