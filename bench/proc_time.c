/* Wall-clock time of whole processes, for bench/whole_process.sh.
 *
 * usage: proc_time CMD [ARG...] [--- CMD [ARG...]]...
 *
 * Starts the commands one after another, each in a session of its own (no
 * controlling terminal), with standard input, output and error on
 * /dev/null, and waits for each. Prints the microseconds from the first
 * start to the last end. Exit codes of the commands are not looked at; a
 * command that cannot be started ends proc_time with 1. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: proc_time CMD [ARG...] [--- CMD [ARG...]]...\n");
    return 2;
  }
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

  const double start = Now();
  for (int first = 1; first < argc;) {
    int end = first;
    while (end < argc && strcmp(argv[end], "---") != 0) ++end;
    argv[end < argc ? end : argc] = NULL;
    pid_t pid;
    const int error = posix_spawn(&pid, argv[first], &files, &attr, argv + first, environ);
    if (error != 0) {
      fprintf(stderr, "proc_time: cannot start %s: %s\n", argv[first], strerror(error));
      return 1;
    }
    int status;
    while (waitpid(pid, &status, 0) < 0) {
    }
    first = end + 1;
  }
  printf("%.0f\n", Now() - start);
  return 0;
}
