/*
 * Writes an output under a temporary name in the folder of the file it replaces and moves it into
 * place with a rename. Stage resolves links, creates the temporary, lets the caller's writer fill
 * it, checks its size and returns a StagedFile that owns the name and the open descriptor. Flush
 * then syncs and closes, and Commit flushes if needed, checks the target again and renames; until
 * that rename, Discard removes the temporary on failure or destruction. CommitQueue runs these two
 * steps for whole groups on its threads, with one mutex and one condition variable guarding the
 * waiting groups, the running count and the ending flag.
 */
#include "files/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "files/errors.h"
#include "files/temporaries.h"
#include "host/front.h"

namespace kestrin::files {
namespace fs = std::filesystem;

using front::Quoted;

namespace {

// The mask can only be read by setting it, so it is set to 0 and put straight back, once per
// process.
mode_t ProcessUmask() {
  static const mode_t mask = [] {
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

std::string Reason(int error) {
  return std::strerror(error);
}

// Syncs a folder, so that a rename in it survives a power loss. File systems that cannot sync
// a folder say so with EINVAL; that is no failure of the write.
void SyncFolder(const fs::path& dir, const std::string& target) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw WriteError(Quoted(target) + ": cannot be synced (" + Reason(errno) + ")");
  // errno is copied before close, which may overwrite it.
  const int r = fsync(fd), error = errno;
  close(fd);
  if (r != 0 && error != EINVAL && error != EROFS)
    throw WriteError(Quoted(target) + ": cannot be synced (" + Reason(error) + ")");
}

// A temporary file beside `file`, registered for removal on a signal as it is created, so that
// an interrupted run leaves nothing between its creation and its registration.
struct Temporary {
  std::string name;
  int fd;
};
// Only a name already taken (EEXIST) earns another try, up to 16; other errors are thrown at once.
Temporary CreateTemporary(const fs::path& file, const std::string& target) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = TemporaryFiles::NameFor(FolderOf(file), file.filename().string(),
                                               file.extension().string());
    // Mode 0600 keeps the unfinished file to its owner; Stage sets the final mode once the content
    // is complete.
    const int fd = TemporaryFiles::Create(name, O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return {std::move(name), fd};
    const int error = errno;
    if (error != EEXIST)
      throw WriteError(Quoted(target) + ": cannot be written (" + Reason(error) + ")");
  }
  throw WriteError(Quoted(target) + ": cannot be written (no free temporary name)");
}

}  // namespace

std::string NotRegularKind(unsigned mode) {
  return S_ISREG(mode)    ? ""
         : S_ISDIR(mode)  ? "a folder"
         : S_ISFIFO(mode) ? "a FIFO"
         : S_ISCHR(mode)  ? "a character device"
         : S_ISBLK(mode)  ? "a block device"
         : S_ISSOCK(mode) ? "a socket"
                          : "not a regular file";
}

std::string WhyNotReplaceable(const std::string& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return "";
  const std::string kind = NotRegularKind(st.st_mode);
  if (kind.empty()) return "";
  if (S_ISDIR(st.st_mode)) return "is a folder";
  return "is " + kind + ", not a regular file; an output replaces only a regular file";
}

fs::path FolderOf(const fs::path& file) {
  return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// Uses pwrite, so the descriptor's own offset does not move. A short write goes on where it
// stopped: of 10 bytes at offset 100, 4 written leave 6 for offset 104.
std::optional<std::string> WriteAt(int fd, const char* data, size_t n, uint64_t at) {
  while (n > 0) {
    const ssize_t w = pwrite(fd, data, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return w < 0 ? std::strerror(errno) : "nothing was written";
    data += w, n -= static_cast<size_t>(w), at += static_cast<uint64_t>(w);
  }
  return std::nullopt;
}

std::optional<uint64_t> WriteAll(int fd, const std::vector<unsigned char>& bytes,
                                 const std::string& target) {
  // Returning no length makes Stage ask only that the file is not empty.
  if (bytes.empty()) return std::nullopt;
  if (const auto why = WriteAt(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size(), 0))
    throw WriteError(Quoted(target) + ": cannot be written (" + *why + ")");
  return bytes.size();
}

StagedFile Stage(const std::string& target, const StageWriter& write) {
  // Links are resolved first, so that the temporary lies in the real file's folder and the rename
  // replaces that file rather than the link.
  const fs::path file(WriteTarget(target));
  const fs::path dir = FolderOf(file);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw WriteError(Quoted(target) + ": the folder " + Quoted(dir.string()) + " does not exist");
  // For a new file: a umask of 022 gives 0644.
  mode_t mode = 0666 & ~ProcessUmask();
  if (const std::string why = WhyNotReplaceable(file.string()); !why.empty())
    throw WriteError(Quoted(target) + ": " + why);
  if (stat(file.c_str(), &st) == 0) mode = st.st_mode & 07777;
  Temporary tmp = CreateTemporary(file, target);
  // Owns the temporary's name from here on, so that an exception below removes the file when this
  // object is destroyed.
  StagedFile staged(file.string(), tmp.name);
  // Holds a reference to tmp.fd, so setting that to -1 disarms it. Being declared after `staged`,
  // it closes the descriptor before the temporary is unlinked.
  struct Close {
    int& fd;
    ~Close() {
      if (fd >= 0) close(fd);
    }
  } closer{tmp.fd};
  try {
    const std::optional<uint64_t> length = write(tmp.name, tmp.fd);
    if (fstat(tmp.fd, &st) != 0) throw WriteError(Quoted(target) + ": " + Reason(errno));
    // With a length the size must match exactly, so 60 bytes on disk of 100 reported fails;
    // without one only an empty file fails.
    if (length ? static_cast<uint64_t>(st.st_size) != *length : st.st_size == 0)
      throw WriteError(Quoted(target) + ": cannot be written (the file holds " +
                       std::to_string(st.st_size) + " bytes of " +
                       (length ? std::to_string(*length) : std::string("more")) + ")");
    if (fchmod(tmp.fd, mode) != 0)
      throw WriteError(Quoted(target) + ": cannot be written (" + Reason(errno) + ")");
    staged.fd_ = std::exchange(tmp.fd, -1);
  } catch (const WriteError&) {
    // Already names the target, so it passes through without being wrapped a second time.
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw WriteError(Quoted(target) + ": cannot be written (" + e.what() + ")");
  }
  return staged;
}

std::string WriteTarget(const std::string& path) {
  fs::path p(path);
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    // Also ends at a path that does not exist, so a dangling link yields the missing file it
    // points at.
    if (!fs::is_symlink(p, ec)) return p.string();
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) return p.string();
    // A relative link counts from the link's own folder: /a/link to ../b/x becomes /a/../b/x.
    p = to.is_absolute() ? to : FolderOf(p) / to;
  }
  throw FileError(Quoted(path) + ": too many levels of symbolic links");
}

StagedFile::StagedFile(std::string target, std::string temporary, int fd)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      fd_(std::exchange(other.fd_, -1)),
      sync_(other.sync_) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    // The file held so far was never committed, so it is removed before the other is taken over.
    Discard();
    target_ = std::move(other.target_);
    temporary_ = std::exchange(other.temporary_, {});
    fd_ = std::exchange(other.fd_, -1);
    sync_ = other.sync_;
  }
  return *this;
}

