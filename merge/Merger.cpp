// The stack of Merge Packs, its plan, and the workers that compare copies and write the pack.
#include "merge/Merger.h"

#include "analysis/ModuleStack.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>

#include "analysis/Conflicts.h"
#include "analysis/SameBytes.h"
#include "analysis/TableRows.h"
#include "format/PackReader.h"
#include "format/Text.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Place.h"
#include "prompt/SharedTexts.h"

namespace tarnwick::merge {

namespace {

constexpr std::uint32_t kNoClash = std::numeric_limits<std::uint32_t>::max();

// The check hands its results over in batches at least this far apart, so a window repaints a few
// times a second rather than once per clash.
constexpr auto kBatchInterval = std::chrono::milliseconds(100);

std::string ChangedText(const TFileChanged& error) { return TPackChanged{error.Path(), TChangedDuring::Merge}.Text(); }

TMergeOutcome Outcome(TMergeOutcome::TKind kind, const std::filesystem::path& target = {}) {
  TMergeOutcome outcome;
  outcome.Kind = kind;
  outcome.Target = target;
  return outcome;
}

}  // namespace

std::vector<TMoveStep> MoveSteps(std::vector<std::size_t> places, int step, std::size_t size) {
  std::vector<TMoveStep> moves;
  if (size == 0 || step == 0) return moves;
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());
  if (step > 0) std::reverse(places.begin(), places.end());
  // Where the next line may go at most: a line stopped at an end holds back the one behind it.
  std::ptrdiff_t bound = step < 0 ? 0 : static_cast<std::ptrdiff_t>(size) - 1;
  for (std::size_t place : places) {
    if (place >= size) continue;
    const auto row = static_cast<std::ptrdiff_t>(place);
    const std::ptrdiff_t target = step < 0 ? std::max(row - 1, bound) : std::min(row + 1, bound);
    if (target != row) moves.push_back({place, static_cast<std::size_t>(step < 0 ? target : target + 1)});
    bound = target - (step < 0 ? -1 : 1);
  }
  return moves;
}

TMerger::TMerger(TWake wake) : wake_(std::move(wake)) {}

TMerger::~TMerger() { StopCheck(); }

void TMerger::Wake() const {
  if (wake_) wake_();
}

// ---- the stack ---------------------------------------------------------------------------------

TReadPacks TMerger::Read(std::span<const std::string> files) const {
  TReadPacks read;
  auto same = [](const TStackPack& pack, const std::string& file) {
    return pack.Path == PathFromUtf8(file) || IsSameFile(pack.Path, PathFromUtf8(file));
  };
  for (const std::string& file : files) {
    try {
      const auto stacked =
          std::find_if(packs_.begin(), packs_.end(), [&](const TStackedPack& pack) { return same(pack.Pack, file); });
      if (stacked != packs_.end() ||
          std::any_of(read.Packs.begin(), read.Packs.end(), [&](const TStackPack& pack) { return same(pack, file); })) {
        // A pack stacked as a version the file no longer is would fail the merge: say so now.
        bool changed = false;
        if (stacked != packs_.end()) {
          try {
            changed = TInputFile(PathFromUtf8(file)).Stamp() != stacked->Pack.Contents.Stamp;
          } catch (const TFileError&) {
          }
        }
        if (changed)
          read.Refusals.push_back({TAddRefusal::TKind::ChangedOnDisk, file,
                                   TPackChanged{stacked->Pack.Path, TChangedDuring::Merge}.Text()});
        else
          read.Refusals.push_back(
              {TAddRefusal::TKind::AlreadyStacked, file, "\"" + file + "\" is already in the stack."});
        continue;
      }
      TPackRead result = ReadPack(PathFromUtf8(file));
      if (result.Refused()) {
        read.Refusals.push_back({TAddRefusal::TKind::Unreadable, file,
                                 std::string(kNotValidHAKMessage) + "\n\"" + file + "\": " + result.Reason()});
        continue;
      }
      read.Packs.push_back({PathFromUtf8(file), std::move(result.Value)});
    } catch (const TFileError& error) {
      read.Refusals.push_back({TAddRefusal::TKind::Unreadable, file, error.what()});
    }
  }
  return read;
}

