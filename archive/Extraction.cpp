// The extraction's worker loop: the records of a plan written into a directory as loose files by a
// few threads at once, each file appearing under its name only when it is complete (the files are
// made by TFileInDirectory of platform/Directory.h).
//
// A new file is made without a name in the target directory (O_TMPFILE), filled, and linked in
// under its name, which fails rather than replaces anything there. Only a name that already holds
// something takes the longer way: the complete file is given the owner of what it replaces and
// waits, still without a name and held open, until every file is written; then the waiting files
// are flushed to the disk together, and each is linked in under a hidden temporary name and at once
// renamed over its target, the directory flushed once, so that a name shows the old file or the
// complete new one and a kill leaves at most the one file between its link and its rename. Past
// the descriptors the process may hold, a waiting file is linked under its temporary name when
// complete, as on a file system without unnamed files, and the next extraction there removes what
// a kill left of those. On a file system without unnamed files each file is written
// under its hidden temporary name and renamed to a name that is free.
#include "archive/Extraction.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "format/Compression.h"
#include "format/PackWriter.h"
#include "format/ResTypes.h"
#include "format/Text.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Place.h"
#include "platform/Process.h"

namespace tarnwick::archive {
namespace {

// The first files that replace others are flushed to the disk one by one by their writers (about
// 2 ms each here); beyond these, all the others are flushed together by one flush of the file
// system, which costs more than a few files (it waits for whatever else is waiting to be written)
// and far less than thousands.
constexpr std::size_t kFlushedOneByOne = 32;

// How often the calling thread tells `progress` while the workers write.
constexpr auto kProgressEvery = std::chrono::milliseconds(50);

enum class TState : std::uint8_t {
  Pending,    // still to be written
  Written,    // under its name
  Failed,     // not written; the reason is kept
  Replacing,  // complete under its temporary name, to be renamed over what holds its name
};

using TNewFile = TFileInDirectory;

// A worker's open files of the pack, by part (one for a pack); null for a part that no record to
// write lies in.
using TPackFiles = std::vector<std::unique_ptr<TInputFile>>;

// One call of Extract.
class TExtraction {
 public:
  TExtraction(const TExtractInput& input, const std::filesystem::path& directory, const TExtractSettings& settings)
      : input_(input), directoryPath_(directory), settings_(settings), states_(input.Count), finalModes_(input.Count) {}

  // Temporary files that were not renamed into place (the caller's sink threw) go again.
  ~TExtraction() {
    if (!directory_) return;
    for (std::size_t k = 0; k < states_.size(); ++k)
      if (StateOf(k) == TState::Replacing) directory_->RemoveAt(TempNameOf(k, NameAt(k)));
  }
  TExtraction(const TExtraction&) = delete;
  TExtraction& operator=(const TExtraction&) = delete;

  TExtractSummary Run(const TExtractSink& sink, const TProgress& progress) {
    std::optional<TFreeRoom> room;
    if (input_.Count > 0) room = settings_.FreeRoom ? settings_.FreeRoom(directoryPath_) : FreeRoomIn(directoryPath_);
    Plan(room ? room->BlockSize : 1);
    TExtractSummary summary;
    if (pending_ > 0 && room && needed_ > room->Bytes)
      return Refused(TExtractRefusal::NoRoom, NoRoomMessage(directoryPath_, needed_, room->Bytes));
    // Each file written takes an inode, a replacing one too until the file it replaces goes.
    if (pending_ > 0 && room && room->Files && pending_ > *room->Files)
      return Refused(TExtractRefusal::NoRoom, NoInodesMessage(directoryPath_, pending_, *room->Files));
    const unsigned threads = ThreadCount();
    if (pending_ > 0) {
      if (!OpenPacks(threads)) {
        TExtractSummary refused;
        refused.Refusal = TExtractRefusal::PackChanged;
        refused.Changed = TPackChanged{changedPath_, TChangedDuring::Extraction};
        refused.Message = refused.Changed->Text();
        return refused;
      }
      OpenDirectory();
    }

    std::size_t cursor = 0;
    auto tell = [&] {
      for (; cursor < states_.size(); ++cursor) {
        const TState state = StateOf(cursor);
        if (state == TState::Pending || state == TState::Replacing) return;
        const TExtractResult result = ResultOf(cursor, state);
        ++(result.Written ? summary.Written : summary.Failed);
        if (sink) sink(cursor, result);
      }
    };
    if (threads <= 1) {
      // The one writer is this thread: it tells the sink and the progress between records.
      windows_.resize(1);
      auto told = std::chrono::steady_clock::now();
      Work(packs_.empty() ? nullptr : &packs_.front(), windows_[0], [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now - told < kProgressEvery) return;
        told = now;
        tell();
        if (progress) progress(std::min(copied_.load(), total_), total_);
      });
    } else {
      running_ = threads;
      windows_.resize(threads);
      TWorkers workers(*this, threads, [this](unsigned t) {
        Work(packs_.empty() ? nullptr : &packs_[t], windows_[t]);
        WorkerDone();
      });
      while (running_.load() > 0) {
        tell();
        if (progress) progress(std::min(copied_.load(), total_), total_);
        Await(cursor);
      }
    }
    PutReplacementsInPlace(threads);
    tell();
    if (cancelled_.load()) {
      // Records done after the first one left undone are in place too, though not told.
      summary.Cancelled = true;
      for (std::size_t k = cursor; k < states_.size(); ++k)
        if (StateOf(k) == TState::Written) ++summary.Written;
      return summary;
    }
    if (progress) progress(total_, total_);
    return summary;
  }

