// Collecting the loose files of a new pack: the walk of directories, what it leaves out, the
// canonical order and the clashes of names between sources.
#include "archive/PackSources.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "format/Text.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "prompt/SharedTexts.h"

namespace tarnwick::archive {
namespace {

// A file found below a directory, with what its name says, for the canonical order.
struct TFound {
  std::string Path;
  TFileInfo Info;
  std::string Upper;  // the base name, single-byte where it can be, ASCII letters in capitals
  std::uint32_t Type = 0;
};

// The type a file of a directory walk is taken as, or nothing: it is of an unknown type.
std::optional<std::uint32_t> TypeOfName(const std::string& fileName, const TSourceRules& rules) {
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::optional<std::string> ext = Utf8ToCp1252(std::string_view(fileName).substr(dot + 1));
  if (!ext || IsPackExtension(*ext)) return std::nullopt;
  const std::int32_t type =
      rules.Inject.NumberedTypes ? ExtToResTypeOrNumber(*ext, rules.Types) : ExtToResType(*ext, rules.Types);
  if (type < 0) return std::nullopt;
  return static_cast<std::uint32_t>(type);
}

std::string UpperBase(const std::string& fileName) {
  const std::string base = fileName.substr(0, fileName.rfind('.'));
  return ToUpperAscii(Utf8ToCp1252(base).value_or(base));
}

class TWalk {
 public:
  TWalk(const TSourceRules& rules, IPrompter& prompter, TPackSources& sources)
      : rules_(rules), prompter_(prompter), sources_(sources) {}

  // Every file below `root`, in the canonical order. Each real folder is walked once, however
  // many links lead to it (a lattice of links would otherwise be walked once for every path
  // through it): the first way to it in name order is taken, the others are left out.
  std::vector<TFound> FilesBelow(const std::string& root, const TFileInfo& rootInfo) {
    std::vector<TFound> found;
    std::vector<std::pair<std::filesystem::path, std::vector<std::pair<std::uint64_t, std::uint64_t>>>> pending;
    pending.push_back({PathFromUtf8(root), {{rootInfo.Device, rootInfo.Inode}}});
    walked_ = {{rootInfo.Device, rootInfo.Inode}};
    while (!pending.empty()) {
      auto [directory, above] = std::move(pending.back());
      pending.pop_back();
      std::vector<TDirectoryEntry> entries = ReadDirectory(directory, rules_.FollowLinks);
      // In name order, so that which way into a folder is taken does not hang on the listing; the
      // folders found go on the stack last first, so that they are walked in name order too.
      std::sort(entries.begin(), entries.end(),
                [](const TDirectoryEntry& a, const TDirectoryEntry& b) { return a.Name < b.Name; });
      const std::size_t stacked = pending.size();
      for (TDirectoryEntry& entry : entries) {
        std::string path = Utf8Of(directory / PathFromUtf8(entry.Name));
        if (entry.Name[0] == '.') {
          LeaveOut(path, sources_.LeftOut.Hidden, "is hidden");
          continue;
        }
        switch (entry.Info.Kind) {
          case TFileKind::Link:
            LeaveOut(path, sources_.LeftOut.Links,
                     rules_.FollowLinks ? "is a link that leads nowhere" : "is a link (--follow-links follows links)");
            continue;
          case TFileKind::Other:
            LeaveOut(path, sources_.LeftOut.Other, "is not a regular file");
            continue;
          case TFileKind::Directory: {
            const std::pair<std::uint64_t, std::uint64_t> identity{entry.Info.Device, entry.Info.Inode};
            if (std::find(above.begin(), above.end(), identity) != above.end()) {
              LeaveOut(path, sources_.LeftOut.Links, "leads back into a folder above it");
              continue;
            }
            if (!walked_.insert(identity).second) {
              LeaveOut(path, sources_.LeftOut.Again, "is a folder taken already by another way");
              continue;
            }
            auto inner = above;
            inner.push_back(identity);
            pending.push_back({PathFromUtf8(path), std::move(inner)});
            continue;
          }
          case TFileKind::Regular:
            break;
        }
        const std::optional<std::uint32_t> type = TypeOfName(entry.Name, rules_);
        if (!type) {
          LeaveOut(path, sources_.LeftOut.UnknownType, "is of an unknown type");
          continue;
        }
        found.push_back({std::move(path), entry.Info, UpperBase(entry.Name), *type});
      }
      std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(stacked), pending.end());
    }
    // Ties (names that clash) go by path, so that which of two is refused does not hang on the listing.
    std::sort(found.begin(), found.end(), [](const TFound& a, const TFound& b) {
      if (a.Upper != b.Upper) return a.Upper < b.Upper;
      if (a.Type != b.Type) return a.Type < b.Type;
      return a.Path < b.Path;
    });
    return found;
  }