void TMerger::Insert(std::size_t at, std::vector<TStackPack> packs) {
  if (packs.empty()) return;
  at = std::min(at, packs_.size());
  std::vector<TStackedPack> stacked;
  stacked.reserve(packs.size());
  for (TStackPack& pack : packs) stacked.push_back({nextId_++, std::move(pack)});
  packs_.insert(packs_.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(stacked.begin()),
                std::make_move_iterator(stacked.end()));
  ++version_;
}

TModuleRead TMerger::ReadModule(const std::filesystem::path& module) const {
  TModuleRead read;
  try {
    analysis::TModuleStackOptions options;
    options.Module = module;
    analysis::TModuleStack stack = analysis::ReadModuleStack(options, StandardTypes());
    read.Packs = std::move(stack.Packs);
    for (const analysis::TMissingContent& missing : stack.Missing)
      if (!missing.BadName.empty())
        read.BadNames.emplace_back(missing.Name, missing.BadName);
      else
        (missing.Kind == analysis::TMissingContent::TKind::Hak ? read.MissingHaks.emplace_back() : read.MissingTlk) =
          missing.Name;
  } catch (const std::exception& error) {
    read.Packs.clear();
    read.Failure = error.what();
  }
  return read;
}

std::string MissingText(const std::filesystem::path& module, const TModuleRead& read) {
  std::string bad;
  for (const auto& [name, reason] : read.BadNames) bad += "\n" + VisibleText(Cp1252ToUtf8(name)) + " (" + reason + ")";
  if (!bad.empty())
    bad = "\"" + Utf8Of(module) + "\" lists " + (read.BadNames.size() == 1 ? "a name" : "names") +
          " of haks or talk tables that are no plain names; they were not looked for:" + bad;
  if (read.MissingHaks.empty() && read.MissingTlk.empty()) return bad;
  if (!bad.empty()) bad = "\n\n" + bad;
  std::string text = "\"" + Utf8Of(module) + "\" lists ";
  if (!read.MissingHaks.empty()) {
    text += read.MissingHaks.size() == 1 ? "a hak" : "haks";
    text += " that could not be found in the hak folder beside the modules folder; the stack holds the others:";
    for (const std::string& hak : read.MissingHaks) text += "\n" + VisibleText(Cp1252ToUtf8(hak));
    if (!read.MissingTlk.empty())
      text +=
          "\n\nIts custom talk table \"" + VisibleText(Cp1252ToUtf8(read.MissingTlk)) + "\" could not be found either.";
  } else {
    text += "the custom talk table \"" + VisibleText(Cp1252ToUtf8(read.MissingTlk)) +
            "\", which could not be found in the tlk folder beside the modules folder.";
  }
  return text + bad;
}

void TMerger::Replace(std::vector<TStackPack> packs) {
  // A stack anew: nothing chosen or excluded of the old one goes over to it.
  plan_.Chosen.assign(plan_.Chosen.size(), 0);
  chosen_.assign(chosen_.size(), false);
  packs_.clear();
  ++version_;
  Insert(0, std::move(packs));
}

std::vector<TAddRefusal> TMerger::Add(std::span<const std::string> files, std::size_t at) {
  TReadPacks read = Read(files);
  Insert(at, std::move(read.Packs));
  return std::move(read.Refusals);
}

void TMerger::Remove(std::vector<std::size_t> places) {
  std::sort(places.begin(), places.end(), std::greater<>());
  places.erase(std::unique(places.begin(), places.end()), places.end());
  bool removed = false;
  for (std::size_t place : places) {
    if (place >= packs_.size()) continue;
    packs_.erase(packs_.begin() + static_cast<std::ptrdiff_t>(place));
    removed = true;
  }
  if (removed) ++version_;
}

