// The signals that stop a sweep, noted by a handler that does nothing else.
#include "app/interrupt.h"

#include <atomic>
#include <csignal>

#include "app/exits.h"

namespace {

// Read by every thread of a parallel sweep, so an atomic rather than a
// volatile sig_atomic_t (which is only safe within the thread it interrupts);
// lock-free, so the handler may store to it.
std::atomic<int> arrivedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

const struct {
  int number;
  const char* name;
} kInterruptSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

void NoteSignal(int number) {
  // Only the first one counts: it decides the exit code.
  int none = 0;
  (void)arrivedSignal.compare_exchange_strong(none, number);
}

const char* SignalName(int number) {
  for (const auto& known : kInterruptSignals) {
    if (known.number == number) return known.name;
  }
  return "a signal";
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  // SA_RESETHAND gives the default action back on the first delivery, so a
  // second signal of the same kind ends the program at once. SA_RESTART keeps
  // a removal or a write in progress from failing with EINTR.
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
  (void)sigemptyset(&action.sa_mask);
  for (const auto& known : kInterruptSignals) {
    // A signal ignored from the start stays ignored: under nohup a hangup must
    // not stop the sweep. sigaction() fails only for an invalid signal number,
    // and these are valid.
    struct sigaction current {};
    (void)sigaction(known.number, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;
    (void)sigaction(known.number, &action, nullptr);
  }
}

bool InterruptRequested() { return arrivedSignal.load(std::memory_order_relaxed) != 0; }

bool ContinueUnlessInterrupted(int32_t /*count*/, uint32_t /*node*/) { return !InterruptRequested(); }

std::string_view ArrivedSignalName() {
  const int number = arrivedSignal.load();
  return number == 0 ? std::string_view() : std::string_view(SignalName(number));
}

void EndInterrupted() { ExitWithMessage("", 128 + static_cast<int32_t>(arrivedSignal.load())); }