 private:
  void LeaveOut(const std::string& path, std::size_t& count, const char* why) {
    ++count;
    if (!rules_.Strict) return;
    prompter_.Message(TMessageKind::Error, "ERROR: \"" + path + "\" " + why + ".");
    sources_.Refused = true;
  }

  const TSourceRules& rules_;
  IPrompter& prompter_;
  TPackSources& sources_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> walked_;  // folders by device and inode
};

}  // namespace

TPackSources CollectSources(std::span<const std::string> inputs, const TSourceRules& rules, IPrompter& prompter) {
  TPackSources sources;
  THAKFile judge;
  judge.Types = rules.Types;
  judge.Format = rules.Format;
  // The first path of each name and type, to name both when another gives the same.
  std::unordered_map<std::string, std::size_t> firstOf;
  firstOf.reserve(inputs.size());
  auto add = [&](const std::string& path, const TFileInfo* known) {
    tHAKFileRecord record;
    const TInjectOutcome outcome = judge.JudgeLooseFile(path, prompter, rules.Inject, false, nullptr, record, known);
    if (outcome == TInjectOutcome::Vanished) {
      prompter.Message(TMessageKind::Error, std::string(kFileDoesNotExist) + " \"" + path + "\"");
    }
    if (outcome != TInjectOutcome::Added) {
      sources.Refused = true;
      return;
    }
    std::string key = ToUpperAscii(NameFromResRef(record.ResRef));
    key.push_back('\0');
    key.append(reinterpret_cast<const char*>(&record.ResType), sizeof record.ResType);
    const auto [first, added] = firstOf.emplace(std::move(key), sources.Records.size());
    if (!added) {
      const tHAKFileRecord& earlier = sources.Records[first->second];
      prompter.Message(TMessageKind::Error,
                       "ERROR: \"" + earlier.SourcePath.string() + "\" and \"" + path + "\" are both the resource \"" +
                           ShownFileName(record.ResRef, record.ResType, rules.Types) + "\" (letter case ignored).");
      sources.Refused = true;
      return;
    }
    sources.Records.push_back(std::move(record));
  };

  TWalk walk(rules, prompter, sources);
  for (const std::string& input : inputs) {
    std::optional<TFileInfo> info;
    try {
      info = LookUp(PathFromUtf8(input));
    } catch (const TFileError& error) {
      prompter.Message(TMessageKind::Error, error.what());
      sources.Refused = true;
      continue;
    }
    if (!info || info->Kind != TFileKind::Directory) {
      add(input, info ? &*info : nullptr);
      continue;
    }
    for (const TFound& found : walk.FilesBelow(input, *info)) add(found.Path, &found.Info);
  }
  if (rules.Sort) {
    // The names in capitals once each, not once for every comparison.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(sources.Records.size());
    for (std::size_t i = 0; i < sources.Records.size(); ++i)
      keys.emplace_back(ToUpperAscii(NameFromResRef(sources.Records[i].ResRef)), i);
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return sources.Records[a.second].ResType < sources.Records[b.second].ResType;
    });
    std::vector<tHAKFileRecord> sorted;
    sorted.reserve(keys.size());
    for (const auto& [key, i] : keys) sorted.push_back(std::move(sources.Records[i]));
    sources.Records = std::move(sorted);
  }
  return sources;
}

std::vector<TOutputResource> OutputResourcesOf(std::vector<tHAKFileRecord> records) {
  std::vector<TOutputResource> resources;
  resources.reserve(records.size());
  for (tHAKFileRecord& record : records)
    resources.push_back({record.ResRef, record.ResType, std::move(record.SourcePath), 0, record.ResourceSize, {}});
  return resources;
}

std::string LeftOutLine(const TLeftOut& leftOut) {
  std::vector<std::string> parts;
  auto part = [&](std::size_t count, const char* one, const char* many) {
    if (count > 0) parts.push_back(std::to_string(count) + " " + (count == 1 ? one : many));
  };
  part(leftOut.Hidden, "hidden file", "hidden files");
  part(leftOut.UnknownType, "file of unknown type", "files of unknown type");
  part(leftOut.Links, "link", "links");
  part(leftOut.Other, "file that is not a regular file", "files that are not regular files");
  part(leftOut.Again, "folder reached again through a link", "folders reached again through links");
  std::string line = "Left out ";
  for (std::size_t i = 0; i < parts.size(); ++i)
    line += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return line + " (--strict refuses them).";
}

}  // namespace tarnwick::archive