bool TMerger::Move(std::size_t from, std::size_t count, std::size_t to) {
  const std::size_t size = packs_.size();
  if (count == 0 || from > size || count > size - from || to > size) return false;
  if (to >= from && to <= from + count) return true;  // already there
  const auto first = packs_.begin() + static_cast<std::ptrdiff_t>(from),
             last = first + static_cast<std::ptrdiff_t>(count),
             place = packs_.begin() + static_cast<std::ptrdiff_t>(to);
  if (to < from)
    std::rotate(place, first, last);
  else
    std::rotate(first, last, place);
  ++version_;
  return true;
}

// ---- the built stack and its plan --------------------------------------------------------------

bool TMerger::Rebuild() {
  if (version_ == builtVersion_) return false;
  builtVersion_ = version_;
  StopCheck();
  // Merged tables and what the rows report read are of the stack that goes.
  mergedTables_.clear();
  tableRows_.clear();

  // What the user chose goes with its pack to the pack's new place; a choice of a pack that left
  // the stack goes with it. An exclusion stays with its key.
  struct TKept {
    analysis::TResourceKey Key;
    bool Excluded = false;
    std::uint64_t PackId = 0;
    std::uint32_t Index = 0;
  };
  std::vector<TKept> kept;
  for (std::size_t key = 0; key < plan_.Chosen.size(); ++key) {
    if (!Excluded(key) && !chosen_[key]) continue;
    const TCopy copy = SourceOf(key);
    kept.push_back({analysis::KeyOf(stack_->Entry(copy)), Excluded(key), builtIds_[copy.Pack], copy.Index});
  }

  std::vector<TStackPack> stacked;
  stacked.reserve(packs_.size());
  builtIds_.clear();
  for (const TStackedPack& pack : packs_) {
    stacked.push_back(pack.Pack);
    builtIds_.push_back(pack.Id);
  }
  stack_ = stacked.empty() ? nullptr : std::make_shared<const TStack>(std::move(stacked));

  const std::size_t keys = stack_ ? stack_->KeyCount() : 0;
  identity_.assign(keys, TIdentity::Unique);
  clashOf_.assign(keys, kNoClash);
  answers_.clear();
  checking_ = differing_ = unchecked_ = 0;
  plan_.Chosen.assign(keys, 0);
  chosen_.assign(keys, false);
  if (stack_) {
    const std::span<const std::size_t> clashes = stack_->Clashes();
    answers_.resize(clashes.size());
    for (std::size_t i = 0; i < clashes.size(); ++i) {
      clashOf_[clashes[i]] = static_cast<std::uint32_t>(i);
      identity_[clashes[i]] = TIdentity::Checking;
    }
    checking_ = clashes.size();
    for (const TKept& choice : kept) {
      const std::optional<std::size_t> key = stack_->Find(choice.Key);
      if (!key) continue;
      if (choice.Excluded) {
        plan_.Chosen[*key] = TMergePlan::kExcluded;
        continue;
      }
      const auto pack = std::find(builtIds_.begin(), builtIds_.end(), choice.PackId);
      if (pack == builtIds_.end()) continue;
      const TCopy copy{static_cast<std::uint32_t>(pack - builtIds_.begin()), choice.Index};
      const std::span<const TCopy> copies = stack_->Copies(*key);
      const auto found = std::find(copies.begin(), copies.end(), copy);
      if (found == copies.end()) continue;
      plan_.Chosen[*key] = static_cast<std::uint32_t>(found - copies.begin());
      chosen_[*key] = true;
    }
  }
  StartCheck();
  return true;
}

TCopy TMerger::SourceOf(std::size_t key) const {
  const std::uint32_t chosen = plan_.Chosen[key];
  return stack_->Copies(key)[chosen == TMergePlan::kExcluded ? 0 : chosen];
}