 private:
  // Threads that each run `body` with their number, joined on every way out, an exception from
  // the sink included.
  class TWorkers {
   public:
    TWorkers(TExtraction& run, unsigned count, const std::function<void(unsigned)>& body) : run_(run) {
      for (unsigned t = 0; t < count; ++t) threads_.emplace_back(body, t);
    }
    ~TWorkers() {
      run_.stop_ = true;
      for (std::thread& thread : threads_) thread.join();
    }
    TWorkers(const TWorkers&) = delete;
    TWorkers& operator=(const TWorkers&) = delete;

   private:
    TExtraction& run_;
    std::vector<std::thread> threads_;
  };

  // The name the file of the item at `position` has on disk (UTF-8), for an item that exists.
  std::string NameAt(std::size_t position) const { return input_.ShownName(position); }

  TState StateOf(std::size_t position) const { return static_cast<TState>(states_[position].load()); }

  void SetState(std::size_t position, TState state) { states_[position].store(static_cast<std::uint8_t>(state)); }

  void Fail(std::size_t position, std::string reason) {
    {
      std::lock_guard lock(reasonsMutex_);
      reasons_[position] = std::move(reason);
    }
    SetState(position, TState::Failed);
  }

  // Everything that can be judged before a file is written, and the bytes to be written: in all,
  // and as the file system takes them, in whole blocks of `block` bytes.
  void Plan(std::uint64_t block) {
    TExtractPlan plan = PlanExtraction(input_, block);
    for (auto& [position, reason] : plan.Refused) Fail(position, std::move(reason));
    repeated_ = std::move(plan.Repeated);
    pending_ = plan.Pending;
    readsPack_ = plan.ReadsPack;
    total_ = plan.Total;
    needed_ = plan.Needed;
  }

  unsigned ThreadCount() const {
    // The cores it may run on, not those the machine has: pinned to one, more threads only wait
    // for one another, and the one writer runs on the calling thread. A few files are no reason
    // to write them on one thread: 1,000 small files took 26 to 33 ms on four cores against 39 to
    // 47 ms on one, and 100 files 9 ms either way.
    const unsigned cores = UsableCores();
    const std::size_t wanted = std::min<std::size_t>({settings_.Threads, cores, pending_});
    return static_cast<unsigned>(std::max<std::size_t>(wanted, 1));
  }

  // The files the records' bytes lie in: the pack, or the parts the input names.
  std::vector<TSourcePath> Sources() const {
    if (!input_.Parts.empty()) return input_.Parts;
    return {TSourcePath(PathFromUtf8(input_.PackPath), input_.PackStamp)};
  }

