#include "support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

namespace test_support {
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

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void become_child(int in, int out, int err, const char* directory, char** argv,
                               char** envp, bool ignore_file_size_signal) {
  setpgid(0, 0);
  signal(SIGPIPE, SIG_DFL);  // the parent ignores it, and an ignored signal survives exec
  // The program leaves a signal ignored as it finds it: a test run under nohup or as a
  // script's background job must not hand that on to the runs whose signals it tests.
  for (const int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGXCPU}) signal(s, SIG_DFL);
  // A file size limit then fails the write instead of killing the program.
  if (ignore_file_size_signal) signal(SIGXFSZ, SIG_IGN);
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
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
  if (sent == input.size()) {
    done = true;
    if (!keep_open) close_fd(fd);
  }
}

using clock = std::chrono::steady_clock;

enum class exchange_end : std::uint8_t { closed, reached, timed_out };

// Sends the signals the run asks for, once their time has come.
void signal_when_due(running_child& c) {
  const child_run& run = c.run;
  if (!c.signalled && run.interrupt_when && run.interrupt_when(c.result.out, c.result.err)) {
    kill(c.pid, run.interrupt_signal);
    c.signalled = clock::now();
  }
  if (c.signalled && run.second_signal != 0 && !c.second_sent &&
      clock::now() - *c.signalled >= run.second_after) {
    kill(c.pid, run.second_signal);
    c.second_sent = true;
  }
}

// Feeds the pipe and collects both outputs until the child closes them, `reached` says yes,
// or time runs out; sends the signals the run asks for on the way.
exchange_end exchange(
    running_child& c,
    const std::function<bool(const std::string& out, const std::string& err)>* reached) {
  while (c.out >= 0 || c.err >= 0) {
    if (reached != nullptr && (*reached)(c.result.out, c.result.err)) return exchange_end::reached;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - clock::now());
    if (left.count() <= 0) return exchange_end::timed_out;
    // Conditions and signals are looked at every few milliseconds, output or not.
    if ((c.run.interrupt_when && !c.signalled) ||
        (c.signalled && c.run.second_signal != 0 && !c.second_sent))
      left = std::min(left, std::chrono::milliseconds(20));
    pollfd fds[3] = {{c.out, POLLIN, 0}, {c.err, POLLIN, 0}, {c.fed ? -1 : c.in, POLLOUT, 0}};
    const int ready = poll(fds, 3, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return exchange_end::timed_out;
    if (ready > 0) {
      if (fds[0].revents != 0) drain(c.out, c.result.out);
      if (fds[1].revents != 0) drain(c.err, c.result.err);
      if (fds[2].revents != 0) feed(c.in, c.run.input, c.sent, c.run.keep_input_open, c.fed);
    }
    signal_when_due(c);
  }
  return exchange_end::closed;
}

}  // namespace

void PrintTo(answers_from from, std::ostream* os) {
  *os << (from == answers_from::pipe ? "answers from a pipe" : "answers from a file");
}

void start_child(const child_run& run, running_child& c) {
  c = running_child{};
  c.run = run;
  signal(SIGPIPE, SIG_IGN);  // a child that stops early must not take the test down with it

  int in = -1;
  pipe_ends feed_pipe;
  if (run.from == answers_from::file) {
    std::ofstream(run.input_file, std::ios::binary | std::ios::trunc) << run.input;
    in = open(run.input_file.c_str(), O_RDONLY | O_CLOEXEC);
  } else if (open_pipe(feed_pipe)) {
    in = feed_pipe.read;
  }
  pipe_ends out, err;
  if (in < 0 || !open_pipe(out) || !open_pipe(err)) {
    c.result.trouble = std::string("cannot set up the standard streams: ") + std::strerror(errno);
    return;
  }

  std::vector<std::string> argv = run.argv, env = run.env;
  std::vector<char*> argv_p = pointers(argv), env_p = pointers(env);
  const std::string directory = run.directory.string();
  c.deadline = std::chrono::steady_clock::now() + run.limit;

  const pid_t pid = fork();
  if (pid == 0)
    become_child(in, run.stdout_fd >= 0 ? run.stdout_fd : out.write,
                 run.stderr_fd >= 0 ? run.stderr_fd : err.write, directory.c_str(), argv_p.data(),
                 env_p.data(), run.ignore_file_size_signal);
  close_fd(in);
  close_fd(out.write);
  close_fd(err.write);
  // Standard output given to the child leaves nothing to collect on the pipe.
  if (run.stdout_fd >= 0) close_fd(out.read);
  if (run.stderr_fd >= 0) close_fd(err.read);
  if (pid < 0) {
    c.result.trouble = std::string("fork failed: ") + std::strerror(errno);
    close_fd(feed_pipe.write);
    close_fd(out.read);
    close_fd(err.read);
    return;
  }
  c.pid = pid;
  c.in = feed_pipe.write;
  c.out = out.read;
  c.err = err.read;
  c.fed = c.in < 0;
  if (c.in < 0) return;
  fcntl(c.in, F_SETFL, O_NONBLOCK);
  // What the pipe takes goes at once: a child started beside another must not wait for
  // its answers until the test turns to it.
  feed(c.in, run.input, c.sent, run.keep_input_open, c.fed);
}

bool wait_for(running_child& c,
              const std::function<bool(const std::string& out, const std::string& err)>& reached) {
  return c.pid >= 0 && exchange(c, &reached) == exchange_end::reached;
}

child_result finish_child(running_child& c) {
  if (c.pid < 0) return c.result;
  c.result.timed_out = exchange(c, nullptr) == exchange_end::timed_out;
  if (c.result.timed_out) kill(-c.pid, SIGKILL);
  close_fd(c.in);
  close_fd(c.out);
  close_fd(c.err);

  int wait_status = 0;
  rusage usage{};
  while (wait4(c.pid, &wait_status, 0, &usage) < 0 && errno == EINTR) {
  }
  c.pid = -1;
  if (c.signalled)
    c.result.end_after_signal =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - *c.signalled);
  c.result.max_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(wait_status)) {
    c.result.exited = true;
    c.result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    c.result.status = WTERMSIG(wait_status);
  }
  return c.result;
}

child_result run_child(const child_run& run) {
  running_child c;
  start_child(run, c);
  return finish_child(c);
}

std::string describe_end(const child_result& result) {
  if (!result.trouble.empty()) return "not run: " + result.trouble;
  if (result.timed_out) return "killed after the time limit";
  if (result.exited) return "exit status " + std::to_string(result.status);
  return "killed by signal " + std::to_string(result.status) + " (" + strsignal(result.status) +
         ")";
}

}  // namespace test_support
