/*
 * Runs a scheduler's command line tools as child processes and collects what they print, with
 * helpers that pick a scheduler by name, quote words for a shell and shape error text. RunProgram
 * reports its failures in the returned Ran instead of throwing; Failed then turns such a result
 * into one message, trimmed by Trim.
 */
#include "cli/schedulers/scheduler.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "cli/schedulers/slurm.h"
#include "host/front.h"

extern char** environ;

namespace kestrin::cli {

using front::Quoted;

const Scheduler& SchedulerNamed(const std::string& name) {
  if (name == "slurm") return SlurmScheduler();
  throw front::Refused("--scheduler " + Quoted(name) + ": no such scheduler (schedulers: slurm)");
}

std::string ShellQuote(const std::string& word) {
  // An empty word is not plain: it becomes '' so that the shell still sees an argument.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("_-+./,:@%=").find(c) != std::string_view::npos;
  });
  if (plain) return word;
  std::string s = "'";
  for (char c : word) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return s + "'";
}

Ran RunProgram(const std::vector<std::string>& argv) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {-1, "", std::strerror(errno)};
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]), close(out[1]);
    return {-1, "", std::strerror(errno)};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> args;
  // The pointers borrow from argv, which must hold at least the program's name and outlives the
  // spawn.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must go, or the reads below would never reach end of file.
  close(out[1]), close(err[1]);
  Ran ran;
  if (spawned != 0) {
    close(out[0]), close(err[0]);
    ran.err = argv[0] + ": " + std::strerror(spawned);
    return ran;
  }
  // Both pipes are drained together: a child blocked on a full stderr would never finish its
  // stdout.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&ran.out, &ran.err};
  for (int open = 2; open > 0;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips a negative descriptor, so the other pipe can be read on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

std::string Failed(const std::string& what, const Ran& ran) {
  // Output on stdout counts only when stderr is empty.
  std::string why = Trim(ran.err.empty() ? ran.out : ran.err);
  return what + " failed" + (why.empty() ? "" : ": " + why);
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  const size_t e = s.find_last_not_of(" \t\r\n");
  // For "  42\n", b is 2 and e is 3, so two characters are kept.
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

}  // namespace kestrin::cli