TKeyState TMerger::StateOf(std::size_t key) const {
  if (Excluded(key)) return TKeyState::Excluded;
  if (chosen_[key]) return TKeyState::Chosen;
  if (HasMergedTable(key)) return TKeyState::Merged;
  if (leftOut_ && builtIds_[SourceOf(key).Pack] == *leftOut_) return TKeyState::LeftOut;
  switch (identity_[key]) {
    case TIdentity::Unique:
      return TKeyState::Unique;
    case TIdentity::Identical:
      return TKeyState::Identical;
    case TIdentity::Differs:
      return TKeyState::Differs;
    case TIdentity::Checking:
      return TKeyState::Checking;
    case TIdentity::NotChecked:
      return TKeyState::NotChecked;
  }
  return TKeyState::NotChecked;
}

std::vector<TMerger::TCopyChoice> TMerger::CopyChoices(std::size_t key) const {
  const std::span<const TCopy> copies = stack_->Copies(key);
  std::vector<TCopyChoice> choices;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const std::uint32_t pack = copies[i].Pack;
    const auto occurrence =
        static_cast<std::uint32_t>(std::count_if(copies.begin(), copies.begin() + static_cast<std::ptrdiff_t>(i),
                                                 [pack](const TCopy& copy) { return copy.Pack == pack; }));
    choices.push_back({pack, occurrence});
  }
  return choices;
}

void TMerger::Choose(std::span<const std::size_t> keys, std::uint32_t pack, std::uint32_t occurrence) {
  for (std::size_t key : keys) {
    const std::span<const TCopy> copies = stack_->Copies(key);
    std::uint32_t seen = 0;
    for (std::size_t i = 0; i < copies.size(); ++i) {
      if (copies[i].Pack != pack || seen++ != occurrence) continue;
      plan_.Chosen[key] = static_cast<std::uint32_t>(i);
      chosen_[key] = true;
      mergedTables_.erase(key);
      break;
    }
  }
}

void TMerger::Exclude(std::span<const std::size_t> keys) {
  for (std::size_t key : keys) {
    plan_.Chosen[key] = TMergePlan::kExcluded;
    chosen_[key] = false;
    mergedTables_.erase(key);
  }
}

void TMerger::Reset(std::span<const std::size_t> keys) {
  for (std::size_t key : keys) {
    plan_.Chosen[key] = 0;
    chosen_[key] = false;
    mergedTables_.erase(key);
  }
}

void TMerger::UseMergedTables(std::vector<TMergedTable> tables) {
  for (TMergedTable& table : tables) {
    if (table.Key >= plan_.Chosen.size()) continue;
    plan_.Chosen[table.Key] = 0;
    chosen_[table.Key] = false;
    mergedTables_[table.Key] = std::move(table.Bytes);
  }
}

std::string TMerger::TableRowsText(std::size_t key) const {
  if (!stack_ || key >= identity_.size() || identity_[key] != TIdentity::Differs || !analysis::IsTableKey(*stack_, key))
    return {};
  if (auto known = tableRows_.find(key); known != tableRows_.end()) return known->second;
  analysis::TStackFiles files(*stack_);
  const std::optional<analysis::TClashRows> rows = analysis::ClashRows(files, key, answers_[clashOf_[key]]);
  return tableRows_[key] = rows ? analysis::ClashRowsText(*stack_, key, *rows) : std::string();
}

TMergePlan TMerger::WrittenPlan() const {
  TMergePlan plan = plan_;
  for (std::size_t key = 0; key < plan.Chosen.size(); ++key)
    if (StateOf(key) == TKeyState::LeftOut) plan.Chosen[key] = TMergePlan::kExcluded;
  return plan;
}

bool TMerger::HasChoices() const {
  if (!mergedTables_.empty()) return true;
  for (std::size_t key = 0; key < plan_.Chosen.size(); ++key)
    if (chosen_[key] || Excluded(key)) return true;
  return false;
}

// ---- the identity check ------------------------------------------------------------------------

