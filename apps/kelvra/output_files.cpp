/*
 * Puts output on disk so that it takes its final name only once it is complete. Both writers work
 * under a random hidden name beside the target, flush with fsync, then rename.
 * write_file_atomically does this in one call; OutputFolder spreads it out: the constructor vets
 * the target, the caller fills staging(), and commit() checks, flushes and swaps the folder in.
 * staging_ holds the path still owed a cleanup, so the destructor deletes that folder unless
 * commit() got past the swap.
 */
#include "output_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "errors.hpp"

namespace kelvra::cli {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what, const fs::path& path,
                       int error) {
  throw std::runtime_error("cannot " + what + " " + path.string() + ": " +
                           std::strerror(error));
}

// A hidden name beside `base` that no other run picks: ".BASE.kelvra-XXXXXXXX".
std::string fresh_name(const fs::path& base) {
  // Seeded once per process and advanced by each call, so a caller that meets a taken name can
  // loop for another.
  static std::mt19937_64 random{std::random_device{}()};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%08llx",
                static_cast<unsigned long long>(random() & 0xffffffffu));
  return "." + base.string() + ".kelvra-" + suffix;
}

fs::path folder_of(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failed close is seen.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  // -1 after a failed open or once close() has run, so the destructor cannot close a number that
  // may since belong to another file.
  int fd_;
};

void write_all(int fd, const std::string& text, const fs::path& path) {
  // write() may take fewer bytes than asked: if 4 of 10 go out, the next round asks for the 6 from
  // offset 4.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) fail("write", path, errno);
    done += static_cast<std::size_t>(wrote);
  }
}

// Flushes a file or folder to disk, without following a symbolic link.
void sync_to_disk(const fs::path& path) {
  // fsync covers the file's data whichever descriptor wrote it, so a read-only one will do, and a
  // folder cannot be opened for writing.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) fail("open", path, errno);
  if (::fsync(fd.get()) != 0) fail("flush", path, errno);
}

// Filesystems without renameat2's flags answer EINVAL, old kernels ENOSYS.
bool lacks_rename_flags() { return errno == EINVAL || errno == ENOSYS; }

// Unlinks what a previous run wrote, then the folder; a folder that holds
// more than that (something added while the run ran) is left, and said so.
void remove_previous(const fs::path& old, const std::vector<std::string>& names,
                     const fs::path& folder) {
  // Results are ignored: a name the earlier run did not write is no error, and a file that stays
  // makes rmdir fail below.
  for (const std::string& name : names) ::unlink((old / name).c_str());
  if (::rmdir(old.c_str()) == 0) return;
  const std::string reason = std::strerror(errno);
  std::cerr << "kelvra: the previous contents of " << folder.string()
            << " are kept in " << old.string() << ": " << reason << '\n';
}

}  // namespace

