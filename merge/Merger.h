// The logic behind Merge Packs: a stack of packs in load order, the merged result with the copy of
// each clashing name that wins, the choice of another copy or none, the identity check of the
// copies and the write of the merged pack. Plain C++: the window lays out, shows and asks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "analysis/Stack.h"
#include "format/PackWriter.h"
#include "format/Progress.h"
#include "format/ResTypes.h"
#include "merge/Plan.h"
#include "prompt/Job.h"
#include "prompt/PackChanged.h"

namespace tarnwick::merge {

using analysis::KeyOf;
using analysis::TCopy;
using analysis::TResourceKey;
using analysis::TStack;
using analysis::TStackPack;

inline constexpr char kMayNotOverwriteStacked[] = "You may not overwrite one of the packs being merged.";
inline constexpr char kNothingToMerge[] = "Every resource is excluded: there is nothing to merge.";

// A pack of the stack as it was read when it was added. The id stays with the pack when the stack
// is reordered, so what the user chose of it can be found again.
struct TStackedPack {
  std::uint64_t Id = 0;
  TStackPack Pack;
};

// A file that was not added to the stack, and the text that tells why.
struct TAddRefusal {
  enum class TKind {
    Unreadable,      // it cannot be opened, or it is no pack the reader takes
    AlreadyStacked,  // the stack holds it, under this path or another
    ChangedOnDisk,   // the stack holds it, but as a version the file is no longer
  };
  TKind Kind = TKind::Unreadable;
  std::string File;
  std::string Text;
};

// Packs read for the stack, not yet in it (TMerger::Read), and the files refused.
struct TReadPacks {
  std::vector<TStackPack> Packs;
  std::vector<TAddRefusal> Refusals;
};

// A module read for the stack (TMerger::ReadModule): its haks that were found, in the module's
// order, then the module pack, and what was not found.
struct TModuleRead {
  std::vector<TStackPack> Packs;
  std::vector<std::string> MissingHaks;  // as the module names them, in its order
  std::string MissingTlk;                // the custom talk table's name when it was not found
  // The hak and talk table names that are no plain names, each with why: never looked for.
  std::vector<std::pair<std::string, std::string>> BadNames;
  std::optional<std::string> Failure;    // the module or a hak could not be read: why (no packs then)
};

// The one message that tells what of a module was not found, and which of its names were not
// looked for; empty when everything was found.
std::string MissingText(const std::filesystem::path& module, const TModuleRead& read);

// Where each line of `places` (lines of a list of `size`) goes when every one moves `step` (-1 up,
// +1 down) as far as the lines in its way let it: the moves to make one after the other, each as
// TMerger::Move takes it. Lines already at an end, or held back by another selected line there,
// stay.
struct TMoveStep {
  std::size_t From = 0, To = 0;
};
std::vector<TMoveStep> MoveSteps(std::vector<std::size_t> places, int step, std::size_t size);

// How the copies of a key came out of the identity check, and what the user made of the key.
// Ordered as the Status column sorts.
enum class TKeyState : std::uint8_t {
  Unique,
  Identical,
  Differs,
  Checking,
  NotChecked,
  Chosen,
  Merged,
  LeftOut,  // its copy is the left-out pack's (TMerger::SetLeftOut)
  Excluded
};

// A 2DA table merged from the copies of its key, to go into the merged pack in their place.
struct TMergedTable {
  std::size_t Key = 0;
  std::string Bytes;  // the table as written
};

// What the identity check has come to since it was last asked (TMerger::TakeCheckNews).
struct TCheckNews {
  std::vector<std::size_t> Keys;       // keys whose copies are known now
  bool Ended = false;                  // every clash is known, or the check failed
  std::optional<std::string> Failure;  // why it stopped before every clash was known
};

// How a merge ended, or why it did not start.
struct TMergeOutcome {
  enum class TKind {
    Written,                 // the pack is at Target
    Cancelled,               // nothing new at Target, a file there is as it was
    Failed,                  // Text says why; nothing new at Target
    NothingToMerge,          // every key is excluded
    DescriptionNotStorable,  // the description holds a character a pack cannot store
    TargetIsStacked,         // Target is one of the packs being merged
  };
  TKind Kind = TKind::Failed;
  std::filesystem::path Target;
  std::size_t Written = 0;  // resources written
  std::size_t Dropped = 0;  // copies of the stack left out
  std::string Text;
  std::optional<TPackChanged> Changed;  // Failed because this pack changed on disk
};

// A merged pack ready to be written: the resources in order, the merged tables and the description,
// taken from the merger when it was asked for (TMerger::PrepareWrite).
class TMergeWrite {
 public:
  // Writes the pack so that it appears at the target only when complete, telling `job` of the bytes
  // written; a cancel of the job ends it as Cancelled with the target as it was.
  TMergeOutcome Run(TJobControl& job) const;