StagedFile::~StagedFile() {
  Discard();
}

void StagedFile::Discard() noexcept {
  if (fd_ >= 0) close(std::exchange(fd_, -1));
  if (temporary_.empty()) return;
  // Unlinked before it is unregistered, so that a signal between the two still finds the name.
  unlink(temporary_.c_str());
  TemporaryFiles::Remove(temporary_);
  temporary_.clear();
}

void StagedFile::Flush() {
  if (fd_ < 0) return;
  // Given up before anything can fail, so that Discard below does not close the descriptor again.
  const int fd = std::exchange(fd_, -1);
  // Sync::None still syncs a file that replaces one: an existing file is never replaced by
  // one a power loss could leave cut short. A close after the sync reports what a network
  // file system kept back until then.
  struct stat st {};
  const bool replaces = sync_ == Sync::None && stat(target_.c_str(), &st) == 0;
  // fsync is skipped only for a new file under Sync::None.
  const bool synced = (sync_ == Sync::None && !replaces) || fsync(fd) == 0;
  const int error = errno;
  if (close(fd) != 0 || !synced) {
    // A failed sync is reported before a failed close, from the errno saved ahead of the close.
    const std::string why = Reason(synced ? errno : error);
    Discard();
    throw WriteError(Quoted(target_) + ": cannot be written (" + why + ")");
  }
}

