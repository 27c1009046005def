// Edits of a module's hak list and talk table, and the rewrite of the module pack around them.
#include "analysis/ModuleEdit.h"

#include <algorithm>
#include <map>
#include <utility>

#include "contents/GffWriter.h"
#include "contents/ModuleInfo.h"
#include "format/PackReader.h"
#include "format/PackWriter.h"
#include "format/ResTypes.h"
#include "format/Text.h"
#include "platform/File.h"
#include "platform/Place.h"

namespace tarnwick::analysis {
namespace {

using contents::TGff;
using contents::TGffExoString;
using contents::TGffList;

// Edits a module in two layers: EditModuleIfo changes a parsed module.ifo tree in memory, and
// EditModule reads the pack around it, calls that, merges imported packs and writes the result.
// THakList hides whether the haks live in a list or in one string field, so the edit code works
// with names and places alone. Resources travel as references to byte ranges in stamped source
// files, so their bytes are not loaded here, apart from module.ifo. Requests that cannot be met
// throw before a new pack is begun, and the module is replaced at the very end, through PlaceFile.
constexpr std::uint32_t kHakStructId = 8;  // the struct id of Mod_HakList's entries
constexpr char kHakList[] = "Mod_HakList", kHak[] = "Mod_Hak", kTlk[] = "Mod_CustomTlk";

// `name` without a ".hak" or ".tlk" ending (letter case ignored), then checked as a name.
std::string CheckedName(std::string name, std::string_view ending, const char* what) {
  // The ending goes before the check, so "Foo.HAK" becomes "Foo" and a 16-character name may still
  // be given with its ending. A name that is nothing but the ending is left whole by the strict
  // comparison, and is then refused for its dot.
  if (name.size() > ending.size() && EqualsIgnoreCaseAscii(name.substr(name.size() - ending.size()), ending))
    name.resize(name.size() - ending.size());
  if (const std::optional<std::string> problem = ModuleRefNameProblem(name))
    throw TModuleEditError(std::string(what) + " \"" + VisibleText(Cp1252ToUtf8(name)) + "\" " + *problem);
  return name;
}

// The hak list of a module.ifo as names, and where they live.
class THakList {
 public:
  explicit THakList(TGff& ifo) : ifo_(ifo) {
    listField_ = ifo.FindIndex(ifo.TopLevel(), kHakList);
    // A present Mod_HakList decides: Mod_Hak is looked up only without one, so at most one of the
    // two indexes is set. With neither field both stay empty, the module has no haks, and Insert
    // makes the list when it is first needed.
    if (listField_ && !std::holds_alternative<TGffList>(ifo.Fields[*listField_].Value))
      throw TModuleEditError("module.ifo's Mod_HakList is not a list");
    if (!listField_) singleField_ = ifo.FindIndex(ifo.TopLevel(), kHak);
    if (singleField_ && !std::holds_alternative<TGffExoString>(ifo.Fields[*singleField_].Value))
      throw TModuleEditError("module.ifo's Mod_Hak is not a string");
  }

  bool Single() const { return singleField_.has_value(); }

  // Positions in the result are the places that Insert, Erase and Move take, which is why a list
  // entry without a Mod_Hak string still gives an empty name: skipping it would shift the places
  // after it. The single field differs, since empty text there means no hak at all.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    if (singleField_) {
      const std::string& text = std::get<TGffExoString>(ifo_.Fields[*singleField_].Value).Text;
      if (!text.empty()) names.push_back(text);
      return names;
    }
    if (!listField_) return names;
    for (std::uint32_t entry : Structs()) {
      const auto* name = ifo_.Get<TGffExoString>(ifo_.Structs[entry], kHak);
      names.push_back(name ? name->Text : std::string());
    }
    return names;
  }

  // The single field made a list of what it names; the field itself is taken out.
  void Upgrade() {
    if (!singleField_) return;
    // The names are taken while singleField_ is still set, because Names reads through it and the
    // field is overwritten below. An empty Mod_Hak gives an empty list.
    const std::vector<std::string> names = Names();
    listField_ = *singleField_;  // in the single field's place among the top level's fields
    singleField_.reset();
    ifo_.Fields[*listField_] = {kHakList, TGffList{}};
    for (const std::string& name : names) Insert(name, Structs().size());
  }

