// The temporary files being written, removed when the process is interrupted.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace kestrin::files {

// Temporary output files in flight. On SIGINT, SIGTERM or SIGHUP they are removed before the
// process ends with that signal, so an interrupted run leaves no partial file.
struct TemporaryFiles {
  static void InstallSignalHandlers();
  static void Add(const std::string& path);
  static void Remove(const std::string& path);
  // Creates `path` (open with O_CREAT | O_EXCL and these flags) registered as a temporary, so
  // that a signal leaves no file of it whichever thread it lands on and whenever. Returns the
  // descriptor, or -1 with errno set and nothing registered.
  static int Create(const std::string& path, int flags, unsigned mode);

  // A name for a temporary beside `filename` in `dir`, ending in `ext`, that no other writer
  // chooses: it holds this host's name, the running system's boot id, this process's PID
  // namespace and its id, so that a later run can tell a temporary whose writer is gone
  // (`.shot.0001.exr.kestrin-HOST-BOOTID-PIDNS-PID-RANDOM.exr`).
  static std::string NameFor(const std::filesystem::path& dir, const std::string& filename,
                             const std::string& ext);
  // Removes the temporaries of `filenames` in `dir` that a process of this host, this boot and
  // this PID namespace left when it was killed. A temporary of another host, boot or namespace
  // (a container of the same host name, whose processes this one cannot see), of a process
  // that still runs, or of a name this cleaner cannot read, is left alone. Returns how many
  // were removed.
  //
  // `goneHosts` are hosts the caller knows no writer of these files runs on any more (a farm
  // task is told the nodes that run no task of its job): their temporaries are removed too,
  // whatever their boot, namespace and process.
  static int RemoveStale(const std::filesystem::path& dir, const std::set<std::string>& filenames,
                         const std::set<std::string>& goneHosts = {});
  // A host name as a temporary's name holds it.
  static std::string HostInName(const std::string& host);
};

}  // namespace kestrin::files
