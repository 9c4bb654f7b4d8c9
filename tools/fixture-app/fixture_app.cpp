// The small real programs that test bundles carry as their main executable.
// One source, three behaviours chosen at build time (a bundle's executable
// is started without arguments, so the behaviour has to live in the file):
//
//   FIXTURE_APP_RUNS     stays running until SIGTERM (or SIGINT/SIGHUP),
//                        then exits 0: an application that agrees to quit.
//   FIXTURE_APP_REFUSES  ignores SIGTERM: an application that does not quit
//                        (an unsaved-document prompt). It still ends on
//                        SIGKILL, when the process that started it ends, and
//                        after a lifetime cap, so a test never leaves it behind.
//   FIXTURE_APP_EXITS    exits 0 at once: an application that ends right
//                        after starting.
//
// The two that keep running write "ready\n" to standard output once their
// signal handling is in place, so a test that reads it knows that a SIGTERM
// sent from then on meets the intended behaviour.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Long enough for any test, short enough that a forgotten copy goes away.
constexpr unsigned kLifetimeCapSeconds = 15 * 60;

void AnnounceReady() {
  // Standard output may be /dev/null or a pipe nobody reads any more; a
  // failed write changes nothing about the behaviour.
  static const char kReady[] = "ready\n";
  [[maybe_unused]] const ssize_t ignored = ::write(STDOUT_FILENO, kReady, sizeof kReady - 1);
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
#if defined(FIXTURE_APP_EXITS)
  return 0;
#elif defined(FIXTURE_APP_RUNS)
  // The quit signals are blocked and taken with sigwait, so one arriving at
  // any moment after this point ends the program through the same exit 0.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGHUP);
  sigaddset(&quit, SIGALRM);
  if (::sigprocmask(SIG_BLOCK, &quit, nullptr) != 0) return 2;
  ::alarm(kLifetimeCapSeconds);
  AnnounceReady();
  int received = 0;
  while (::sigwait(&quit, &received) != 0) {
  }
  return 0;
#elif defined(FIXTURE_APP_REFUSES)
  const pid_t parent = ::getppid();
  ::signal(SIGTERM, SIG_IGN);
  // The parent may already be gone by the time the death signal is armed;
  // then the program ends at once, as it would have a moment later.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) return 3;
  ::alarm(kLifetimeCapSeconds);
  AnnounceReady();
  for (;;) ::pause();
#else
#error "define FIXTURE_APP_RUNS, FIXTURE_APP_REFUSES or FIXTURE_APP_EXITS"
#endif
}
