// Staged files: an output written complete under a temporary name beside its target, synced to
// disk, and renamed into place only when committed, so that outputs that belong together are
// renamed only once every one of them is complete and an existing file is never replaced by a
// part of one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrin::files {

// The file that writing `path` replaces: a symbolic link is followed to its end, so that the
// link stays and the file it points at is written.
std::string WriteTarget(const std::string& path);

// What a file of this mode is, in a message, when it is no regular file ("a FIFO", "a
// character device"); "" for a regular file.
std::string NotRegularKind(unsigned mode);
// Why the existing file `file` (links followed) may not be replaced by an output: a folder, a
// device, a FIFO or a socket is no file of ours to remove; "" when it is a regular file or
// there is none.
std::string WhyNotReplaceable(const std::string& file);

// The folder a file is written in.
std::filesystem::path FolderOf(const std::filesystem::path& file);

// Whether a staged file reaches the disk before it is renamed into place. Disk: the file is
// synced, then renamed, then its folder synced, so that a file under its own name survives a
// power loss whole. None: writing back is left to the system (scratch outputs); after a power
// loss a new file under its own name may hold less than was written. A file that replaces an
// existing one is synced before its rename either way (its folder is not, under None): the
// power loss then leaves the old file or the new one, whole.
enum class Sync { Disk, None };

class StagedFile;
// Writes the temporary, which it sees by name and by descriptor, and returns the length it
// wrote (nothing when a library wrote the temporary by its name).
using StageWriter = std::function<std::optional<uint64_t>(const std::string& temporary, int fd)>;
StagedFile Stage(const std::string& target, const StageWriter& write);

// A complete file under a temporary name beside its target, still open. Commit syncs it,
// renames it into place and syncs the folder; a staged file never committed is removed.
class StagedFile {
 public:
  StagedFile() = default;
  StagedFile(std::string target, std::string temporary, int fd = -1);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  ~StagedFile();
  void SetSync(Sync sync) { sync_ = sync; }
  // Waits until the file is on disk (unless Sync::None) and closes it; throws WriteError
  // naming the target. Commit does it first when it has not been done.
  void Flush();
  void Commit();

 private:
  friend StagedFile Stage(const std::string& target, const StageWriter& write);
  void Discard() noexcept;
  std::string target_, temporary_;
  int fd_ = -1;
  Sync sync_ = Sync::Disk;
};

// Commits groups of staged files on threads of its own, so that a frame's wait for the disk
// overlaps the frames that follow. A group's files are all flushed, then renamed in the order
// given (the one renamed last is the one a rerun looks for), and `done` is called on one of the
// queue's threads with the failure, or null. At most twice as many groups as threads wait at
// once; Add waits beyond that. Wait, and the destructor, return once every group added is done.
class CommitQueue {
 public:
  using Done = std::function<void(std::exception_ptr)>;
  explicit CommitQueue(int threads);
  CommitQueue(const CommitQueue&) = delete;
  CommitQueue& operator=(const CommitQueue&) = delete;
  ~CommitQueue();
  void Add(std::vector<StagedFile> files, Done done);
  void Wait();

 private:
  struct Group {
    std::vector<StagedFile> files;
    Done done;
  };
  static void Run(Group& group) noexcept;
  void Work();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Group> waiting_;
  size_t running_ = 0, limit_ = 2;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

// Writes a file beside `target` under a temporary name through `write`, checks that the file
// holds the bytes written and gives it the mode of the file it replaces (or what any new file
// gets); the file stays open for the sync of its Commit (or Flush). Throws WriteError naming
// `target`, before writing anything when the target is there and no regular file
// (WhyNotReplaceable).
StagedFile Stage(const std::string& target, const StageWriter& write);

// Writes n bytes at offset `at`, again after a signal; the system's reason when it stops short.
std::optional<std::string> WriteAt(int fd, const char* data, size_t n, uint64_t at);
// Writes an encoded file's bytes at the start of `fd` and returns their count, or nothing when
// there are none (its writer wrote the file itself); throws WriteError with the system's reason.
std::optional<uint64_t> WriteAll(int fd, const std::vector<unsigned char>& bytes,
                                 const std::string& target);

}  // namespace kestrin::files