  // With the single field `at` is ignored and the text is overwritten, so the caller must first
  // make sure that it names no hak. With a list, `at` may be anything from 0 to the list's size,
  // the size meaning the end.
  void Insert(const std::string& name, std::size_t at) {
    if (singleField_) {
      std::get<TGffExoString>(ifo_.Fields[*singleField_].Value).Text = name;
      return;
    }
    if (!listField_) listField_ = ifo_.AddField(0, kHakList, TGffList{});
    const std::uint32_t entry = ifo_.AddStruct(kHakStructId);
    ifo_.AddField(entry, kHak, TGffExoString{name});
    // Fetched after AddStruct and AddField, since both grow the tree and a reference taken earlier
    // might not survive that.
    std::vector<std::uint32_t>& structs = Structs();
    structs.insert(structs.begin() + static_cast<std::ptrdiff_t>(at), entry);
  }

  // Takes the entry out of the list but leaves its struct in the tree; EditModule passes the tree
  // through Compact before writing it. The single field is emptied, not removed, so a later Insert
  // can fill it again.
  void Erase(std::size_t at) {
    if (singleField_) {
      std::get<TGffExoString>(ifo_.Fields[*singleField_].Value).Text.clear();
      return;
    }
    std::vector<std::uint32_t>& structs = Structs();
    structs.erase(structs.begin() + static_cast<std::ptrdiff_t>(at));
  }

  // `to` is the place in the finished list: moving 0 to 2 in a, b, c first leaves b, c and then
  // gives b, c, a. Needs a list field. EditModuleIfo keeps to that, because a single field holds
  // at most one name, whose only valid place is the one it has.
  void Move(std::size_t from, std::size_t to) {
    std::vector<std::uint32_t>& structs = Structs();
    const std::uint32_t entry = structs[from];
    structs.erase(structs.begin() + static_cast<std::ptrdiff_t>(from));
    structs.insert(structs.begin() + static_cast<std::ptrdiff_t>(to), entry);
  }

 private:
  std::vector<std::uint32_t>& Structs() { return std::get<TGffList>(ifo_.Fields[*listField_].Value).Structs; }
  const std::vector<std::uint32_t>& Structs() const {
    return std::get<TGffList>(ifo_.Fields[*listField_].Value).Structs;
  }

  TGff& ifo_;
  // Indexes into the tree's Fields, not pointers: Insert counts on listField_ still naming the
  // same field after it has added others.
  std::optional<std::uint32_t> listField_, singleField_;
};

// The first match wins when names differ only in letter case.
std::optional<std::size_t> IndexOf(const std::vector<std::string>& names, const std::string& name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (EqualsIgnoreCaseAscii(names[i], name)) return i;
  return std::nullopt;
}

// Names are kept in the module's Cp1252, while messages are UTF-8.
std::string Quoted(const std::string& name) { return "\"" + VisibleText(Cp1252ToUtf8(name)) + "\""; }

bool IsModuleIfo(const TPackEntry& entry) {
  static const std::uint32_t kIfoType = StandardTypeOf("ifo");
  return entry.ResType == kIfoType && EqualsIgnoreCaseAscii(NameFromResRef(entry.ResRef), "module");
}

std::string ResourceName(const TPackEntry& entry) {
  return Cp1252ToUtf8(ResourceFileName(entry.ResRef, entry.ResType, StandardTypes()));
}

struct TReadModule {
  TPackContents Pack;
  std::size_t Ifo = 0;  // index of module.ifo in Pack.Entries
  TGff Tree;
};

TPackContents ReadPackOrThrow(const std::filesystem::path& path) {
  TPackRead read = ReadPack(path);
  if (read.Refused())
    throw TModuleEditError("\"" + Utf8Of(path) + "\" cannot be read as a pack: " + read.Reason());
  return std::move(read.Value);
}

// module.ifo is read through the stamp of the pack just read, so that its offset and size are
// applied to the same version of the file, and with kModuleInfoLimit as the bound on its size.
TReadModule Read(const std::filesystem::path& module) {
  TReadModule read;
  read.Pack = ReadPackOrThrow(module);
  const auto& entries = read.Pack.Entries;
  const auto ifo = std::find_if(entries.begin(), entries.end(), IsModuleIfo);
  if (ifo == entries.end()) throw TModuleEditError("\"" + Utf8Of(module) + "\" holds no module.ifo");
  read.Ifo = static_cast<std::size_t>(ifo - entries.begin());
  const std::vector<unsigned char> bytes =
      ReadResourceContents(TInputFile(module, read.Pack.Stamp), *ifo, "module.ifo", contents::kModuleInfoLimit);
  TRead<contents::TGff> tree = contents::ReadGff(bytes);
  if (tree.Refused())
    throw TModuleEditError("\"" + Utf8Of(module) + "\": its module.ifo is " + tree.Reason());
  read.Tree = std::move(tree.Value);
  return read;
}

