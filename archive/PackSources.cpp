// Collecting the loose files of a new pack: the walk of directories, what it leaves out, the
// canonical order and the clashes of names between sources.
#include "archive/PackSources.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include "format/Text.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Process.h"
#include "prompt/SharedTexts.h"

namespace tarnwick::archive {
namespace {

// A file found below a directory, with what its name says, for the canonical order. Its folder is
// told by number (TWalk::PathOf), not by a path of its own for each of a million files.
struct TFound {
  std::uint32_t Directory = 0;
  std::uint32_t Type = 0;
  TFileInfo Info;
  std::string Name;   // the bytes of the name, as the folder holds them
  std::string Upper;  // the base name, single-byte where it can be, ASCII letters in capitals
};

// The type a file of a directory walk is taken as, or nothing: it is of an unknown type.
std::optional<std::uint32_t> TypeOfName(const std::string& fileName, const TSourceRules& rules) {
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::optional<std::string> ext = Utf8ToCp1252(std::string_view(fileName).substr(dot + 1));
  if (!ext || IsPackExtension(*ext)) return std::nullopt;
  return rules.Inject.NumberedTypes ? ExtToResTypeOrNumber(*ext, rules.Types) : ExtToResType(*ext, rules.Types);
}

// Called only for names that TypeOfName accepted, so there is a dot to cut at. A base that
// windows-1252 cannot store keeps its UTF-8 bytes, so the file still gets a place in the order and
// is left to JudgeLooseFile.
std::string UpperBase(const std::string& fileName) {
  const std::string base = fileName.substr(0, fileName.rfind('.'));
  return ToUpperAscii(Utf8ToCp1252(base).value_or(base));
}

// The resources taken so far by name and type, to find the first of each when another gives the
// same: an open table of their positions with a part of each hash, probed in line, in one block (a
// node for each of a million files would stay in the heap beside the blocks of their paths after
// it is gone). The names themselves are looked at only when hashes meet.
class TFirstOf {
 public:
  explicit TFirstOf(const std::function<std::string(std::size_t)>& keyAt) : keyAt_(keyAt) {}

  // Makes room for `count` positions in all.
  void Reserve(std::size_t count) {
    if (count * 2 > slots_.size()) Grow(count * 2);
  }
  // The position taken first with `key`, or nothing; then `position` is taken with it.
  std::optional<std::size_t> Take(const std::string& key, std::size_t position) {
    Reserve(taken_ + 1);
    const std::size_t hash = std::hash<std::string>{}(key);
    for (std::size_t slot = hash & (slots_.size() - 1);; slot = (slot + 1) & (slots_.size() - 1)) {
      TSlot& at = slots_[slot];
      if (at.Position == 0) {
        at = {static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(position + 1)};
        ++taken_;
        return std::nullopt;
      }
      if (at.Hash == static_cast<std::uint32_t>(hash) && keyAt_(at.Position - 1) == key) return at.Position - 1;
    }
  }

 private:
  struct TSlot {
    std::uint32_t Hash = 0, Position = 0;  // Position: 1 + the resource's; 0 for an empty slot
  };
  void Grow(std::size_t least) {
    std::size_t size = 16;
    while (size < least) size *= 2;
    std::vector<TSlot> old = std::exchange(slots_, std::vector<TSlot>(size));
    for (const TSlot& at : old) {
      if (at.Position == 0) continue;
      std::size_t slot = std::hash<std::string>{}(keyAt_(at.Position - 1)) & (size - 1);
      while (slots_[slot].Position != 0) slot = (slot + 1) & (size - 1);
      slots_[slot] = at;
    }
  }
  std::function<std::string(std::size_t)> keyAt_;
  std::vector<TSlot> slots_;
  std::size_t taken_ = 0;
};

class TWalk {
 public:
  TWalk(const TSourceRules& rules, IPrompter& prompter, TPackSources& sources)
      : rules_(rules), prompter_(prompter), sources_(sources) {}