// Does nothing for an object that is empty, moved from, discarded or already committed.
void StagedFile::Commit() {
  if (temporary_.empty()) return;
  Flush();
  // Once more just before the rename, which would remove whatever stands at the target: a
  // device or FIFO put there while the output was written is left alone.
  if (const std::string why = WhyNotReplaceable(target_); !why.empty()) {
    Discard();
    throw WriteError(Quoted(target_) + ": " + why);
  }
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    Discard();
    throw WriteError(Quoted(target_) + ": cannot be written (" + Reason(error) + ")");
  }
  TemporaryFiles::Remove(temporary_);
  temporary_.clear();
  // By now the new file is in place, so an error from here does not bring the old one back.
  if (sync_ == Sync::Disk) SyncFolder(FolderOf(target_), target_);
}

CommitQueue::CommitQueue(int threads) {
  try {
    for (int t = 0; t < threads; ++t) threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked for; with none, Add commits on the caller's thread.
  }
  // Running groups count too: 4 threads allow 8 groups in all, waiting or running.
  limit_ = 2 * std::max<size_t>(threads_.size(), 1);
}

CommitQueue::~CommitQueue() {
  {
    std::unique_lock lock(mutex_);
    // Work looks at the queue before it returns, so groups still waiting are committed before the
    // joins finish.
    ending_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void CommitQueue::Run(Group& group) noexcept {
  std::exception_ptr error;
  try {
    // Flushing the whole group first means that a failed sync leaves every target untouched. A
    // failure among the renames keeps those already made.
    for (StagedFile& f : group.files) f.Flush();
    for (StagedFile& f : group.files) f.Commit();
  } catch (...) {
    error = std::current_exception();
  }
  group.files.clear();  // whatever was not renamed is removed
  try {
    group.done(error);
  } catch (...) {
    // The caller's own report failed (no memory for it): nothing more can be said here.
  }
}

void CommitQueue::Add(std::vector<StagedFile> files, Done done) {
  Group group{std::move(files), std::move(done)};
  if (threads_.empty()) return Run(group);
  {
    std::unique_lock lock(mutex_);
    // Blocks the caller while the queue is full, which bounds the open files and temporaries it
    // holds.
    changed_.wait(lock, [&] { return waiting_.size() + running_ < limit_; });
    waiting_.push_back(std::move(group));
  }
  // Workers, Add and Wait share one condition variable, so a single wake-up could go to a thread
  // that cannot use it.
  changed_.notify_all();
}

// A `done` callback on a queue thread must not call this: its own group still counts as running,
// so the wait would not end.
void CommitQueue::Wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return waiting_.empty() && running_ == 0; });
}

void CommitQueue::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return ending_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // ending, and nothing left to commit
    Group group = std::move(waiting_.front());
    waiting_.pop_front();
    // Counted under the same lock as the pop, so that Wait never sees a group in neither place.
    ++running_;
    // Disk work and `done` run unlocked, so other threads can add and commit meanwhile.
    lock.unlock();
    Run(group);
    lock.lock();
    --running_;
    changed_.notify_all();
  }
}

}  // namespace kestrin::files