// Only describes where the bytes lie; WritePack fetches them later, so the source file has to
// remain the stamped version until then.
TOutputResource FromPack(const TPackEntry& entry, const TSourcePath& source) {
  return {entry.ResRef, entry.ResType, source, entry.OffsetToResource, entry.ResourceSize, entry.Stored};
}

}  // namespace

std::optional<std::string> ModuleRefNameProblem(std::string_view name) {
  if (name.empty()) return "is empty";
  // The length is counted in bytes of the name as passed, so callers strip an ending beforehand.
  if (name.size() > kMaxModuleRefName)
    return "is longer than " + std::to_string(kMaxModuleRefName) + " characters";
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return "holds a character other than letters, digits, '_' and '-'";
  return std::nullopt;
}

TModuleSummary SummaryOf(const TGff& ifo, std::size_t resources) {
  TModuleSummary summary;
  // THakList needs a tree it may change, so it gets a copy and the caller's stays const. Its
  // constructor can throw TModuleEditError when a hak field has the wrong kind.
  TGff copy = ifo;
  const THakList list(copy);
  summary.Haks = list.Names();
  summary.OlderHakField = list.Single();
  if (const auto* tlk = ifo.Get<TGffExoString>(ifo.TopLevel(), kTlk)) summary.Tlk = tlk->Text;
  if (const auto* name = ifo.Get<contents::TGffLocString>(ifo.TopLevel(), "Mod_Name"); name && !name->Strings.empty())
    summary.Name = name->Strings.front().Text;
  summary.Resources = resources;
  return summary;
}

std::vector<std::string> EditModuleIfo(TGff& ifo, const TModuleRequest& request) {
  std::vector<std::string> changes;
  THakList list(ifo);
  // The upgrade comes before the edits, so that an Add in the same request already finds a list
  // with room for a second hak.
  if (request.UpgradeHakList && list.Single()) {
    list.Upgrade();
    changes.push_back("Mod_Hak turned into Mod_HakList");
  }
  for (const THakEdit& edit : request.Haks) {
    // A name the list holds already, plain or not, may be taken out of it: it is never looked for.
    if (edit.Kind == THakEdit::TKind::Remove) {
      const std::vector<std::string> names = list.Names();
      // An exact match that is not a plain name is erased as it stands. A stored "x.hak", for
      // example, would otherwise be cut to "x" below and not be found. Plain names fall through to
      // the search that ignores letter case.
      if (const auto it = std::find(names.begin(), names.end(), edit.Name);
          it != names.end() && ModuleRefNameProblem(edit.Name)) {
        const auto at = static_cast<std::size_t>(it - names.begin());
        list.Erase(at);
        changes.push_back("removed hak " + Quoted(edit.Name) + " from " + std::to_string(at));
        continue;
      }
    }
    const std::string name = CheckedName(edit.Name, ".hak", "the hak name");
    // Read anew for each edit, because every place in a request refers to the list as the edits
    // before it left it.
    const std::vector<std::string> names = list.Names();
    const std::optional<std::size_t> at = IndexOf(names, name);
    switch (edit.Kind) {
      case THakEdit::TKind::Add: {
        if (at) throw TModuleEditError("the hak " + Quoted(name) + " is in the hak list already, at " + std::to_string(*at));
        const std::size_t place = edit.At.value_or(0);
        // A place equal to the size is allowed and appends: with two haks, 0, 1 and 2 are valid.
        if (place > names.size())
          throw TModuleEditError("--at " + std::to_string(place) + " is past the hak list's " +
                                 std::to_string(names.size()) + " haks");
        if (list.Single() && !names.empty())
          throw TModuleEditError("the module names its hak in the older single Mod_Hak field, which holds one hak; "
                                 "--upgrade-hak-list makes it a Mod_HakList");
        list.Insert(name, place);
        changes.push_back("added hak " + Quoted(name) + " at " + std::to_string(place));
        break;
      }
      case THakEdit::TKind::Remove:
        if (!at) throw TModuleEditError("the hak " + Quoted(name) + " is not in the hak list");
        list.Erase(*at);
        changes.push_back("removed hak " + Quoted(name) + " from " + std::to_string(*at));
        break;
      case THakEdit::TKind::Move: {
        if (!at) throw TModuleEditError("the hak " + Quoted(name) + " is not in the hak list");
        const std::size_t place = edit.At.value_or(0);
        // Stricter than for Add, as the hak is itself one of the counted: with three haks the last
        // place is 2. The list cannot be empty here, since the hak was found, so the subtraction
        // below does not wrap.
        if (place >= names.size())
          throw TModuleEditError("--to " + std::to_string(place) + " is past the hak list's last place, " +
                                 std::to_string(names.size() - 1));
        // No change line for a hak already in place, so such an edit alone does not cause a
        // rewrite.
        if (place == *at) break;
        list.Move(*at, place);
        changes.push_back("moved hak " + Quoted(name) + " from " + std::to_string(*at) + " to " + std::to_string(place));
        break;
      }
    }
  }
  if (request.Tlk) {
    const std::string tlk = request.Tlk->empty() ? std::string() : CheckedName(*request.Tlk, ".tlk", "the talk table name");
    contents::TGffField* field = ifo.Find(ifo.TopLevel(), kTlk);
    if (field && !std::holds_alternative<TGffExoString>(field->Value))
      throw TModuleEditError("module.ifo's Mod_CustomTlk is not a string");
    // A missing field counts as an empty name, so clearing a talk table that is not set neither
    // adds a field nor reports a change.
    const std::string before = field ? std::get<TGffExoString>(field->Value).Text : std::string();
    if (before != tlk) {
      if (field)
        std::get<TGffExoString>(field->Value).Text = tlk;
      else
        ifo.AddField(0, kTlk, TGffExoString{tlk});
      changes.push_back(tlk.empty() ? "cleared the talk table (was " + Quoted(before) + ")"
                                    : "talk table " + Quoted(before) + " -> " + Quoted(tlk));
    }
  }
  return changes;
}