void TMerger::StartCheck() {
  if (!stack_ || stack_->Clashes().empty()) return;
  check_ = std::jthread([this, stack = stack_](std::stop_token stop) { RunCheck(stop, stack); });
}

void TMerger::StopCheck() {
  if (check_.joinable()) {
    check_.request_stop();
    check_.join();
  }
  // Nothing of a stopped check is taken for the next one.
  const std::lock_guard lock(inbox_->Lock);
  inbox_->Results.clear();
  inbox_->CheckEnded = false;
  inbox_->CheckFailure.reset();
}

// On the worker: it reads only its own stack and its own open packs, and hands every result over
// through the inbox.
void TMerger::RunCheck(std::stop_token stop, std::shared_ptr<const TStack> stack) {
  std::vector<TCheckResult> batch;
  auto hand = [&](bool ended, std::optional<std::string> failure = std::nullopt) {
    {
      const std::lock_guard lock(inbox_->Lock);
      std::move(batch.begin(), batch.end(), std::back_inserter(inbox_->Results));
      inbox_->CheckEnded = ended;
      inbox_->CheckFailure = std::move(failure);
    }
    batch.clear();
    Wake();
  };
  try {
    analysis::TStackFiles files(*stack);
    auto handed = std::chrono::steady_clock::now();
    for (std::size_t key : stack->Clashes()) {
      if (stop.stop_requested()) return;
      std::optional<std::vector<bool>> same = analysis::SameAsWinner(files, key, stop);
      if (!same) return;
      batch.push_back({key, std::move(*same)});
      if (const auto now = std::chrono::steady_clock::now(); now - handed >= kBatchInterval) {
        hand(false);
        handed = now;
      }
    }
    hand(true);
  } catch (const TFileChanged& error) {
    hand(true, ChangedText(error));
  } catch (const std::exception& error) {
    hand(true, error.what());
  }
}

TCheckNews TMerger::TakeCheckNews() {
  TCheckNews news;
  std::vector<TCheckResult> results;
  {
    const std::lock_guard lock(inbox_->Lock);
    results.swap(inbox_->Results);
    news.Ended = inbox_->CheckEnded;
    news.Failure = std::move(inbox_->CheckFailure);
    inbox_->CheckEnded = false;
    inbox_->CheckFailure.reset();
  }
  for (TCheckResult& result : results) {
    if (result.Key >= identity_.size() || identity_[result.Key] != TIdentity::Checking) continue;
    const bool differs = analysis::StatusOf(result.SameAsWinner) == analysis::TKeyStatus::Differs;
    answers_[clashOf_[result.Key]] = std::move(result.SameAsWinner);
    identity_[result.Key] = differs ? TIdentity::Differs : TIdentity::Identical;
    --checking_;
    if (differs) ++differing_;
    news.Keys.push_back(result.Key);
  }
  if (news.Failure) {
    // Those left were not checked.
    for (std::size_t key = 0; key < identity_.size(); ++key) {
      if (identity_[key] != TIdentity::Checking) continue;
      identity_[key] = TIdentity::NotChecked;
      ++unchecked_;
      news.Keys.push_back(key);
    }
    checking_ = 0;
  }
  if (news.Ended && check_.joinable()) check_.join();
  return news;
}

std::optional<std::string> TMerger::ReportText(const TTypeTable& types) const {
  if (!Complete()) return std::nullopt;
  // As tarnwick-cli conflicts prints it: with the rows each 2DA's winner hides.
  analysis::TStackFiles tables(*stack_);
  return analysis::ConflictsText(*stack_, answers_, types, &tables);
}

// ---- the merged pack and the report ------------------------------------------------------------

bool TMerger::IsStacked(const std::filesystem::path& target) const {
  std::vector<std::filesystem::path> sources;
  if (stack_)
    for (const TStackPack& pack : stack_->Packs()) sources.push_back(pack.Path);
  return IsSourceOf(target, sources);
}

