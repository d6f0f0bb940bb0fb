/* Runs a shell command once and prints the peak resident memory (KiB) of the
 * process tree it started. This launcher is tiny, so the forked child's memory
 * before exec does not distort the figure. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", argv[1], (char *)0);
    _exit(127);
  }
  int status;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) return 1;
  printf("%ld\n", usage.ru_maxrss);
  return 0;
}
