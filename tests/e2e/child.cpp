/*
 * Runs one program as a child process, feeds its standard input, collects what it writes and tells
 * how it ended. run_child sets up the streams, forks, lets exchange move the bytes under one
 * deadline, kills the child's process group if time ran out, and reaps the child. Descriptors are
 * passed by reference and become -1 once closed, so a helper may close one early and the later
 * cleanup does nothing to it. The argument and environment pointers are built before the fork,
 * since allocating is not async-signal-safe.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

namespace e2e {
namespace {

struct pipe_ends {
  int read = -1, write = -1;
};

bool open_pipe(pipe_ends& p) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read = fds[0];
  p.write = fds[1];
  return true;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The result points into `texts`, so the strings must stay alive and unchanged until exec; execve
// stops at the null.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void become_child(int in, int out, int err, const char* directory, char** argv,
                               char** envp, bool ignore_file_size_signal) {
  // A group of its own, numbered by the child's pid, lets kill(-pid) at the time limit also reach
  // processes the child started.
  setpgid(0, 0);
  signal(SIGPIPE, SIG_DFL);  // the parent ignores it, and an ignored signal survives exec
  // A file size limit then fails the write instead of killing the program.
  if (ignore_file_size_signal) signal(SIGXFSZ, SIG_IGN);
  // The copies on 0, 1 and 2 lose the close-on-exec flag; the pipe ends themselves keep it and are
  // gone after exec.
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
  // Comes after dup2, so that the message lands on the child's standard error; a relative argv[0]
  // is then looked up from this directory.
  if (chdir(directory) != 0) {
    static const char message[] = "e2e: cannot enter the scenario directory\n";
    (void)!write(2, message, sizeof message - 1);
    _exit(126);
  }
  execve(argv[0], argv, envp);
  static const char message[] = "e2e: cannot execute the program\n";
  (void)!write(2, message, sizeof message - 1);
  _exit(127);
}

void drain(int& fd, std::string& into) {
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    close_fd(fd);
  }
}

// Writes what the pipe takes; `done` once all is sent or the child stopped reading.
void feed(int& fd, const std::string& input, std::size_t& sent, bool keep_open, bool& done) {
  if (sent < input.size()) {
    const ssize_t n = write(fd, input.data() + sent, input.size() - sent);
    if (n > 0) sent += static_cast<std::size_t>(n);
    if (n < 0 && errno != EINTR && errno != EAGAIN) {  // the child stopped reading
      close_fd(fd);
      done = true;
      return;
    }
  }
  // True at once for empty input. A pipe kept open shows the child no end of file; `done` takes it
  // out of the poll and run_child closes it later.
  if (sent == input.size()) {
    done = true;
    if (!keep_open) close_fd(fd);
  }
}

using clock = std::chrono::steady_clock;

// Feeds the pipe and collects both outputs until the child closes them or time runs out;
// sends the signals the run asks for on the way.
bool exchange(const child_run& run, pid_t pid, int& in, int& out, int& err,
              clock::time_point deadline, child_result& result,
              std::optional<clock::time_point>& signalled) {
  std::size_t sent = 0;
  bool fed = in < 0, second_sent = false;
  if (in >= 0) fcntl(in, F_SETFL, O_NONBLOCK);
  while (out >= 0 || err >= 0) {
    const auto now = clock::now();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (left.count() <= 0) return false;
    // Conditions and signals are looked at every few milliseconds, output or not.
    if ((run.interrupt_when && !signalled) || (signalled && run.second_signal != 0 && !second_sent))
      left = std::min(left, std::chrono::milliseconds(20));
    // poll skips negative descriptors, so a closed output or a finished input keeps its slot
    // without waking the loop.
    pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {fed ? -1 : in, POLLOUT, 0}};
    const int ready = poll(fds, 3, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) {
      if (fds[0].revents != 0) drain(out, result.out);
      if (fds[1].revents != 0) drain(err, result.err);
      if (fds[2].revents != 0) feed(in, run.input, sent, run.keep_input_open, fed);
    }
    // Checked after draining, so the condition sees the newest output; `signalled` makes it fire
    // once and starts the wait for the second signal.
    if (!signalled && run.interrupt_when && run.interrupt_when(result.out, result.err)) {
      kill(pid, run.interrupt_signal);
      signalled = clock::now();
    }
    if (signalled && run.second_signal != 0 && !second_sent &&
        clock::now() - *signalled >= run.second_after) {
      kill(pid, run.second_signal);
      second_sent = true;
    }
  }
  return true;
}

}  // namespace

child_result run_child(const child_run& run) {
  child_result result;
  signal(SIGPIPE, SIG_IGN);  // a child that stops early must not take the test down with it

  int in = -1;
  pipe_ends feed_pipe;
  if (run.from == answers_from::file) {
    // The temporary stream is flushed and closed at the end of this statement, before the file is
    // opened for reading.
    std::ofstream(run.input_file, std::ios::binary | std::ios::trunc) << run.input;
    in = open(run.input_file.c_str(), O_RDONLY | O_CLOEXEC);
  } else if (open_pipe(feed_pipe)) {
    in = feed_pipe.read;
  }
  pipe_ends out, err;
  if (in < 0 || !open_pipe(out) || !open_pipe(err)) {
    result.trouble = std::string("cannot set up the standard streams: ") + std::strerror(errno);
    return result;
  }

  std::vector<std::string> argv = run.argv, env = run.env;
  std::vector<char*> argv_p = pointers(argv), env_p = pointers(env);
  const std::string directory = run.directory.string();
  const auto deadline = std::chrono::steady_clock::now() + run.limit;

  const pid_t pid = fork();
  if (pid == 0)
    become_child(in, run.stdout_fd >= 0 ? run.stdout_fd : out.write,
                 run.stderr_fd >= 0 ? run.stderr_fd : err.write,
                 directory.c_str(), argv_p.data(), env_p.data(), run.ignore_file_size_signal);
  // The parent must drop its copies: while it held a write end, that output would never reach end
  // of file and exchange would run to the deadline.
  close_fd(in);
  close_fd(out.write);
  close_fd(err.write);
  // Standard output given to the child leaves nothing to collect on the pipe.
  if (run.stdout_fd >= 0) close_fd(out.read);
  if (run.stderr_fd >= 0) close_fd(err.read);
  if (pid < 0) {
    result.trouble = std::string("fork failed: ") + std::strerror(errno);
    close_fd(feed_pipe.write);
    close_fd(out.read);
    close_fd(err.read);
    return result;
  }

  std::optional<clock::time_point> signalled;
  result.timed_out =
      !exchange(run, pid, feed_pipe.write, out.read, err.read, deadline, result, signalled);
  // Must come before wait4, which has no time limit of its own.
  if (result.timed_out) kill(-pid, SIGKILL);
  close_fd(feed_pipe.write);
  close_fd(out.read);
  close_fd(err.read);

  int wait_status = 0;
  rusage usage{};
  while (wait4(pid, &wait_status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (signalled)
    result.end_after_signal =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - *signalled);
  result.max_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(wait_status)) {
    result.exited = true;
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    // With `exited` false the status is a signal number, which describe_end relies on.
    result.status = WTERMSIG(wait_status);
  }
  return result;
}

std::string describe_end(const child_result& result) {
  if (!result.trouble.empty()) return "not run: " + result.trouble;
  // Tested ahead of the signal case, or run_child's own SIGKILL would be reported as a death by
  // signal.
  if (result.timed_out) return "killed after the time limit";
  if (result.exited) return "exit status " + std::to_string(result.status);
  return "killed by signal " + std::to_string(result.status) + " (" + strsignal(result.status) +
         ")";
}

}  // namespace e2e