 private:
  friend class TMerger;
  TMergeOutcome outcome_;
  std::string description_;
  std::vector<TOutputResource> resources_;
  std::shared_ptr<TMemoryFile> tables_;
};

// The stack, its merge plan and the two kinds of work that read it. The top pack of the stack wins
// a name. The identity check runs on a worker of its own with its own open packs, started whenever
// the stack is built; building another stack stops it first. It tells of news through `wake`, called
// on the worker: the owner then takes the news on its own thread (TakeCheckNews), and everything
// else is asked and changed from that thread only. The write is a job (PrepareWrite), which the
// window runs on a worker as it runs every long write, with progress and a cancel.
class TMerger {
 public:
  using TWake = std::function<void()>;
  explicit TMerger(TWake wake = {});
  ~TMerger();
  TMerger(const TMerger&) = delete;
  TMerger& operator=(const TMerger&) = delete;

  // ---- the stack of packs, top first ----
  std::span<const TStackedPack> Packs() const { return packs_; }
  // Goes up by one with every change of Packs().
  std::uint64_t Version() const { return version_; }
  // Reads `files` for the stack: each one not stacked already (by path or as the same file, nor
  // twice among `files`) and readable as a pack.
  TReadPacks Read(std::span<const std::string> files) const;
  // Puts read packs in at place `at` (at most the stack's size), each with a new id.
  void Insert(std::size_t at, std::vector<TStackPack> packs);
  // Read and Insert in one: the refusals, and the packs added at `at`.
  std::vector<TAddRefusal> Add(std::span<const std::string> files, std::size_t at);
  // Reads the module pack `module` and the haks its module.ifo lists, found as NAME.hak (letter case
  // ignored) in hak/ beside the module's folder, the game's layout.
  TModuleRead ReadModule(const std::filesystem::path& module) const;
  // Puts `packs` in the place of every pack of the stack; every choice and exclusion goes.
  void Replace(std::vector<TStackPack> packs);
  // Removes the packs at `places`; places past the end are left alone.
  void Remove(std::vector<std::size_t> places);
  // Moves `count` packs from `from` to stand before the pack now at `to` (to may be the size): the
  // move of a list's rows. False, and nothing moved, for places outside the stack.
  bool Move(std::size_t from, std::size_t count, std::size_t to);

  // ---- the built stack and its plan ----
  // Builds the stack anew from Packs() when they changed since it was last built, keeping every
  // choice of a copy with its pack and every exclusion of a key still there; then starts the
  // identity check of its clashes. True when it built.
  bool Rebuild();
  // The stack built last; null while it has no pack.
  const std::shared_ptr<const TStack>& Stack() const { return stack_; }
  std::size_t KeyCount() const { return identity_.size(); }

  // The copy that goes into the merged pack, or the winner of an excluded key.
  TCopy SourceOf(std::size_t key) const;
  TKeyState StateOf(std::size_t key) const;
  bool Excluded(std::size_t key) const { return plan_.Chosen[key] == TMergePlan::kExcluded; }
  // The copies of the key differ from the winner, as far as the check knows.
  bool Differs(std::size_t key) const { return identity_[key] == TIdentity::Differs; }
  // The copies one may choose of a key: for each copy, its pack and which copy of that pack it is
  // (0 for the first), as Choose takes them.
  struct TCopyChoice {
    std::uint32_t Pack = 0, Occurrence = 0;
  };
  std::vector<TCopyChoice> CopyChoices(std::size_t key) const;
  // Takes the `occurrence`-th copy that pack `pack` holds of each of `keys`, for those keys that
  // have it ("Use the copy from PACK").
  void Choose(std::span<const std::size_t> keys, std::uint32_t pack, std::uint32_t occurrence);
  void Exclude(std::span<const std::size_t> keys);
  // Back to the load order's winner.
  void Reset(std::span<const std::size_t> keys);
  // Puts merged tables into the merged pack in place of their keys' copies, where the winner's
  // copy would go (a later Choose, Exclude or Reset of a key takes its table out again, and so does
  // a new stack).
  void UseMergedTables(std::vector<TMergedTable> tables);
  bool HasMergedTable(std::size_t key) const { return mergedTables_.contains(key); }
  // The bytes of the merged table that goes in for `key`, as they will be written; null for none.
  const std::string* MergedTable(std::size_t key) const {
    const auto at = mergedTables_.find(key);
    return at == mergedTables_.end() ? nullptr : &at->second;
  }
  // What the winner hides of the other copies of a 2DA clash whose copies differ, as the conflicts
  // report says it under the clash's line; empty for any other key. Read when first asked.
  std::string TableRowsText(std::size_t key) const;
  // A copy was chosen, a key excluded or a merged table put in.
  bool HasChoices() const;
  // The pack (by its id in Packs()) whose copies stay out of the merged pack: a module, which keeps
  // its own resources, stacked to show what the haks override. A key whose copy is that pack's is
  // not written unless the user chose that copy. Nothing: every pack's copies go in.
  void SetLeftOut(std::optional<std::uint64_t> packId) { leftOut_ = packId; }
  std::optional<std::uint64_t> LeftOut() const { return leftOut_; }
  // The plan as it is written: the keys left out (LeftOut) excluded too.
  TMergePlan WrittenPlan() const;
  const TMergePlan& Plan() const { return plan_; }

