/* Runs one test's command and records the CPU it took: test_cpu <test name> <command> [args...].
 * The test command (scripts/test.sh) runs every CTest test through it, naming a file in
 * KIVO_TEST_CPU_LOG, and ranks the tests by what they cost there. Only that variable is read; it is
 * taken out of the environment before the command starts, so the test sees the environment it
 * would see without this program, and a test run inside a test records nothing here.
 * The figure is the user and system time of the command and of every process below it that was
 * waited for (getrusage's RUSAGE_CHILDREN after the command is waited for); a process left running
 * past the command's end, or reaped by no one of its own, is not counted.
 * The command keeps its exit status or the signal that ended it, the standard streams, the working
 * folder, the process group and the signal dispositions it was given. A SIGTERM sent to this
 * program is passed on; the terminal's signals (SIGINT, SIGQUIT, SIGHUP) reach the whole process
 * group, the command included, so this program ignores them and waits for the command to end; and
 * killed outright, it takes the command with it. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile sig_atomic_t child_pid = 0;

static void forward(int sig) {
  if (child_pid > 0) {
    kill((pid_t)child_pid, sig);
  }
}

static long long micros(struct timeval t) { return (long long)t.tv_sec * 1000000 + t.tv_usec; }

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s <test name> <command> [args...]\n", argv[0]);
    return 2;
  }
  /* Copied before the variable goes, into no allocation of the heap: a test whose environment
   * preloads a sanitizer's runtime has it check this program too, and a leak would change the exit
   * status. */
  static char log_path[4096];
  const char* log_env = getenv("KIVO_TEST_CPU_LOG");
  const int logged = log_env && *log_env && strlen(log_env) < sizeof log_path;
  if (logged) {
    strcpy(log_path, log_env);
  }
  unsetenv("KIVO_TEST_CPU_LOG");
  if (!logged) {
    execvp(argv[2], argv + 2);
    fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[2], strerror(errno));
    return 127;
  }

  /* Blocked until the command's pid is known and the handlers set, so none is lost between. The
   * command starts with the dispositions this program was given: they change only after the fork. */
  const int waited_out[] = {SIGINT, SIGQUIT, SIGHUP};
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  for (size_t i = 0; i < sizeof waited_out / sizeof waited_out[0]; i++) {
    sigaddset(&block, waited_out[i]);
  }
  sigprocmask(SIG_BLOCK, &block, &old);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    fprintf(stderr, "%s: fork: %s\n", argv[0], strerror(errno));
    return 127;
  }
  if (pid == 0) {
    sigprocmask(SIG_SETMASK, &old, NULL);
    /* Killed outright (SIGKILL at a time limit), this program takes the test with it, as CTest's
     * kill would have without it. */
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
      _exit(127);
    }
    execvp(argv[2], argv + 2);
    fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[2], strerror(errno));
    _exit(127);
  }
  child_pid = pid;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = forward;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, NULL);
  for (size_t i = 0; i < sizeof waited_out / sizeof waited_out[0]; i++) {
    signal(waited_out[i], SIG_IGN);
  }
  sigprocmask(SIG_SETMASK, &old, NULL);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      fprintf(stderr, "%s: waitpid: %s\n", argv[0], strerror(errno));
      return 127;
    }
  }
  struct rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);
  char line[4096];
  int n = snprintf(line, sizeof line, "%lld\t%lld\t%s\n", micros(usage.ru_utime), micros(usage.ru_stime), argv[1]);
  if (n > 0 && (size_t)n < sizeof line) {
    /* One write to a file opened for appending: the lines of tests running at once never mix. */
    int fd = open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ssize_t written = write(fd, line, (size_t)n);
      (void)written;
      close(fd);
    }
  }

  if (WIFSIGNALED(status)) {
    /* Ends by the same signal, so CTest reports the crash or the kill as it would have; no core
     * of this program besides the command's own. */
    int sig = WTERMSIG(status);
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, NULL);
    raise(sig);
    return 128 + sig;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