  // Opens the pack (or each part that a record to write lies in) once for each worker, each open
  // checked against the version that was read. False when one is another version now; one that
  // cannot be opened at all fails the records with the reason.
  bool OpenPacks(unsigned threads) {
    if (!readsPack_) return true;
    const std::vector<TSourcePath> sources = Sources();
    std::vector<bool> used(sources.size(), input_.Parts.empty());
    if (!input_.Parts.empty())
      for (std::size_t k = 0; k < states_.size(); ++k) {
        if (StateOf(k) != TState::Pending) continue;
        const TExtractItem item = input_.ItemAt(k);
        if (item.Exists && !item.Loose() && item.Part < used.size()) used[item.Part] = true;
      }
    try {
      for (unsigned t = 0; t < threads; ++t) {
        TPackFiles& files = packs_.emplace_back(sources.size());
        for (std::size_t part = 0; part < sources.size(); ++part)
          if (used[part]) files[part] = OpenSource(sources[part]);
      }
    } catch (const TFileChanged& changed) {
      packs_.clear();
      changedPath_ = changed.Path();
      return false;
    } catch (const std::exception& failure) {
      packs_.clear();
      packError_ = failure.what();
    }
    return true;
  }

  void OpenDirectory() {
    directory_ = std::make_unique<TOpenDirectory>(directoryPath_);
    directoryError_ = directory_->Error();
    token_ = RandomSuffix();
    newFileMode_ = NewFileMode();
    RemoveScratchLeftovers(directoryPath_);
    unnamed_ = settings_.UnnamedFiles;
    // Half the descriptors the process may open, less some for everything else.
    constexpr std::size_t kOthers = 128;
    const std::size_t descriptors = OpenFilesLimit();
    heldLimit_ = descriptors > 2 * kOthers ? (descriptors - kOthers) / 2 : 0;
    // Over an earlier extraction (its first name taken) the files that replace others are held
    // open until the end: room for them is made now, before the workers share the table.
    for (std::size_t k = 0; k < states_.size(); ++k) {
      if (StateOf(k) != TState::Pending || !input_.ItemAt(k).Exists) continue;
      if (directory_->LookUpAt(NameAt(k), newFileMode_).Exists()) ReserveDescriptors(std::min(pending_, heldLimit_));
      break;
    }
    std::vector<std::filesystem::path> packs;
    if (!input_.PackPath.empty()) packs.push_back(PathFromUtf8(input_.PackPath));
    for (const TSourcePath& part : input_.Parts) packs.push_back(part.Path());
    for (const std::filesystem::path& path : packs) {
      try {
        if (const std::optional<TFileInfo> pack = LookUp(path)) packIdentities_.emplace_back(pack->Device, pack->Inode);
      } catch (const TFileError&) {
        // Not to be looked at: no file in the directory is that one then.
      }
    }
  }

  TExtractSummary Refused(TExtractRefusal refusal, std::string message) {
    TExtractSummary summary;
    summary.Refusal = refusal;
    summary.Message = std::move(message);
    return summary;
  }

  // The outcome of a record that is done, as the caller hears of it.
  TExtractResult ResultOf(std::size_t position, TState state) {
    TExtractResult result;
    result.Written = state == TState::Written;
    if (input_.ItemAt(position).Exists) result.Target = directoryPath_ / PathFromUtf8(NameAt(position));
    if (!result.Written) {
      std::lock_guard lock(reasonsMutex_);
      auto found = reasons_.find(position);
      if (found != reasons_.end()) result.Reason = std::move(found->second);
      reasons_.erase(position);
    }
    return result;
  }

  // A worker's view of a run of the pack's bytes: small resources that follow one another are read
  // a window at a time and written from it, one system call for each file instead of a copy by the
  // kernel, which costs more for a few KiB than a write from memory.
  class TWindow {
   public:
    // Resources up to this size are read through the window.
    static constexpr std::uint64_t kSmall = 64 << 10;

    // The `size` bytes of `file` at `start`; throws TFileError when the file holds fewer.
    std::span<const unsigned char> Bytes(const TInputFile& file, std::uint64_t start, std::uint64_t size) {
      if (&file != file_) {
        // Another part of the pack: nothing held is of it.
        file_ = &file;
        held_ = 0;
        lastEnd_ = 0;
      }
      if (start < start_ || start + size > start_ + held_) {
        // A read that follows the last one takes a whole window; one elsewhere only what it needs,
        // so that a few resources picked from a large pack cost no more than their bytes.
        constexpr std::uint64_t kWindow = 1 << 20;
        const bool following = start >= lastEnd_ && start - lastEnd_ <= kSmall;
        const std::uint64_t want =
            following ? std::max(size, std::min(kWindow, file.Size() - std::min(start, file.Size()))) : size;
        bytes_.resize(static_cast<std::size_t>(std::max<std::uint64_t>(want, bytes_.size())));
        held_ = file.ReadSomeAt(start, std::span(bytes_.data(), static_cast<std::size_t>(want)));
        start_ = start;
        checked_ = false;
        if (held_ < size)
          throw TFileError("Stream read error: \"" + Utf8Of(file.Path()) + "\" ends before byte " +
                           std::to_string(start + size));
      }
      lastEnd_ = start + size;
      return {bytes_.data() + (start - start_), static_cast<std::size_t>(size)};
    }

