// The copy-aside journal that keeps a pushpin table whole across crashes. The table is a
// shapefile written in place (".shp", ".shx", ".dbf"), so a change cut short by a crash
// could leave its files half written. Around every change:
//
//   1. the three files are copied to a hidden set beside them (".<name>.journal.shp", ...),
//      each synced;
//   2. the marker ".<name>.journal" is written and the folder synced (the marker counts by
//      its name, which that sync makes lasting): from here on the copies are whole and are
//      what the table was before the change;
//   3. the change is made in place;
//   4. the table's files are synced, then the marker is removed and the folder synced: the
//      change is kept; the copies are removed.
//
// Opening a table whose marker exists (`recover_pushpin_journal`) copies the set back over
// the table's files, syncs them, removes the marker and reports that the index must be
// made again. A change that fails without a crash is rolled back the same way. A crash
// therefore loses at most the change it interrupted.
//
// Tests reach each step through `set_pushpin_step_hook` (kill the process there, or fail).
#pragma once

#include <functional>
#include <string>

namespace Pexlor::Pushpins {

// The steps of a journaled change, in order.
enum class JournalStep {
  kCopied,         // the copies are written, no marker yet
  kMarked,         // the marker is written: the change starts
  kChanged,        // the change is made, the files are not synced yet
  kRowWritten,     // within a batch: one more row is written
  kSynced,         // the files are synced, the marker still there
  kDone,           // the marker is removed
};

// Called at each step (null: nothing). A hook that throws fails the change there.
void set_pushpin_step_hook(std::function<void(JournalStep)> hook);
// Runs the hook (for the store's own steps).
void pushpin_step(JournalStep step);

// The journal of the table whose files are `base` + ".shp", ".shx", ".dbf" (UTF-8 path).
class PushpinJournal {
 public:
  explicit PushpinJournal(std::string base);

  // Steps 1 and 2. Throws std::runtime_error when the copies or the marker cannot be written
  // (nothing has changed then). `replaces_files`: the change removes the table's files and
  // writes new ones, never writing into the files it finds; the set aside is then made of
  // second links to those files (synced), not copies, where the file system has links.
  void Begin(bool replaces_files = false);
  // Step 4: the table's files synced, the marker removed.
  void Commit();
  // Puts the copies back over the table's files and removes the marker (a table file that
  // is still the set-aside file itself is left as it is). False when the copies cannot be
  // put back (the marker then stays, for the next opening to retry).
  bool Restore();
  // Removes the copies (not the marker).
  void RemoveCopies();
  // True when the marker exists: a change was cut short.
  bool Pending() const;

  const std::string& marker() const { return marker_; }

 private:
  std::string base_;
  std::string journal_base_;
  std::string marker_;
  std::string folder_;
};

// Finishes what a crash left: when the marker of `base` exists, restores the copies; without
// the marker, copies left by a crash while they were written are removed. True when
// something was restored (the caller makes the index again).
bool recover_pushpin_journal(const std::string& base);

}  // namespace Pexlor::Pushpins
