/*
 * Keeps the board's flash in a file on the host that is replaced whole, not written in place. The
 * constructor follows links to the real file, reads it if it exists, tests that a file can be made
 * beside it and clears away leftovers. save() writes a temporary file under a lock, gives it the
 * old file's mode, syncs it and renames it over the target, so a failed write leaves the old
 * contents. Start-up problems are thrown; save() returns its error as text.
 */
#include "board/flash_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "board/host_file.hpp"
#include "board/loader.hpp"

namespace sim {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel follows them

std::string reason(int err) {
  return std::string(" (") + std::strerror(err) + ")";
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a chain of symbolic links ends at (itself when it is none).
std::string follow_links(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    struct stat st {};
    // A path that does not exist also ends the walk, so a new flash file, or the missing target of
    // a link, is a valid result.
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    char to[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), to, sizeof to);
    // readlink() does not say when it cuts a name short, so a full buffer counts as failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof to) return at;
    const std::string next(to, static_cast<std::size_t>(n));
    at = next[0] == '/' ? next : folder_of(at) + "/" + next;
  }
  load_failure(path, "too many levels of symbolic links");
}

bool process_alive(pid_t pid) {
  // Signal 0 sends nothing and only tests for the process; EPERM means it exists but belongs to
  // another user.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Removes a temporary file whose writer is gone: no process of its pid here,
// and its lock free (a writer holds it until the file is renamed).
void remove_if_stale(const std::string& path, pid_t pid) {
  // This process's own pid is let through: create_temporary() meets such a file when an earlier
  // process had the same number.
  if (pid != ::getpid() && process_alive(pid)) return;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat held {
  }, named{};
  // The name may have passed to another file between open() and flock(), so it is unlinked only
  // while it still means the locked one.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
      ::lstat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
      held.st_dev == named.st_dev)
    ::unlink(path.c_str());
  ::close(fd);
}

// A new file at `path` for this process alone; -1 with errno set.
int create_temporary(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) {
    remove_if_stale(path, ::getpid());
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  return fd;
}

// A short write goes on from where it stopped, and one cut off by a signal is tried again.
bool write_all(int fd, const std::uint8_t* bytes, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    bytes += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The replacement looks as the file it replaces: same mode, and the same
// owner where this process may give it (root may; others keep their own).
void take_over_attributes(int fd, const std::string& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
    // Not permitted: the new file keeps this process's owner.
  }
  ::fchmod(fd, st.st_mode & 07777);
}

void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

FlashFile::FlashFile(const std::string& path)
    : path_(path),
      target_(follow_links(path)),
      folder_(folder_of(target_)),
      temp_(target_ + ".tmp." + std::to_string(::getpid())) {
  struct stat st {};
  if (::stat(target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) load_failure(path_, "is a directory, not a flash file");
    if (!S_ISREG(st.st_mode)) load_failure(path_, "not a regular file, so not a flash file");
    // access() lets root write whatever the mode says, so the mode bits are tested too and a file
    // marked read-only is refused for root as well.
    if ((st.st_mode & 0222) == 0 || ::access(target_.c_str(), W_OK) != 0)
      load_failure(path_, "is read-only, so the board could not keep its flash in it");
    // A file of the wrong size is not read at all; initial_ stays empty and the check after this
    // reports it.
    if (static_cast<std::size_t>(st.st_size) == kBytes) {
      try {
        initial_ = read_regular_file(path_, "flash file", kBytes);
      } catch (const HostFileError& e) {
        throw LoadError(e.what());
      }
    }
    if (initial_.size() != kBytes)
      load_failure(path_, "not a flash image (" + std::to_string(st.st_size) +
                              " bytes, the flash has " + std::to_string(kBytes) + ")");
  } else if (errno != ENOENT) {
    load_failure(path_, "cannot be the flash file" + reason(errno));
  }
  check_folder();
  remove_stale_temporaries();
}

void FlashFile::check_folder() const {
  struct stat st {};
  if (::stat(folder_.c_str(), &st) != 0)
    load_failure(path_, errno == ENOENT ? "there is no folder " + folder_
                                        : "cannot use the folder " + folder_ + reason(errno));
  if (!S_ISDIR(st.st_mode)) load_failure(path_, folder_ + " is not a folder");
  // The one sure test that the file can be replaced: make one beside it.
  const int fd = create_temporary(temp_);
  if (fd < 0)
    load_failure(path_, "cannot create files in " + folder_ + " to keep the flash" + reason(errno));
  ::close(fd);
  ::unlink(temp_.c_str());
}

void FlashFile::remove_stale_temporaries() const {
  DIR* dir = ::opendir(folder_.c_str());
  if (!dir) return;
  const std::string prefix = name_of(target_) + ".tmp.";
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    // Nine digits at most keep the number within a 32-bit pid_t, and stol() is given nothing but
    // digits.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    remove_if_stale(folder_ + "/" + name, static_cast<pid_t>(std::stol(digits)));
  }
  ::closedir(dir);
}

std::string FlashFile::save(const std::uint8_t* flash) const {
  const int fd = create_temporary(temp_);
  if (fd < 0) return path_ + ": cannot write the flash file" + reason(errno);
  ::flock(fd, LOCK_EX);  // until renamed: see remove_if_stale()
  take_over_attributes(fd, target_);
  // Synced before the rename, so that after a crash the name does not stand for data that never
  // reached the disk. The chain stops at the first failure, with the target still the old file.
  const bool written = write_all(fd, flash, kBytes) && ::fsync(fd) == 0 &&
                       ::rename(temp_.c_str(), target_.c_str()) == 0;
  // Saved first, since unlink() and close() may change errno.
  const int err = errno;
  if (!written) ::unlink(temp_.c_str());
  ::close(fd);
  if (!written) return path_ + ": cannot write the flash file" + reason(err);
  sync_folder(folder_);
  return "";
}

}  // namespace sim