    // Whether the pack was found to be the version read after the bytes held were read: then they
    // are that version's, whatever happens to the pack later.
    bool Checked() const { return checked_; }
    void MarkChecked() { checked_ = true; }

   private:
    std::vector<unsigned char> bytes_;
    const TInputFile* file_ = nullptr;  // the file the bytes held are of
    std::uint64_t start_ = 0, held_ = 0, lastEnd_ = 0;
    bool checked_ = false;
  };

  // Takes the pending records in the order asked until none is left; `between`, when given, is
  // called after each record.
  void Work(const TPackFiles* packs, TWindow& window, const std::function<void()>& between = {}) {
    // Set while names are found taken (an extraction over an earlier one): the next name is then
    // looked up first, and a taken one is replaced through a temporary file from the start.
    bool lookFirst = false;
    for (;;) {
      if (stop_.load()) return;
      if (settings_.Cancelled && settings_.Cancelled()) {
        cancelled_ = true;
        stop_ = true;
        return;
      }
      const std::size_t k = next_.fetch_add(1);
      if (k >= states_.size()) return;
      if (StateOf(k) != TState::Pending) continue;
      try {
        SetState(k, Write(k, packs, window, lookFirst));
      } catch (const std::exception& failure) {
        Fail(k, failure.what());
      }
      // The calling thread waits for the first record it has not told yet, no other.
      if (awaited_.load() == k) {
        { std::lock_guard lock(doneMutex_); }
        done_.notify_one();
      }
      if (between) between();
    }
  }

  void WorkerDone() {
    {
      std::lock_guard lock(doneMutex_);
      --running_;
    }
    done_.notify_one();
  }

  // Waits until the record at `cursor` is done, every worker has ended, or it is time to tell the
  // progress again.
  void Await(std::size_t cursor) {
    const bool waitForAll = cursor >= states_.size() || StateOf(cursor) == TState::Replacing;
    awaited_ = waitForAll ? states_.size() : cursor;
    std::unique_lock lock(doneMutex_);
    done_.wait_for(lock, kProgressEvery,
                   [&] { return running_.load() == 0 || (!waitForAll && StateOf(cursor) != TState::Pending); });
  }

  // Writes the record's file; gives Written, or Replacing when its name holds something already.
  TState Write(std::size_t k, const TPackFiles* packs, TWindow& window, bool& lookFirst) {
    const TExtractItem item = input_.ItemAt(k);
    const TInputFile* pack = packs && item.Part < packs->size() ? (*packs)[item.Part].get() : nullptr;
    const std::string name = ShownFileName(item.ResRef, item.ResType, *input_.Types);
    const std::filesystem::path target = directoryPath_ / PathFromUtf8(name);
    if (directoryError_ != 0) ThrowFileError("Cannot create file", target, directoryError_);

    std::unique_ptr<TInputFile> loose;
    const bool pinned = input_.Parts.empty() ? input_.PackStamp.has_value()
                                             : item.Part < input_.Parts.size() && input_.Parts[item.Part].Version();
    TSource source{pack, item.Offset, item.Size, pinned, item.Stored, &window};
    if (item.Loose()) {
      loose = std::make_unique<TInputFile>(item.SourcePath->Path());
      source = {loose.get(), 0, loose->Size(), false, nullptr, nullptr};
    } else if (!pack) {
      throw TFileError(packError_);
    }

    const bool repeated = !repeated_.empty() && repeated_[k];
    if (lookFirst || repeated) {
      const TOpenDirectory::TNameAt there = directory_->LookUpAt(name, newFileMode_);
      lookFirst = there.Exists();
      if (there.Exists() || repeated) return Replace(k, name, target, there, source);
    }
    for (;;) {
      std::unique_ptr<TNewFile> out = Create(k, name, target, false);
      Copy(k, *out, source);
      try {
        if (out->PlaceNew(name, newFileMode_)) return TState::Written;
      } catch (const TCannotLinkUnnamed&) {
        unnamed_ = false;
        continue;
      }
      // Taken: the complete file waits under a temporary name to replace what is there.
      lookFirst = true;
      const TPlacedAttributes attributes = Replaceable(directory_->LookUpAt(name, newFileMode_), target);
      try {
        return KeepForReplacing(k, name, out, attributes);
      } catch (const TCannotLinkUnnamed&) {
        unnamed_ = false;
      }
    }
  }

