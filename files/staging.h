// Staged files: an output written complete under a temporary name beside its target, synced to
// disk, and renamed into place only when committed, so that outputs that belong together are
// renamed only once every one of them is complete and an existing file is never replaced by a
// part of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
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

// A complete file under a temporary name beside its target. Commit renames it into place (and
// syncs the folder); a staged file never committed is removed.
class StagedFile {
 public:
  StagedFile() = default;
  StagedFile(std::string target, std::string temporary);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  ~StagedFile();
  void Commit();

 private:
  void Discard() noexcept;
  std::string target_, temporary_;
};

// Writes the temporary, which it sees by name and by descriptor, and returns the length it
// wrote (nothing when a library wrote the temporary by its name).
using StageWriter = std::function<std::optional<uint64_t>(const std::string& temporary, int fd)>;

// Writes a file beside `target` under a temporary name through `write`, checks that the file
// holds the bytes written, gives it the mode of the file it replaces (or what any new file
// gets) and syncs it. Throws WriteError naming `target`, before writing anything when the
// target is there and no regular file (WhyNotReplaceable).
StagedFile Stage(const std::string& target, const StageWriter& write);

// Writes n bytes at offset `at`, again after a signal; the system's reason when it stops short.
std::optional<std::string> WriteAt(int fd, const char* data, size_t n, uint64_t at);
// Writes an encoded file's bytes at the start of `fd` and returns their count, or nothing when
// there are none (its writer wrote the file itself); throws WriteError with the system's reason.
std::optional<uint64_t> WriteAll(int fd, const std::vector<unsigned char>& bytes,
                                 const std::string& target);

}  // namespace kestrin::files