TModuleRequest HakListRequest(const TModuleSummary& before, const std::vector<std::string>& haks,
                              const std::string& tlk) {
  TModuleRequest request;
  std::vector<std::string> list = before.Haks;
  // Runs from the end so that an erase does not shift the entries still to be visited. Removals
  // come first, which also empties a single Mod_Hak before another hak is added to it.
  for (std::size_t i = list.size(); i-- > 0;)
    if (!IndexOf(haks, list[i])) {
      request.Haks.push_back({THakEdit::TKind::Remove, list[i], std::nullopt});
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    }
  // Places 0 to i - 1 hold their haks already: the one for place i is after them, or new.
  for (std::size_t i = 0; i < haks.size(); ++i) {
    // `list` mirrors what EditModuleIfo will have after each edit, so places are right when
    // replayed in order. From a, b, c to c, a, d: b is removed, c moves to 0, a is already at 1,
    // and d is added at 2.
    const std::optional<std::size_t> at = IndexOf(list, haks[i]);
    if (at == i) continue;
    if (at) {
      request.Haks.push_back({THakEdit::TKind::Move, list[*at], i});
      std::string name = std::move(list[*at]);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(*at));
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), std::move(name));
    } else {
      request.Haks.push_back({THakEdit::TKind::Add, haks[i], i});
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), haks[i]);
    }
  }
  request.UpgradeHakList = before.OlderHakField && haks.size() > 1;
  if (tlk != before.Tlk) request.Tlk = tlk;
  return request;
}

TModuleOutcome ReadModule(const std::filesystem::path& module) {
  const TReadModule read = Read(module);
  TModuleOutcome outcome;
  outcome.Before = outcome.After = SummaryOf(read.Tree, read.Pack.Entries.size());
  outcome.Version = read.Pack.Stamp;
  return outcome;
}