  struct TSource {
    const TInputFile* File = nullptr;
    std::uint64_t Start = 0, Size = 0;
    bool Pinned = false;                  // the pack, opened as the version read; a loose file is taken as it is now
    const TStoredForm* Stored = nullptr;  // how the bytes lie in the pack; Size is the uncompressed size
    TWindow* Window = nullptr;            // the worker's window on the pack; none for a loose file
  };

  // A small resource of the pack is written from the worker's window (TWindow); any other goes
  // through the kernel's copy, into the new file at 0 whatever the source's alignment. Reading each
  // small resource into a buffer of its own instead and writing it from there made no measurable
  // difference (medians of 5 runs: 100,000 resources of 1-4 KiB 3.12 s by the kernel,
  // 2.99 s with the buffer up to 4 KiB, 2.99 s up to 64 KiB; 20,000 resources of 1 GiB 0.67, 0.64,
  // 0.67 s), while for large ones the kernel's copy is faster and grows linearly with the size.
  // A pack written to in place while its bytes were copied may have given some of another version:
  // the file is then not given its name. The pack is looked at again after each read of its bytes,
  // once for a window's worth of small resources.
  // A resource in a compressed buffer is decoded a piece at a time, never past its declared size.
  void Copy(std::size_t k, TNewFile& out, const TSource& source) {
    TWindow* window = nullptr;
    if (source.Stored && source.Stored->InBuffer()) {
      try {
        DecompressBuffer(*source.File, source.Start, source.Stored->StoredSize.value_or(0),
                         static_cast<std::uint32_t>(source.Size),
                         [&](std::span<const unsigned char> bytes) { out.File().Append(bytes); });
      } catch (const TBadCompressedData& bad) {
        throw TFileError(std::string("its compressed data cannot be used: ") + bad.what());
      }
    } else if (source.Window && source.Size <= TWindow::kSmall) {
      window = source.Window;
      out.File().Append(window->Bytes(*source.File, source.Start, source.Size));
    } else {
      out.File().AppendFrom(source.File->Fd(), source.File->Path(), source.Start, source.Size,
                            TOutputFile::TCopyWay::Kernel);
    }
    copied_ += source.Size;
    if (settings_.Copied) settings_.Copied(k);
    if (!source.Pinned || (window && window->Checked())) return;
    // A window found changed stays unchecked: each resource from it is refused in turn.
    if (source.File->WrittenSinceOpened()) throw TFileChanged(source.File->Path());
    if (window) window->MarkChecked();
  }

  // The attributes a file replacing what holds the name (looked at without following a link)
  // takes over. A directory, a read-only file and the pack itself are not replaced.
  TPlacedAttributes Replaceable(const TOpenDirectory::TNameAt& existing, const std::filesystem::path& target) const {
    RefuseUnlessReplaceable(existing.Attributes, target);
    if (existing.Exists() && std::find(packIdentities_.begin(), packIdentities_.end(),
                                       std::pair{existing.Device, existing.Inode}) != packIdentities_.end())
      throw TFileError("the file is the HAK pack being edited");
    return existing.Attributes;
  }

  // Writes the file that is to replace what holds `name`; it gets its temporary name only when
  // complete, so a kill while it is written leaves nothing.
  TState Replace(std::size_t k, const std::string& name, const std::filesystem::path& target,
                 const TOpenDirectory::TNameAt& existing, const TSource& source) {
    const TPlacedAttributes attributes = Replaceable(existing, target);
    for (;;) {
      std::unique_ptr<TNewFile> out = Create(k, name, target, true);
      Copy(k, *out, source);
      try {
        return KeepForReplacing(k, name, out, attributes);
      } catch (const TCannotLinkUnnamed&) {
        unnamed_ = false;
      }
    }
  }