  // ---- the identity check ----
  // Some clash is still being compared (until its news are taken).
  bool Checking() const { return checking_ > 0; }
  // Every clash of a stack is known.
  bool Complete() const { return stack_ && checking_ == 0 && unchecked_ == 0; }
  // Takes what the check found since it was last asked; the keys it names are known now.
  TCheckNews TakeCheckNews();
  std::size_t ClashCount() const { return answers_.size(); }
  std::size_t CheckingCount() const { return checking_; }
  std::size_t DifferingCount() const { return differing_; }
  std::size_t UncheckedCount() const { return unchecked_; }
  // What tarnwick-cli conflicts prints of the stack, names by `types`; nothing until Complete().
  std::optional<std::string> ReportText(const TTypeTable& types) const;

  // ---- the merged pack and the report ----
  // True when `target` is one of the packs of the stack, under any path.
  bool IsStacked(const std::filesystem::path& target) const;
  // Why a merge with the description `descriptionUtf8` cannot start, before a target is asked for.
  std::optional<TMergeOutcome> RefusalBeforeTarget(std::string_view descriptionUtf8) const;
  // Gathers on this thread what writing the merged pack to `target` needs: the write, which may then
  // run on any thread while this merger goes on changing, or the refusal.
  std::variant<TMergeWrite, TMergeOutcome> PrepareWrite(const std::filesystem::path& target,
                                                        std::string_view descriptionUtf8) const;
  // PrepareWrite and its Run in one, on this thread.
  TMergeOutcome Write(const std::filesystem::path& target, std::string_view descriptionUtf8, TJobControl& job) const;
  // Writes `text` to `target`, which appears only when complete. Throws TFileError.
  static void WriteReport(const std::filesystem::path& target, std::string_view text);

 private:
  enum class TIdentity : std::uint8_t { Unique, Checking, Identical, Differs, NotChecked };
  struct TCheckResult {
    std::size_t Key = 0;
    std::vector<bool> SameAsWinner;
  };
  // What a worker hands to the owner's thread.
  struct TInbox {
    std::mutex Lock;
    std::vector<TCheckResult> Results;
    bool CheckEnded = false;
    std::optional<std::string> CheckFailure;
  };

  void StartCheck();
  void StopCheck();
  void RunCheck(std::stop_token stop, std::shared_ptr<const TStack> stack);
  void Wake() const;

  TWake wake_;
  std::vector<TStackedPack> packs_;
  std::uint64_t version_ = 0, builtVersion_ = 0;
  std::uint64_t nextId_ = 1;

  std::shared_ptr<const TStack> stack_;
  std::vector<std::uint64_t> builtIds_;  // the pack ids of the built stack, in its order
  TMergePlan plan_;
  std::vector<bool> chosen_;                              // by key: a copy was chosen by the user
  std::map<std::size_t, std::string> mergedTables_;       // by key, the merged table's bytes
  std::optional<std::uint64_t> leftOut_;
  mutable std::map<std::size_t, std::string> tableRows_;  // by key, TableRowsText once read

  std::vector<TIdentity> identity_;         // by key
  std::vector<std::uint32_t> clashOf_;      // by key: its place in Clashes(), or kNoClash
  std::vector<std::vector<bool>> answers_;  // by place in Clashes()
  std::size_t checking_ = 0, differing_ = 0, unchecked_ = 0;


  std::unique_ptr<TInbox> inbox_ = std::make_unique<TInbox>();
  // Last, so that they are stopped and joined before anything they reach goes away.
  std::jthread check_;
};

}  // namespace tarnwick::merge