TModuleOutcome EditModule(const std::filesystem::path& module, const TModuleRequest& request, bool check,
                          const std::function<void()>& beforePlace, const TProgress& progress) {
  TReadModule read = Read(module);
  if (request.Version && !(*request.Version == read.Pack.Stamp))
    throw TModuleChangedError("\"" + Utf8Of(module) + "\" has changed since it was read: nothing was written.");
  TModuleOutcome outcome;
  outcome.Version = read.Pack.Stamp;
  outcome.Before = SummaryOf(read.Tree, read.Pack.Entries.size());
  TGff tree = read.Tree;
  outcome.Changes = EditModuleIfo(tree, request);
  // Taken before imports add their own lines to Changes, so an import alone leaves the stored
  // module.ifo as it was.
  const bool ifoChanged = !outcome.Changes.empty();

  // The module's resources in order, imported ones replacing theirs or after them.
  const TSourcePath source(module, read.Pack.Stamp);
  std::vector<TOutputResource> resources;
  resources.reserve(read.Pack.Entries.size());
  for (const TPackEntry& entry : read.Pack.Entries) resources.push_back(FromPack(entry, source));
  std::map<std::pair<std::string, std::uint32_t>, std::size_t> held;  // by name in capitals and type
  auto key = [](const TPackEntry& entry) { return std::pair(ToUpperAscii(NameFromResRef(entry.ResRef)), entry.ResType); };
  // emplace keeps the first index when the module holds a name twice, so an import replaces the
  // first copy.
  for (std::size_t i = 0; i < read.Pack.Entries.size(); ++i) held.emplace(key(read.Pack.Entries[i]), i);
  for (const std::filesystem::path& path : request.Imports) {
    const TPackContents erf = ReadPackOrThrow(path);
    const TSourcePath erfSource(path, erf.Stamp);
    std::size_t added = 0, replaced = 0;
    for (const TPackEntry& entry : erf.Entries) {
      if (IsModuleIfo(entry))
        throw TModuleEditError("\"" + Utf8Of(path) + "\" holds a module.ifo, which is the module's own");
      // The size before the push is the index the new resource will get. Resources added from
      // earlier imports are in `held` too, so a name brought by two imports counts as a clash, and
      // the later one takes the slot.
      const auto [at, fresh] = held.emplace(key(entry), resources.size());
      if (fresh) {
        resources.push_back(FromPack(entry, erfSource));
        ++added;
        continue;
      }
      outcome.Clashes.push_back(ResourceName(entry));
      resources[at->second] = FromPack(entry, erfSource);
      ++replaced;
    }
    outcome.Changes.push_back("imported " + std::to_string(added) + " resources from \"" + Utf8Of(path) + "\"" +
                              (replaced ? ", replaced " + std::to_string(replaced) : std::string()));
  }
  // Stands before the `check` return, so a trial run meets the same refusal as a real one, with
  // the whole list of clashes.
  if (!outcome.Clashes.empty() && !request.Replace) {
    std::string list;
    for (const std::string& name : outcome.Clashes) list += "\n  " + name;
    throw TModuleEditError("the module holds " + std::to_string(outcome.Clashes.size()) +
                           (outcome.Clashes.size() == 1 ? " resource" : " resources") +
                           " that the ERF holds too (--replace takes the ERF's):" + list);
  }
  outcome.After = SummaryOf(tree, resources.size());
  if (check || outcome.Changes.empty()) return outcome;

  // Declared outside the block because WritePack reads the new module.ifo through its path further
  // down; the memory file must live until then.
  std::optional<TMemoryFile> ifoFile;
  if (ifoChanged) {
    const std::vector<unsigned char> bytes = contents::WriteGff(contents::Compact(tree));
    ifoFile.emplace("module.ifo");
    ifoFile->File().Append(bytes);
    // read.Ifo still points at module.ifo: imports replace in place or append, and one that holds
    // a module.ifo was refused. The offset, size and Stored copied from the pack describe the old
    // bytes, so all three are reset.
    TOutputResource& ifo = resources[read.Ifo];
    ifo.Source = TSourcePath(ifoFile->Path());
    ifo.Offset = 0;
    ifo.Size = static_cast<std::uint32_t>(bytes.size());
    ifo.Stored = {};
  }

  // A module opened through a link is replaced where the link points.
  std::error_code error;
  std::filesystem::path target = std::filesystem::canonical(module, error);
  if (error) target = module;
  // Created in the folder of the resolved target, so the new pack lies beside the file it will
  // replace and not beside a link to it.
  std::unique_ptr<TScratchFile> scratch = TScratchFile::Create(target.parent_path(), Utf8Of(target.filename()), target);
  TWriteFormat format;
  format.Format = read.Pack.Format;
  format.Oid = read.Pack.Oid;
  WritePack(scratch->File(), format, read.Pack.Description, resources, progress);
  scratch->File().Sync();
  if (beforePlace) beforePlace();
  // Given the stamp from the first read, so a module altered while the new pack was being written
  // ends as Changed and is not overwritten.
  const TPlaceResult placed = PlaceFile(*scratch, target, read.Pack.Stamp);
  switch (placed.Status) {
    case TPlaceResult::TStatus::Placed:
      break;
    case TPlaceResult::TStatus::Changed:
      throw TModuleChangedError("\"" + Utf8Of(module) +
                                "\" has changed since it was read: nothing was written. Run the command again.");
    case TPlaceResult::TStatus::ReadOnly:
      throw TModuleEditError("\"" + Utf8Of(module) + "\" is read-only: nothing was written.");
    case TPlaceResult::TStatus::Failed:
      throw TModuleEditError(placed.Reason);
  }
  // Reached only after Placed, as the other results throw.
  outcome.Written = true;
  return outcome;
}

}  // namespace tarnwick::analysis