  // Gives the complete file the owner it takes over and leaves it until PutReplacementsInPlace: an
  // unnamed one held open without a name while descriptors allow, any other under its temporary
  // name. The first few are flushed here, the others together later.
  TState KeepForReplacing(std::size_t k, const std::string& name, std::unique_ptr<TNewFile>& out,
                          const TPlacedAttributes& attributes) {
    // The owner now, the bits only as it is renamed into place: until then it stays private.
    finalModes_[k] = GiveOwner(out->File().Fd(), attributes);
    out->MakePrivate();
    if (replacements_.fetch_add(1) < kFlushedOneByOne)
      out->File().Sync();
    else
      flushTogether_ = true;
    if (out->Unnamed() && Hold(k, out)) return TState::Replacing;
    if (out->Unnamed()) out->NameTemporarily(TempNameOf(k, name));
    out->File().Close();
    out->KeepTemporary();
    return TState::Replacing;
  }

  // Keeps the complete unnamed file open for the rename; false once the files held take the
  // descriptors this extraction may hold.
  bool Hold(std::size_t k, std::unique_ptr<TNewFile>& out) {
    std::lock_guard lock(heldMutex_);
    if (held_.size() >= heldLimit_) return false;
    held_.emplace(k, std::move(out));
    return true;
  }

  // The held file of record `k`, taken from the held ones; null when it has a temporary name.
  std::unique_ptr<TNewFile> TakeHeld(std::size_t k) {
    std::lock_guard lock(heldMutex_);
    const auto found = held_.find(k);
    if (found == held_.end()) return nullptr;
    std::unique_ptr<TNewFile> out = std::move(found->second);
    held_.erase(found);
    return out;
  }

  std::string TempNameOf(std::size_t k, const std::string& name) const {
    return "." + name + "." + token_ + "-" + std::to_string(k) + ".tmp";
  }

  // A new, empty file for `target`: unnamed where the file system offers it, else under its
  // temporary name (mode 0600 until it is complete). One that is to replace another is private
  // from the start.
  std::unique_ptr<TNewFile> Create(std::size_t k, const std::string& name, const std::filesystem::path& target,
                                   bool replacing) {
    if (unnamed_.load()) {
      if (std::unique_ptr<TNewFile> out = TNewFile::CreateUnnamed(*directory_, target, replacing ? 0600 : 0666))
        return out;
      unnamed_ = false;
    }
    return TNewFile::CreateNamed(*directory_, target, TempNameOf(k, name));
  }

  // Flushes the replacing files that their writers left to the disk together, renames each over
  // its target, and flushes the directory once. The renames go on `threads` threads: where the file
  // system frees the blocks of a replaced file at once (without a journal, with discard, each
  // rename waits for the disk), that is what they cost. Records whose file name an earlier one
  // has are renamed after the others, one after the other in the order asked.
  void PutReplacementsInPlace(unsigned threads) {
    if (replacements_.load() == 0) return;
    if (flushTogether_.load() && directory_->SyncFiles() != 0) {
      // A directory opened only as a path (or no flush of a whole file system): each file is
      // flushed through a handle of its own.
      for (std::size_t k = 0; k < states_.size(); ++k) {
        if (StateOf(k) != TState::Replacing) continue;
        if (const auto found = held_.find(k); found != held_.end()) {
          try {
            found->second->File().Sync();
          } catch (const std::exception& failure) {
            Fail(k, failure.what());
            held_.erase(found);
          }
          continue;
        }
        const std::string tempName = TempNameOf(k, NameAt(k));
        if (const int error = directory_->SyncFileAt(tempName); error != 0) {
          directory_->RemoveAt(tempName);
          FailNamed(k, "Cannot write file", error);
        }
      }
    }
    std::atomic<std::size_t> next{0};
    auto renameFirsts = [&](unsigned) {
      for (std::size_t k; (k = next++) < states_.size();)
        if (StateOf(k) == TState::Replacing && (repeated_.empty() || !repeated_[k])) RenameIntoPlace(k);
    };
    if (threads > 1 && replacements_.load() > 1) {
      TWorkers renamers(*this, threads, renameFirsts);
    } else {
      renameFirsts(0);
    }
    for (std::size_t k = 0; k < states_.size(); ++k)
      if (StateOf(k) == TState::Replacing) RenameIntoPlace(k);
    directory_->Sync();
  }