void write_file_atomically(const fs::path& path, const std::string& text) {
  if (!path.has_filename())
    throw std::runtime_error("cannot write " + path.string() +
                             ": not a file name");
  const fs::path folder = folder_of(path);
  fs::create_directories(folder);
  fs::path temporary;
  int fd = -1;
  do {
    temporary = folder / fresh_name(path.filename());
    // O_EXCL refuses an existing name, even a dangling link, so EEXIST means draw again; the umask
    // lowers 0666 as for other new files.
    fd = ::open(temporary.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EEXIST);
  if (fd < 0) fail("create", temporary, errno);
  Descriptor file(fd);
  try {
    write_all(file.get(), text, temporary);
    // Flushed before the rename, or a crash could leave the final name on a file whose data never
    // reached the disk.
    if (::fsync(file.get()) != 0) fail("flush", temporary, errno);
    if (file.close() != 0) fail("write", temporary, errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
      fail("write", path, errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  sync_to_disk(folder);
}

OutputFolder::OutputFolder(const fs::path& folder,
                           std::vector<std::string> names)
    : folder_(folder.lexically_normal()), names_(std::move(names)) {
  // "runs/b/" ends in an empty file name; its parent path is "runs/b", the form the sibling names
  // are built from.
  if (!folder_.has_filename() && folder_.has_parent_path())
    folder_ = folder_.parent_path();
  const std::string shown = "--out " + folder.string();
  const fs::path name = folder_.filename();
  if (name.empty() || name == "." || name == "..")
    throw UsageError(shown + ": name a folder for the output, not '" +
                     folder.string() + "'");
  const fs::file_status status = fs::symlink_status(folder_);
  if (status.type() == fs::file_type::not_found) return;
  if (fs::is_symlink(status))
    throw UsageError(shown +
                     " is a symbolic link; name the folder it points to");
  if (!fs::is_directory(status)) throw UsageError(shown + " is not a folder");
  if (fs::equivalent(folder_, fs::current_path()))
    throw UsageError(shown + " is the working folder, which a run replaces");
  std::vector<std::string> foreign;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
    const std::string file = entry.path().filename().string();
    const fs::file_type type = entry.symlink_status().type();
    // The type counts too: remove_previous unlinks names, which works on a file or a link but not
    // on a folder.
    const bool owned =
        std::find(names_.begin(), names_.end(), file) != names_.end() &&
        (type == fs::file_type::regular || type == fs::file_type::symlink);
    if (!owned) foreign.push_back(file);
  }
  if (foreign.empty()) return;
  std::sort(foreign.begin(), foreign.end());
  throw UsageError(
      shown + " holds '" + foreign.front() + "'" +
      (foreign.size() > 1
           ? " and " + std::to_string(foreign.size() - 1) + " more entries"
           : std::string()) +
      ", which this command does not write, and a run replaces "
      "the whole folder; name a new or empty folder");
}

OutputFolder::~OutputFolder() {
  if (staging_.empty()) return;
  // The error_code form reports a failure here instead of throwing out of a destructor.
  std::error_code ignored;
  fs::remove_all(staging_, ignored);
}

const fs::path& OutputFolder::staging() {
  if (!staging_.empty()) return staging_;
  const fs::path parent = folder_of(folder_);
  fs::create_directories(parent);
  fs::path fresh;
  int made = -1;
  do {
    fresh = parent / fresh_name(folder_.filename());
    // Private until committed: no one else can plant a file in it.
    made = ::mkdir(fresh.c_str(), 0700);
  } while (made != 0 && errno == EEXIST);
  if (made != 0) fail("create", fresh, errno);
  // Set only after mkdir succeeded, so the destructor never deletes a folder this object did not
  // make.
  staging_ = fresh;
  return staging_;
}

void OutputFolder::commit() {
  const fs::path& staged = staging();
  for (const fs::directory_entry& entry : fs::directory_iterator(staged)) {
    const std::string file = entry.path().filename().string();
    if (std::find(names_.begin(), names_.end(), file) == names_.end() ||
        entry.symlink_status().type() != fs::file_type::regular)
      throw std::logic_error("OutputFolder: " + file +
                             " was written but is not one of the set");
    sync_to_disk(entry.path());
  }
  // umask() can only be read by setting it, hence the second call to put it back; with 022 the
  // mode becomes 0755, in place of staging's 0700.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::chmod(staged.c_str(), 0777 & ~mask) != 0)
    fail("set the mode of", staged, errno);
  sync_to_disk(staged);

  fs::path previous;
  if (fs::symlink_status(folder_).type() == fs::file_type::not_found) {
    // RENAME_NOREPLACE makes this fail if something took the name since the check above.
    int result = ::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD,
                             folder_.c_str(), RENAME_NOREPLACE);
    // Plain rename() can replace an empty folder but fails on one with entries.
    if (result != 0 && lacks_rename_flags())
      result = ::rename(staged.c_str(), folder_.c_str());
    if (result != 0) fail("create", folder_, errno);
  } else if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, folder_.c_str(),
                         RENAME_EXCHANGE) == 0) {
    previous = staged;
  } else if (lacks_rename_flags()) {
    // No atomic exchange here: the previous set steps aside whole, then the
    // new one takes its name.
    const fs::path aside = folder_of(folder_) / fresh_name(folder_.filename());
    if (::rename(folder_.c_str(), aside.c_str()) != 0)
      fail("replace", folder_, errno);
    if (::rename(staged.c_str(), folder_.c_str()) != 0) {
      // Saved because the rename back may change errno.
      const int error = errno;
      ::rename(aside.c_str(), folder_.c_str());
      fail("replace", folder_, error);
    }
    previous = aside;
  } else {
    fail("replace", folder_, errno);
  }
  // After an exchange this path holds the old set, so the destructor must not delete it;
  // remove_previous spares extra entries instead. `staged` refers to staging_ and is empty from
  // here on.
  staging_.clear();
  if (!previous.empty()) remove_previous(previous, names_, folder_);
  sync_to_disk(folder_of(folder_));
}

}  // namespace kelvra::cli
