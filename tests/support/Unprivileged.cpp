/*
 * Runs a function in a forked child that has given up root, and brings its string back to the
 * parent through a pipe. Changes the function makes to memory stay in the child.
 */
#include "support/Unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

bool CanActAsNobody() {
  return geteuid() == 0;
}

bool BecomeNobody() {
  // The user id goes last: once root is given up, the groups can no longer be changed.
  return setgroups(0, nullptr) == 0 && setresgid(kNogroup, kNogroup, kNogroup) == 0 &&
         setresuid(kNobody, kNobody, kNobody) == 0;
}

std::string RunAsNobody(const std::function<std::string()>& body) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return "fork failed";
  }
  if (pid == 0) {
    close(pipeFds[0]);
    std::string result;
    if (!BecomeNobody()) {
      result = "cannot become nobody";
    } else {
      try {
        result = body();
      } catch (const std::exception& e) {
        result = std::string("escaped: ") + e.what();
      }
    }
    std::size_t done = 0;
    while (done < result.size()) {
      const ssize_t n = write(pipeFds[1], result.data() + done, result.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // _exit skips the exit handlers and buffered output inherited from the parent.
    _exit(done == result.size() ? 0 : 1);
  }
  // While the parent held this end open, its read would never see the end of the data.
  close(pipeFds[1]);
  std::string result;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n > 0) {
      result.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + result;
  return result;
}