  void RenameIntoPlace(std::size_t k) {
    const std::string name = NameAt(k);
    const std::string tempName = TempNameOf(k, name);
    int error = 0;
    // A held file gets its temporary name only now, right before the rename, one at a time; its
    // bits follow the rename, through its descriptor.
    if (std::unique_ptr<TNewFile> held = TakeHeld(k)) {
      try {
        error = held->ReplaceAt(tempName, name, finalModes_[k], namingMutex_);
        held->KeepTemporary();
      } catch (const TCannotLinkUnnamed&) {
        FailNamed(k, "Cannot create file", EOPNOTSUPP);
        return;
      } catch (const std::exception& failure) {
        Fail(k, failure.what());
        return;
      }
    } else {
      error = directory_->GiveModeAt(tempName, finalModes_[k]);
      if (error == 0) error = directory_->RenameOverAt(tempName, name);
    }
    if (error == 0) {
      SetState(k, TState::Written);
      return;
    }
    directory_->RemoveAt(tempName);
    FailNamed(k, "Cannot create file", error);
  }

  void FailNamed(std::size_t k, const char* what, int error) {
    Fail(k, FileErrorMessage(what, directoryPath_ / PathFromUtf8(NameAt(k)), error));
  }

  const TExtractInput& input_;
  std::filesystem::path directoryPath_;
  const TExtractSettings& settings_;

  std::vector<std::atomic<std::uint8_t>> states_;  // a TState per record asked for
  std::vector<mode_t> finalModes_;                 // of each file that waits to replace another
  std::mutex reasonsMutex_;
  std::unordered_map<std::size_t, std::string> reasons_;  // of the failed records not yet told
  std::vector<bool> repeated_;                            // records whose file name an earlier one has
  std::size_t pending_ = 0;
  bool readsPack_ = false;
  std::uint64_t total_ = 0;   // bytes to copy
  std::uint64_t needed_ = 0;  // room they take

  std::vector<TPackFiles> packs_;  // one for each worker
  std::vector<TWindow> windows_;                    // one for each worker
  std::string packError_;                           // why the pack could not be opened
  // Device and inode of the files at the pack's path and its parts' paths, which are never replaced.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> packIdentities_;
  std::filesystem::path changedPath_;  // the file found another version when it was opened

  std::unique_ptr<TOpenDirectory> directory_;  // once files are to be written
  int directoryError_ = 0;
  std::string token_;  // in every temporary name of this extraction
  mode_t newFileMode_ = 0;
  std::atomic<bool> unnamed_{true};
  std::atomic<std::size_t> replacements_{0};
  std::atomic<bool> flushTogether_{false};  // some replacing files are not flushed yet
  std::mutex heldMutex_;
  std::mutex namingMutex_;  // held by a renamer from a held file's link to its rename
  std::unordered_map<std::size_t, std::unique_ptr<TNewFile>> held_;  // complete unnamed files, by record
  std::size_t heldLimit_ = 0;                                        // how many may be held open

  std::atomic<std::size_t> next_{0};
  std::atomic<std::uint64_t> copied_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<unsigned> running_{0};
  std::atomic<std::size_t> awaited_{0};
  std::mutex doneMutex_;
  std::condition_variable done_;
};

}  // namespace

TExtractSummary Extract(const TExtractInput& input, const std::filesystem::path& directory, const TExtractSink& sink,
                        const TProgress& progress, const TExtractSettings& settings) {
  TExtraction extraction(input, directory, settings);
  return extraction.Run(sink, progress);
}

std::string NoInodesMessage(const std::filesystem::path& directory, std::uint64_t files, std::uint64_t free) {
  return "ERROR: There is not enough room in \"" + Utf8Of(directory) + "\": the files are " + std::to_string(files) +
         " and the disk has room for " + std::to_string(free) + " more files. Nothing was extracted.";
}

std::string NoRoomMessage(const std::filesystem::path& directory, std::uint64_t needed, std::uint64_t free) {
  return "ERROR: There is not enough room in \"" + Utf8Of(directory) + "\": the files need " + std::to_string(needed) +
         " bytes and the disk has " + std::to_string(free) + " bytes free. Nothing was extracted.";
}

}  // namespace tarnwick::archive
