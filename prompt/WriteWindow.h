// The lock a long write puts on its window, and the guards that undo it and a Busy flag on every
// path out.
#pragma once

namespace tarnwick {

// A window that a long write locks: BeginWrite disables what could start a second operation, shows
// the "Please Wait..." overlay and lets it paint once; EndWrite undoes all of it. The logic keeps its
// own Busy flag beside it. The writers call EndWrite on every path out, through TWriteGuard.
class IWriteWindow {
 public:
  virtual ~IWriteWindow() = default;
  virtual void BeginWrite() = 0;
  virtual void EndWrite() = 0;
};

// Sets a flag (a window's Busy) for its lifetime and clears it on every path out, exceptions included.
class TFlagGuard {
 public:
  explicit TFlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~TFlagGuard() { flag_ = false; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& flag_;
};

class TWriteGuard {
 public:
  explicit TWriteGuard(IWriteWindow* window) : window_(window) {
    if (window_) window_->BeginWrite();
  }
  ~TWriteGuard() {
    if (window_) window_->EndWrite();
  }
  TWriteGuard(const TWriteGuard&) = delete;
  TWriteGuard& operator=(const TWriteGuard&) = delete;

 private:
  IWriteWindow* window_;
};

}  // namespace tarnwick
