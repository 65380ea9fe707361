/* The file work of a job and nothing else: the yardstick that
 * whole_process.sh times beside the real program. Each argument is one
 * step, run in order in the current directory:
 *
 *   r:NAME        open NAME for reading and writing, read it whole, close it
 *   w:NAME:BYTES  write BYTES bytes (zeros) to NAME.tmp, created new, fsync
 *                 it, close it and rename it to NAME
 *   d             fsync the current directory
 *   l             read the current directory's names once
 *   k:NAME:MODE   open the lock file NAME (created when missing) and lock
 *                 it, MODE s shared or x exclusive, as a database lock is
 *                 taken: an open file description lock on its first byte
 *                 and a record lock of the same kind on its second
 *   u             release the lock taken last
 *
 * With -n first, the fsync calls are left out, so that the time they take
 * is counted apart. Any failure ends the program with status 1.
 *
 * usage: file_work [-n] STEP... */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int flush = 1;
static int locks[64];
static int lock_count = 0;
static char buffer[1 << 17];

static void Fail(const char* what, const char* name) {
  fprintf(stderr, "file_work: %s %s failed\n", what, name);
  exit(1);
}

static void ReadWhole(const char* name) {
  const int fd = open(name, O_RDWR | O_CLOEXEC);
  if (fd < 0) Fail("open", name);
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) Fail("read", name);
    if (n == 0) break;
  }
  close(fd);
}

static void WriteAndRename(const char* name, size_t bytes) {
  char temp[4096];
  snprintf(temp, sizeof temp, "%s.tmp", name);
  unlink(temp);
  const int fd = open(temp, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) Fail("create", temp);
  while (bytes > 0) {
    const size_t part = bytes < sizeof buffer ? bytes : sizeof buffer;
    if (write(fd, buffer, part) != (ssize_t)part) Fail("write", temp);
    bytes -= part;
  }
  if (flush && fsync(fd) != 0) Fail("fsync", temp);
  if (close(fd) != 0) Fail("close", temp);
  if (rename(temp, name) != 0) Fail("rename", temp);
}

static void FlushDirectory(void) {
  if (!flush) return;
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) Fail("fsync", ".");
  close(fd);
}

static void ListDirectory(void) {
  DIR* d = opendir(".");
  if (d == NULL) Fail("list", ".");
  size_t names = 0;
  while (readdir(d) != NULL) ++names;
  closedir(d);
  if (names == 0) Fail("list", ".");
}

static void Lock(char* step) {
  char* mode = strrchr(step, ':');
  if (mode == NULL || lock_count == 64) Fail("step", step);
  *mode++ = '\0';
  const int fd = open(step, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) Fail("open", step);
  struct flock first = {0};
  first.l_type = *mode == 'x' ? F_WRLCK : F_RDLCK;
  first.l_whence = SEEK_SET;
  first.l_len = 1;
  if (fcntl(fd, F_OFD_SETLK, &first) != 0) Fail("lock", step);
  struct flock second = first;
  second.l_start = 1;
  if (fcntl(fd, F_SETLK, &second) != 0) Fail("lock", step);
  locks[lock_count++] = fd;
}

static void Unlock(void) {
  if (lock_count == 0) Fail("unlock", "");
  close(locks[--lock_count]);
}

int main(int argc, char** argv) {
  int k = 1;
  if (k < argc && strcmp(argv[k], "-n") == 0) {
    flush = 0;
    ++k;
  }
  for (; k < argc; ++k) {
    char* step = argv[k];
    if (strcmp(step, "d") == 0) {
      FlushDirectory();
    } else if (strcmp(step, "l") == 0) {
      ListDirectory();
    } else if (strncmp(step, "k:", 2) == 0) {
      Lock(step + 2);
    } else if (strcmp(step, "u") == 0) {
      Unlock();
    } else if (strncmp(step, "r:", 2) == 0) {
      ReadWhole(step + 2);
    } else if (strncmp(step, "w:", 2) == 0) {
      char* size = strrchr(step + 2, ':');
      if (size == NULL) Fail("step", step);
      *size = '\0';
      WriteAndRename(step + 2, (size_t)strtoul(size + 1, NULL, 10));
    } else {
      Fail("step", step);
    }
  }
  return 0;
}
