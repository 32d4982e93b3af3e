/*
 * Runs a program on Windows with its three standard streams on pipes and gathers the result in an
 * outcome. The input is written first, then one thread drains each output pipe while the caller
 * waits for the process. The outcome is complete only after both threads are joined. The output
 * callback therefore runs on a reader thread, not on the caller's.
 */
#include "support/subprocess.h"

#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace test_support {
namespace {

// One argument of a command line, quoted when it holds a blank.
std::string quoted(const std::string& a) {
  // An empty argument is quoted too, or it would vanish from the command line. The text a"b
  // becomes "a\"b".
  if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
  std::string q = "\"";
  for (char c : a) q += c == '"' ? std::string("\\\"") : std::string(1, c);
  return q + "\"";
}

struct pipe_pair {
  HANDLE read = nullptr, write = nullptr;
};

// `child_reads` names the child's end: true for standard input, false for the two outputs. A write
// end of standard input inherited by the child would keep it from ever seeing end of file.
pipe_pair inheritable_pipe(bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  pipe_pair p;
  if (!CreatePipe(&p.read, &p.write, &inherit, 0)) throw std::runtime_error("CreatePipe");
  // Only the child's end is inherited.
  SetHandleInformation(child_reads ? p.write : p.read, HANDLE_FLAG_INHERIT, 0);
  return p;
}

}  // namespace

outcome run_process(const std::vector<std::string>& argv, const std::string& input,
                    const std::function<void(const std::string&, int)>& on_output,
                    bool keep_input_open) {
  pipe_pair in = inheritable_pipe(true), out = inheritable_pipe(false),
            err = inheritable_pipe(false);
  std::string command;
  for (const std::string& a : argv) command += (command.empty() ? "" : " ") + quoted(a);
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = in.read;
  start.hStdOutput = out.write;
  start.hStdError = err.write;
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                      &child))
    throw std::runtime_error("CreateProcess " + command);
  // The parent gives up its copies of the child's ends. While it held a write end, ReadFile would
  // not report the end of that output.
  CloseHandle(in.read);
  CloseHandle(out.write);
  CloseHandle(err.write);
  DWORD put = 0;
  if (!input.empty())
    WriteFile(in.write, input.data(), static_cast<DWORD>(input.size()), &put, nullptr);
  if (!keep_input_open) CloseHandle(in.write);

  outcome o;
  std::mutex lock;
  // Reads until the pipe breaks or a read returns nothing, then closes its handle. The callback
  // runs with the lock held, so the other reader cannot append until it returns.
  auto collect = [&](HANDLE from, std::string& into, bool is_output) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) {
      std::lock_guard guard(lock);
      into.append(buffer, n);
      if (is_output && on_output) on_output(into, static_cast<int>(child.dwProcessId));
    }
    CloseHandle(from);
  };
  std::thread out_reader(collect, out.read, std::ref(o.out), true);
  std::thread err_reader(collect, err.read, std::ref(o.err), false);
  // After 20 seconds the child is ended, and 259 then arrives as exit_status; `signal` stays 0 on
  // this platform.
  if (WaitForSingleObject(child.hProcess, 20000) != WAIT_OBJECT_0)
    TerminateProcess(child.hProcess, 259);
  out_reader.join();
  err_reader.join();
  // Held until both readers are done, so the child sees no end of input while it runs.
  if (keep_input_open) CloseHandle(in.write);
  DWORD status = 0;
  GetExitCodeProcess(child.hProcess, &status);
  o.exit_status = static_cast<int>(status);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  return o;
}

std::string env_path(const char* name, const char* beside) {
  if (const char* v = std::getenv(name)) return v;
  // Run by hand: the program sits beside the test in the build's bin folder.
  char self[4096] = {};
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  // A truncated name returns the full buffer size and a failure returns 0; both give an empty
  // path, and then `beside` is looked up without a folder.
  std::string path(self, n < sizeof self ? n : 0);
  return path.substr(0, path.find_last_of("\\/") + 1) + beside + ".exe";
}

}  // namespace test_support