std::optional<TMergeOutcome> TMerger::RefusalBeforeTarget(std::string_view descriptionUtf8) const {
  if (!Utf8ToCp1252(descriptionUtf8)) return Outcome(TMergeOutcome::TKind::DescriptionNotStorable);
  const TMergePlan plan = WrittenPlan();
  const bool any = std::any_of(plan.Chosen.begin(), plan.Chosen.end(),
                               [](std::uint32_t chosen) { return chosen != TMergePlan::kExcluded; });
  if (!any) return Outcome(TMergeOutcome::TKind::NothingToMerge);
  return std::nullopt;
}

std::variant<TMergeWrite, TMergeOutcome> TMerger::PrepareWrite(const std::filesystem::path& target,
                                                                std::string_view descriptionUtf8) const {
  if (!stack_) return Outcome(TMergeOutcome::TKind::Failed, target);
  if (std::optional<TMergeOutcome> refusal = RefusalBeforeTarget(descriptionUtf8)) return *refusal;
  if (IsStacked(target)) return Outcome(TMergeOutcome::TKind::TargetIsStacked, target);
  TMergeWrite write;
  write.resources_ = MergedResources(*stack_, WrittenPlan());
  // The merged tables take the places of their keys' copies, from a file in memory.
  if (!mergedTables_.empty()) {
    write.tables_ = std::make_shared<TMemoryFile>("merged 2DA tables");
    for (const auto& [key, bytes] : mergedTables_) {
      const TCopy copy = SourceOf(key);
      const TPackEntry& entry = stack_->Entry(copy);
      const analysis::TStackSource source = stack_->SourceOf(copy);
      for (TOutputResource& resource : write.resources_) {
        if (resource.ResRef != entry.ResRef || resource.ResType != entry.ResType ||
            resource.Offset != entry.OffsetToResource || resource.Source.Path() != source.Path)
          continue;
        resource = {entry.ResRef, entry.ResType, write.tables_->Path(), write.tables_->File().Position(),
                    static_cast<std::uint32_t>(bytes.size())};
        write.tables_->File().Append({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
        break;
      }
    }
  }
  write.description_ = *Utf8ToCp1252(descriptionUtf8);
  std::size_t copies = 0;
  for (const TStackPack& pack : stack_->Packs()) copies += pack.Contents.Entries.size();
  write.outcome_ = Outcome(TMergeOutcome::TKind::Failed, target);
  write.outcome_.Written = write.resources_.size();
  write.outcome_.Dropped = copies - write.resources_.size();
  return write;
}

TMergeOutcome TMerger::Write(const std::filesystem::path& target, std::string_view descriptionUtf8,
                             TJobControl& job) const {
  std::variant<TMergeWrite, TMergeOutcome> prepared = PrepareWrite(target, descriptionUtf8);
  if (TMergeOutcome* refusal = std::get_if<TMergeOutcome>(&prepared)) return *refusal;
  return std::get<TMergeWrite>(prepared).Run(job);
}

TMergeOutcome TMergeWrite::Run(TJobControl& job) const {
  TMergeOutcome outcome = outcome_;
  try {
    TReplacingOutput output(outcome.Target);
    WritePack(output.File(), description_, resources_, job.Progress());
    job.ThrowIfCancelled();
    output.Commit();
    outcome.Kind = TMergeOutcome::TKind::Written;
  } catch (const TJobCancelled&) {
    // The output's destructor has removed what was written; the target is as it was.
    outcome.Kind = TMergeOutcome::TKind::Cancelled;
  } catch (const TFileChanged& error) {
    outcome.Changed = TPackChanged{error.Path(), TChangedDuring::Merge};
    outcome.Text = outcome.Changed->Text();
  } catch (const std::exception& error) {
    outcome.Text = error.what();
  } catch (...) {
    outcome.Text = "Unknown error.";
  }
  return outcome;
}

void TMerger::WriteReport(const std::filesystem::path& target, std::string_view text) {
  TReplacingOutput output(target);
  output.File().Append({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
  output.Commit();
}

}  // namespace tarnwick::merge
