// The file a board keeps its flash in (--flash FILE, Machine::keep_flash_in).
//
// Checked when the run starts, so that a file the board could not keep its
// flash in is refused at once (LoadError, one line) rather than at the
// program's first write: an existing FILE must be a regular, writable file
// of exactly the flash's 32 KB, and its folder must exist and take new files
// (tried by creating one). A symbolic link is followed: the flash is kept in
// its target, and the link stays.
//
// save() replaces the whole file at once: the bytes go to FILE.tmp.<pid> in
// the target's folder (created with O_EXCL, flock()ed while written,
// fsync()ed) with the mode and owner of the file it replaces, which is then
// rename()d over FILE. A kill at any moment thus leaves FILE as it was or as
// written, never torn. A kill between creating and renaming leaves the
// temporary file behind; the next run with that FILE removes it when its
// process is gone (no such pid) and nobody holds its lock, so two runs that
// share a FILE never delete each other's file while it is being written.
// The process id keeps concurrent runs' names apart; the lock covers a pid
// that a process in another pid namespace would see as gone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class FlashFile {
 public:
  static constexpr std::size_t kBytes = 32 * 1024;

  // Checks FILE and its folder, removes stale temporary files of earlier
  // runs, and reads FILE. Throws LoadError.
  explicit FlashFile(const std::string& path);

  // The flash as FILE held it at the start; empty if there was no FILE.
  const std::vector<std::uint8_t>& initial() const { return initial_; }

  // Writes kBytes from `flash`; "" when done, else the message for the user
  // ("FILE: cannot write the flash file (No space left on device)"), FILE
  // then being as it was.
  std::string save(const std::uint8_t* flash) const;

 private:
  void check_folder() const;
  void remove_stale_temporaries() const;

  std::string path_;    // as given, for messages
  std::string target_;  // with symbolic links followed
  std::string folder_;  // of the target
  std::string temp_;    // target_.tmp.<pid>
  std::vector<std::uint8_t> initial_;
};

}  // namespace sim
