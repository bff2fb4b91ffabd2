/*
 * Reports on a run: a resume note when a signal interrupts it, a live row counter and a closing
 * summary. InterruptNote's constructor fills the file-wide buffers and installs OnSignal, Done
 * raises the count the handler prints, and the destructor disarms the note and restores the
 * earlier handlers. That state belongs to the whole process, so only one InterruptNote may live at
 * a time.
 */
#include "cli/run_notes.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "cli/schedulers/scheduler.h"

namespace kestrin::cli {
namespace {

// What the handler writes, made before any signal can come: the text before the count and the
// text after it. The handler only reads them, and formats the count itself (async-signal-safe).
constexpr size_t kNoteMax = 16384;
char before[kNoteMax], after[kNoteMax];
std::atomic<bool> armed{false};
std::atomic<long> written{0};
using Handler = void (*)(int);
// previous[i] is the handler that kSignals[i] had before; the two arrays share their index.
Handler previous[3] = {};
constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

// write() may take only part of the text, so the loop goes on from where it stopped.
void Write(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = write(2, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

void OnSignal(int sig) {
  // The exchange lets only one signal print the note, even if a second arrives meanwhile.
  if (armed.exchange(false)) {
    char count[24];
    char* end = count + sizeof count - 1;
    *end = '\0';
    long n = written.load();
    // Digits are stored from the last to the first, so 120 is built as 0, 2, 1 moving backwards.
    // Testing at the end makes a count of zero print "0".
    do {
      *--end = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n > 0);
    Write(before);
    Write(end);
    Write(after);
  }
  for (int i = 0; i < 3; ++i)
    if (kSignals[i] == sig && previous[i] != SIG_ERR && previous[i] != SIG_DFL &&
        previous[i] != SIG_IGN)
      return previous[i](sig);  // the temporary files' handler, which ends the process
  // With no earlier handler to call, the default action is restored and the signal raised again,
  // so the parent process sees a death by that signal.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

// Quotes each word for pasting into a shell, and adds --skip-existing unless one of the two
// skipping options is already there.
std::string ResumeCommand(const std::vector<std::string>& words) {
  std::string command;
  bool skipping = false;
  for (const std::string& w : words) {
    command += (command.empty() ? "" : " ") + ShellQuote(w);
    skipping = skipping || w == "--skip-existing" || w == "--verify-existing";
  }
  return skipping ? command : command + " --skip-existing";
}

InterruptNote::InterruptNote(size_t total, const std::string& resume) {
  const std::string a = "\nkestrin: interrupted: ";
  const std::string b =
      " of " + std::to_string(total) + " frames written; to resume:\n  " + resume + "\n";
  std::snprintf(before, sizeof before, "%s", a.c_str());
  std::snprintf(after, sizeof after, "%s", b.c_str());
  written = 0;
  for (int i = 0; i < 3; ++i) previous[i] = signal(kSignals[i], OnSignal);
  // Armed last, once both texts and the count are in place; a signal before this prints no note.
  armed = true;
}

InterruptNote::~InterruptNote() {
  armed = false;
  for (int i = 0; i < 3; ++i)
    if (previous[i] != SIG_ERR) signal(kSignals[i], previous[i]);
}

void InterruptNote::Done() {
  ++written;
}

// Counts a started row and always returns false, so it never stops the work. A thread that finds
// the lock taken skips printing instead of waiting, and lines after the first come at least 200 ms
// apart.
bool RowProgress::Cancelled() {
  const int row = ++started_;
  const auto now = std::chrono::steady_clock::now();
  std::unique_lock lock(printing_, std::try_to_lock);
  if (!lock || (any_ && now - shown_ < std::chrono::milliseconds(200))) return false;
  shown_ = now;
  any_ = true;
  char line[64];
  std::snprintf(line, sizeof line, "\rrow %d/%d   ", row, rows_);
  std::cerr << line << std::flush;
  return false;
}

RowProgress::~RowProgress() {
  // Blanks the counter only if one was shown; "row 1080/1080" and its padding take 16 of the 32
  // columns.
  if (any_) std::cerr << "\r" << std::string(32, ' ') << "\r" << std::flush;
}

// 48 frames in 12 seconds give "48 frames in 12.0 s, 4.0 per second"; a time of zero gives a rate
// of 0.0 instead of a division by zero.
std::string Summary(size_t frames, double seconds) {
  char line[96];
  std::snprintf(line, sizeof line, "%zu frame%s in %.1f s, %.1f per second", frames,
                frames == 1 ? "" : "s", seconds,
                seconds > 0 ? static_cast<double>(frames) / seconds : 0.0);
  return line;
}

}  // namespace kestrin::cli