  // Every file below `root`, in the canonical order. Each real folder is walked once, however
  // many links lead to it (a lattice of links would otherwise be walked once for every path
  // through it): the first way to it in name order is taken, the others are left out.
  // A deque, so that whoever takes them from the front gives their memory back as it goes.
  std::deque<TFound> FilesBelow(const std::string& root, const TFileInfo& rootInfo) {
    std::deque<TFound> found;
    std::vector<std::pair<std::filesystem::path, std::vector<std::pair<std::uint64_t, std::uint64_t>>>> pending;
    pending.push_back({PathFromUtf8(root), {{rootInfo.Device, rootInfo.Inode}}});
    walked_ = {{rootInfo.Device, rootInfo.Inode}};
    directories_.clear();
    while (!pending.empty()) {
      auto [directory, above] = std::move(pending.back());
      pending.pop_back();
      const auto number = static_cast<std::uint32_t>(directories_.size());
      directories_.push_back(directory);
      std::vector<TDirectoryEntry> entries = ReadDirectory(directory, rules_.FollowLinks);
      // In name order, so that which way into a folder is taken does not hang on the listing; the
      // folders found go on the stack last first, so that they are walked in name order too.
      std::sort(entries.begin(), entries.end(),
                [](const TDirectoryEntry& a, const TDirectoryEntry& b) { return a.Name < b.Name; });
      const std::size_t stacked = pending.size();
      for (TDirectoryEntry& entry : entries) {
        const auto path = [&] { return Utf8Of(directory / PathFromUtf8(entry.Name)); };
        if (entry.Name[0] == '.') {
          LeaveOut(path(), sources_.LeftOut.Hidden, "is hidden");
          continue;
        }
        switch (entry.Info.Kind) {
          case TFileKind::Link:
            LeaveOut(path(), sources_.LeftOut.Links,
                     rules_.FollowLinks ? "is a link that leads nowhere" : "is a link (--follow-links follows links)");
            continue;
          case TFileKind::Other:
            LeaveOut(path(), sources_.LeftOut.Other, "is not a regular file");
            continue;
          case TFileKind::Directory: {
            const std::pair<std::uint64_t, std::uint64_t> identity{entry.Info.Device, entry.Info.Inode};
            if (std::find(above.begin(), above.end(), identity) != above.end()) {
              LeaveOut(path(), sources_.LeftOut.Links, "leads back into a folder above it");
              continue;
            }
            if (!walked_.insert(identity).second) {
              LeaveOut(path(), sources_.LeftOut.Again, "is a folder taken already by another way");
              continue;
            }
            auto inner = above;
            inner.push_back(identity);
            pending.push_back({directory / PathFromUtf8(entry.Name), std::move(inner)});
            continue;
          }
          case TFileKind::Regular:
            break;
        }
        const std::optional<std::uint32_t> type = TypeOfName(entry.Name, rules_);
        if (!type) {
          LeaveOut(path(), sources_.LeftOut.UnknownType, "is of an unknown type");
          continue;
        }
        std::string upper = UpperBase(entry.Name);
        found.push_back({number, *type, entry.Info, std::move(entry.Name), std::move(upper)});
      }
      std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(stacked), pending.end());
    }
    // Ties (names that clash) go by path, so that which of two is refused does not hang on the listing.
    std::sort(found.begin(), found.end(), [this](const TFound& a, const TFound& b) {
      if (a.Upper != b.Upper) return a.Upper < b.Upper;
      if (a.Type != b.Type) return a.Type < b.Type;
      return PathOf(a) < PathOf(b);
    });
    return found;
  }

  // The path of a file found by the last FilesBelow, UTF-8.
  std::string PathOf(const TFound& found) const {
    return Utf8Of(directories_[found.Directory] / PathFromUtf8(found.Name));
  }

 private:
  void LeaveOut(const std::string& path, std::size_t& count, const char* why) {
    // Counted in a strict run too. Strict sets Refused but does not stop the walk, so one run
    // tells of each file left out.
    ++count;
    if (!rules_.Strict) return;
    prompter_.Message(TMessageKind::Error, "ERROR: \"" + path + "\" " + why + ".");
    sources_.Refused = true;
  }

  const TSourceRules& rules_;
  IPrompter& prompter_;
  TPackSources& sources_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> walked_;  // folders by device and inode
  std::vector<std::filesystem::path> directories_;             // the folders walked, by number
};

}  // namespace

TPackSources CollectSources(std::span<const std::string> inputs, const TSourceRules& rules, IPrompter& prompter) {
  TPackSources sources;
  std::vector<TOutputResource>& resources = sources.Resources;
  THAKFile judge;
  judge.Types = rules.Types;
  judge.Format = rules.Format;
  const auto upperName = [](const TOutputResource& resource) { return ToUpperAscii(NameFromResRef(resource.ResRef)); };
  // A resource's key: its name in capitals and its type.
  const auto keyOf = [&](const TOutputResource& resource) {
    std::string key = upperName(resource);
    key.push_back('\0');
    key.append(reinterpret_cast<const char*>(&resource.ResType), sizeof resource.ResType);
    return key;
  };
  // The first path of each name and type, to name both when another gives the same.
  TFirstOf firstOf([&](std::size_t i) { return keyOf(resources[i]); });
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
    TOutputResource resource{record.ResRef, record.ResType, std::move(record.SourcePath), 0, record.ResourceSize, {}};
    if (const std::optional<std::size_t> first = firstOf.Take(keyOf(resource), resources.size())) {
      prompter.Message(TMessageKind::Error,
                       "ERROR: \"" + resources[*first].Source.string() + "\" and \"" + path +
                           "\" are both the resource \"" + ShownFileName(record.ResRef, record.ResType, rules.Types) +
                           "\" (letter case ignored).");
      sources.Refused = true;
      return;
    }
    resources.push_back(std::move(resource));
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
    std::deque<TFound> found = walk.FilesBelow(input, *info);
    resources.reserve(resources.size() + found.size());
    firstOf.Reserve(resources.size() + found.size());
    for (; !found.empty(); found.pop_front()) add(walk.PathOf(found.front()), &found.front().Info);
  }
  // The walk's lists lay among the blocks of the paths, which stay.
  ReturnFreedMemory();
  if (rules.Sort) {
    // The names in capitals once each, not once for every comparison.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(resources.size());
    for (std::size_t i = 0; i < resources.size(); ++i) keys.emplace_back(upperName(resources[i]), i);
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return resources[a.second].ResType < resources[b.second].ResType;
    });
    std::vector<TOutputResource> sorted;
    sorted.reserve(keys.size());
    for (const auto& [key, i] : keys) sorted.push_back(std::move(resources[i]));
    resources = std::move(sorted);
  }
  return sources;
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
