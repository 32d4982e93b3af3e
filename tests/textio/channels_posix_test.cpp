// Name processing with the POSIX backend's full names: "/" separates, "." is dropped, ".."
// goes where the system goes. The permissions of files a channel creates. The sharing rule
// between processes, which POSIX keeps only through our own locks, and the files behind the
// standard descriptors.
#include "textio/channels.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "channel_table.h"
#include "channels_detail.h"
#include "failure_facts.h"
#include "platform/test_seam.h"
#include "support/temp_dir.h"

namespace textio {
namespace {

using test_support::read_file;
using test_support::temp_dir;
using test_support::working_directory;

TEST(ProcessName, Cases) {
  struct row {
    std::string_view field;
    std::string expected;
    bool device;
  };
  const row rows[] = {
      {"  a.psv   ", working_directory() + "/a.psv", false},
      {std::string_view("a.psv \0\0 ", 9), working_directory() + "/a.psv", false},
      {"in name.psv", working_directory() + "/in name.psv", false},
      // No directory /x: nothing after it is resolved.
      {"/x/./y/../z", "/x/y/../z", false},
      {"//x///y/", "/x/y/", false},
      {"/..", "/", false},
      {"/../..", "/", false},
      {"./../q", std::filesystem::path(working_directory()).parent_path().string() + "/q", false},
      {"sub/../../q", working_directory() + "/sub/../../q", false},
      {"nul", "nul", true},
      {"CON.txt", "CON", true},
      {"con", "con", true},
      {"CONOUT$", "CONOUT$", true},
      {"CONOUT$.txt", working_directory() + "/CONOUT$.txt", false},
      {"LPT1.txt", working_directory() + "/LPT1.txt", false},
      {"AUX.dat", "AUX", true},
      {"CON.", working_directory() + "/CON.", false},
      {"sub/CON", working_directory() + "/sub/CON", false},
      {"", "", false},
      {"     ", "", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "'" << r.field << "'");
    const processed_name p = process_name(text_of(r.field), true);
    EXPECT_EQ(p.name, r.expected);
    EXPECT_EQ(p.device, r.device);
  }
}

// The name a connected channel keeps; empty when it is not connected.
std::string name_of(channel c) {
  const channel_record* r = find_channel(c);
  return r != nullptr ? r->name : std::string();
}

// A data directory that is a link elsewhere, as on clusters: home/ghcnh leads to
// scratch/ghcnh, and each of home and scratch holds a st.psv of its own.
struct linked_tree {
  temp_dir dir;
  std::string top = std::filesystem::canonical(dir.path()).string();
  linked_tree() {
    std::filesystem::create_directories(dir.path() / "home/sub");
    std::filesystem::create_directories(dir.path() / "scratch/ghcnh/sub");
    std::filesystem::create_directory_symlink("../scratch/ghcnh", dir.path() / "home/ghcnh");
    dir.write("home/st.psv", "home\n");
    dir.write("scratch/st.psv", "scratch\n");
  }
};

TEST(FullName, DotDotGoesWhereTheSystemGoes) {
  const linked_tree t;
  struct row {
    std::string name, expected;
    bool exists;
  };
  const std::string& top = t.top;
  const row rows[] = {
      {"home/sub/../st.psv", top + "/home/st.psv", true},
      {"home/ghcnh/../st.psv", top + "/scratch/st.psv", true},
      {"home/ghcnh/sub/../../st.psv", top + "/scratch/st.psv", true},
      // The same directory either way: the link stays as written.
      {"home/ghcnh/sub/../x.psv", top + "/home/ghcnh/x.psv", false},
      {"home/sub/../ghcnh/", top + "/home/ghcnh/", false},
      // A "/" or "/." at the end reaches a directory only, as the system's lookup does.
      {"home/st.psv/", top + "/home/st.psv/", false},
      {"home/st.psv/.", top + "/home/st.psv/", false},
      {"home/st.psv//", top + "/home/st.psv/", false},
      {"home/st.psv/./", top + "/home/st.psv/", false},
      {"home/sub/.", top + "/home/sub/", false},
      {"home/./st.psv", top + "/home/st.psv", true},
      {"home/nodir/../st.psv", top + "/home/nodir/../st.psv", false},
      {"home/st.psv/../st.psv", top + "/home/st.psv/../st.psv", false},
      {"home/nodir/./../sub/../st.psv", top + "/home/nodir/../sub/../st.psv", false},
      {"/../.." + top + "/home/st.psv", top + "/home/st.psv", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string name = r.name.starts_with('/') ? r.name : top + "/" + r.name;
    text_field full(700);
    bool exists = !r.exists;
    inquire_file(text_of(name), &exists, &full);
    EXPECT_EQ(std::string(full.view().data(), trimmed_length(full)), r.expected);
    EXPECT_EQ(exists, r.exists);
  }
}

// What a name reaches after "..", an open creates there, and where the name reaches no
// directory the open fails as for a missing one, creating nothing.
TEST(FullName, OpenCreatesWhereTheSystemGoes) {
  const linked_tree t;
  const std::string& top = t.top;
  ASSERT_EQ(open_channel(13, text_of(top + "/home/ghcnh/../made.psv"), text_of("unknown")),
            success);
  EXPECT_EQ(name_of(13), top + "/scratch/made.psv");
  ASSERT_EQ(close_channel(13), success);
  EXPECT_TRUE(std::filesystem::exists(top + "/scratch/made.psv"));
  EXPECT_FALSE(std::filesystem::exists(top + "/home/made.psv"));
  for (const std::string_view how : {"unknown", "replace"}) {
    for (const std::string_view name : {"/home/nodir/../st.psv", "/home/st.psv/../new.psv"}) {
      SCOPED_TRACE(testing::Message() << how << " " << name);
      EXPECT_EQ(open_channel(13, text_of(top + std::string(name)), text_of(how)), file_not_found);
      EXPECT_EQ(find_channel(13), nullptr);
    }
  }
  EXPECT_EQ(read_file(top + "/home/st.psv"), "home\n");
  EXPECT_FALSE(std::filesystem::exists(top + "/home/new.psv"));
}

// A working directory deeper than the system's 4096 characters has no full name; a name
// relative to it stands as typed, and the system opens it as such.
TEST(FullName, DeepWorkingDirectoryLeavesNamesAsTyped) {
  const temp_dir dir;
  const int back = open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(back, 0);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const std::string part(200, 'd');
  int depth = 0;
  for (; depth < 22 && mkdir(part.c_str(), 0700) == 0 && chdir(part.c_str()) == 0; ++depth) {
  }
  const int made = depth;
  const int file = open("in.psv", O_WRONLY | O_CREAT, 0600);
  const bool written = file >= 0 && write(file, "A|b\n", 4) == 4 && close(file) == 0;
  if (made == 22 && written) {
    for (const std::string_view name : {"in.psv", "  in.psv ", "./in.psv"}) {
      SCOPED_TRACE(name);
      const std::string_view typed = as_string(left_adjusted_trimmed_value(text_of(name)));
      text_field full(700);
      bool exists = false;
      inquire_file(text_of(name), &exists, &full);
      EXPECT_TRUE(exists);
      EXPECT_EQ(std::string(full.view().data(), trimmed_length(full)), typed);
      EXPECT_EQ(open_channel(11, text_of(name), text_of("old")), success);
      EXPECT_EQ(close_channel(11), success);
    }
    EXPECT_EQ(open_channel(13, text_of("out.psv"), text_of("unknown")), success);
    EXPECT_EQ(name_of(13), "out.psv");
    EXPECT_EQ(close_channel(13), success);
    EXPECT_EQ(access("out.psv", F_OK), 0);
    (void)unlink("out.psv");
  }
  (void)unlink("in.psv");
  // Taken down the way it was made: its full names are too long for the system.
  for (; depth > 0; --depth)
    if (chdir("..") != 0 || rmdir(part.c_str()) != 0) break;
  EXPECT_EQ(fchdir(back), 0);
  close(back);
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(made, 22);
  EXPECT_TRUE(written);
}

// The mode of a file, in the form chmod takes it.
mode_t mode_of(const std::string& file) {
  struct stat st {};
  return stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A file a channel creates is no more open to others than the file it is made from: that
// file's read and write permissions less the umask, the owner's write always kept. A file
// that exists keeps its own.
TEST(CreatedFiles, TakeThePermissionsOfTheirModel) {
  const temp_dir dir;
  const std::string model = dir.write("in.psv", "A|b\n");
  struct row {
    mode_t model, mask, expected;
  };
  const row rows[] = {{0600, 022, 0600}, {0640, 022, 0640}, {0644, 022, 0644}, {0444, 022, 0644},
                      {0600, 077, 0600}, {0640, 077, 0600}, {0644, 077, 0600}, {0444, 077, 0600},
                      {0666, 002, 0664}, {0755, 000, 0644}, {0000, 022, 0200}};
  const mode_t saved = umask(0);
  for (const row& r : rows) {
    for (const std::string_view how : {"unknown", "replace"}) {
      SCOPED_TRACE(testing::Message() << std::oct << r.model << " under " << r.mask << ", " << how);
      const std::string made = dir / "made.psv";
      chmod(model.c_str(), r.model);
      umask(r.mask);
      EXPECT_EQ(open_channel(13, text_of(made), text_of(how), permissions_like(text_of(model))),
                success);
      EXPECT_EQ(close_channel(13), success);
      EXPECT_EQ(mode_of(made), r.expected);
      // An existing file keeps its mode.
      chmod(made.c_str(), 0604);
      EXPECT_EQ(open_channel(13, text_of(made), text_of(how), permissions_like(text_of(model))),
                success);
      EXPECT_EQ(close_channel(13), success);
      EXPECT_EQ(mode_of(made), 0604u);
      std::filesystem::remove(made);
    }
  }
  umask(022);
  // Without a file to take them from, a new file gets what the system gives one.
  for (const std::string_view from : {"", "   ", "nul", "missing.psv"}) {
    SCOPED_TRACE(testing::Message() << "'" << from << "'");
    const std::string made = dir / "made.psv";
    EXPECT_EQ(open_channel(13, text_of(made), text_of("unknown"), permissions_like(text_of(from))),
              success);
    EXPECT_EQ(close_channel(13), success);
    EXPECT_EQ(mode_of(made), 0644u);
    std::filesystem::remove(made);
  }
  umask(saved);
  chmod(model.c_str(), 0644);
  EXPECT_EQ(read_file(model), "A|b\n");
}

// Of the devices only the null device and the console have a counterpart here.
TEST(Devices, OthersAreNoSuchDeviceInAnyCase) {
  for (const std::string_view name :
       {"PRN", "prn", "Prn.txt", "com1", "Com4.log", "aux", "aUx.dat", "lpt2", "Line"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(open_channel(20, text_of(name), text_of("unknown")), no_such_device);
    EXPECT_EQ(find_channel(20), nullptr);
  }
}

namespace pf = platform;

struct opener {
  pf::access a;
  pf::sharing s;
};

std::string shown(const opener& o) {
  const char* access = o.a == pf::access::read_write  ? "read-write"
                       : o.a == pf::access::read_only ? "read-only"
                                                      : "write-only";
  return std::string(access) + (o.s == pf::sharing::others_read ? "/others read" : "/others all");
}

// How an open in another process ended: 0 opened, 1 sharing violation, 2 any other failure.
int open_elsewhere(const std::string& file, opener o) {
  const pid_t pid = fork();
  if (pid == 0) {
    const pf::open_result r = pf::open_file(file, o.a, o.s, pf::disposition::open_existing);
    _exit(r.h.valid() ? 0 : r.f.why == pf::reason::sharing_violation ? 1 : 2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

// Every pair of opens across two processes ends as the sharing modes decide: an open that
// writes meets a holder that lets no one write, and an open that lets no one write meets a
// holder that writes.
TEST(SharingBetweenProcesses, EveryPairOfOpens) {
  temp_dir dir;
  const std::string file = dir.write("held.psv", "kept\n");
  std::vector<opener> openers;
  for (const pf::access a : {pf::access::read_write, pf::access::read_only, pf::access::write_only})
    for (const pf::sharing s : {pf::sharing::others_read, pf::sharing::others_read_write})
      openers.push_back({a, s});
  for (const opener& first : openers) {
    for (const opener& second : openers) {
      SCOPED_TRACE(shown(first) + " held, then " + shown(second));
      const pf::open_result held =
          pf::open_file(file, first.a, first.s, pf::disposition::open_existing);
      ASSERT_TRUE(held.h.valid());
      const bool excluded =
          (second.a != pf::access::read_only && first.s == pf::sharing::others_read) ||
          (first.a != pf::access::read_only && second.s == pf::sharing::others_read);
      EXPECT_EQ(open_elsewhere(file, second), excluded ? 1 : 0);
      ASSERT_FALSE(pf::close_handle(held.h));
    }
  }
  // Once the holder is gone, nothing is in the way.
  EXPECT_EQ(open_elsewhere(file, {pf::access::read_write, pf::sharing::others_read}), 0);
  EXPECT_EQ(read_file(file), "kept\n");
}

// Processes let go at the same moment, each opening the same file and holding it until all
// have tried. Only outcomes of some order of whole opens may come out.
std::vector<bool> race(const std::string& file, const std::vector<opener>& openers) {
  int go[2], done[2], results[2];
  if (pipe(go) != 0 || pipe(done) != 0 || pipe(results) != 0) return {};
  std::vector<pid_t> pids;
  for (std::size_t i = 0; i < openers.size(); ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      close(done[1]);
      char c;
      (void)!read(go[0], &c, 1);
      const pf::open_result r =
          pf::open_file(file, openers[i].a, openers[i].s, pf::disposition::open_existing);
      const char result[2] = {static_cast<char>(i), r.h.valid() ? '1' : '0'};
      (void)!write(results[1], result, 2);
      (void)!read(done[0], &c, 1);
      _exit(0);
    }
    pids.push_back(pid);
  }
  close(go[0]);
  close(done[0]);
  close(results[1]);
  close(go[1]);  // every child wakes at once
  std::vector<bool> opened(openers.size());
  char result[2];
  for (std::size_t i = 0; i < openers.size() && read(results[0], result, 2) == 2; ++i)
    opened[static_cast<std::size_t>(result[0])] = result[1] == '1';
  close(done[1]);
  close(results[0]);
  for (const pid_t pid : pids) waitpid(pid, nullptr, 0);
  return opened;
}

TEST(SharingBetweenProcesses, OpenersRacingForOneFile) {
  temp_dir dir;
  const std::string file = dir.write("contested.psv", "kept\n");
  const opener writer{pf::access::read_write, pf::sharing::others_read};
  const opener reader{pf::access::read_only, pf::sharing::others_read};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // Writers that let no one else write: exactly one of them gets the file.
    const std::vector<bool> writers = race(file, std::vector<opener>(6, writer));
    ASSERT_EQ(writers.size(), 6u);
    EXPECT_EQ(std::count(writers.begin(), writers.end(), true), 1);
    // With readers that let no one write among them: either every reader gets the file and
    // no writer, or one writer and no reader.
    const std::vector<opener> mixed = {reader, writer, reader, writer, reader, writer};
    const std::vector<bool> got = race(file, mixed);
    ASSERT_EQ(got.size(), mixed.size());
    int readers_in = 0, writers_in = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
      if (got[i]) ++(mixed[i].a == pf::access::read_only ? readers_in : writers_in);
    EXPECT_TRUE((readers_in == 3 && writers_in == 0) || (readers_in == 0 && writers_in == 1))
        << readers_in << " readers and " << writers_in << " writers got the file";
  }
  EXPECT_EQ(read_file(file), "kept\n");
}

TEST(SharingBetweenProcesses, FailedLockFailsTheOpen) {
  temp_dir dir;
  const std::string file = dir.write("in.psv", "kept\n");
  pf::arm_failure(pf::call::lock, 1, pf::reason::other);
  EXPECT_EQ(open_channel(20, text_of(file), text_of("replace")), open_failure);
  EXPECT_EQ(last_failure().system.why, pf::reason::other);
  EXPECT_EQ(find_channel(20), nullptr);
  pf::disarm_failures();
  EXPECT_EQ(read_file(file), "kept\n");
}

// Points a standard descriptor at a file for the length of `body`; the test's own output
// must not go there meanwhile, so `body` only records and the caller checks afterwards.
void with_standard(int fd, const std::string& file, const std::function<void()>& body) {
  const int saved = dup(fd);
  const int opened = open(file.c_str(), fd == 0 ? O_RDONLY : (O_WRONLY | O_APPEND));
  ASSERT_GE(saved, 0);
  ASSERT_GE(opened, 0);
  dup2(opened, fd);
  close(opened);
  body();
  dup2(saved, fd);
  close(saved);
}

TEST(StandardStreams, TheirFilesAreHeldByTheRun) {
  temp_dir dir;
  const std::string file = dir.write("stream.txt", "the dialogue so far\n");
  std::filesystem::create_hard_link(file, dir / "link.txt");
  struct row {
    int fd;
    std::string name;
  };
  const row rows[] = {{1, file}, {1, dir / "link.txt"}, {1, "/dev/stdout"}, {1, "/proc/self/fd/1"},
                      {2, file}, {2, "/dev/stderr"},    {0, file},          {0, "/dev/stdin"}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "descriptor " << r.fd << ", " << r.name);
    status replaced = success, read_again = success;
    pf::reason why = pf::reason::none;
    pf::access granted = pf::access::read_write;
    with_standard(r.fd, file, [&] {
      replaced = open_channel(13, text_of(r.name), text_of("replace"));
      why = last_failure().system.why;
      (void)close_channel(13);
      // Reading it is no harm; the channel can only read.
      read_again = open_channel(11, text_of(r.name), text_of("old"));
      if (read_again == success) granted = find_channel(11)->granted;
      (void)close_channel(11);
    });
    EXPECT_EQ(replaced, error_during_write);
    EXPECT_EQ(why, pf::reason::sharing_violation);
    EXPECT_EQ(read_again, success);
    EXPECT_EQ(granted, pf::access::read_only);
    EXPECT_EQ(read_file(file), "the dialogue so far\n");
  }
  // Another file is no standard stream's.
  const std::string other = dir.write("other.txt", "x\n");
  status replaced = open_failure;
  with_standard(1, file, [&] {
    replaced = open_channel(13, text_of(other), text_of("replace"));
    (void)close_channel(13);
  });
  EXPECT_EQ(replaced, success);
  EXPECT_EQ(read_file(other), "");
}

// Cron and daemon wrappers start programs with standard descriptors closed: no file opened
// afterwards may take one, and the stream still counts as missing.
TEST(StandardStreams, ClosedAtStartUpAreHeldYetStayMissing) {
  const test_support::temp_dir dir;
  const std::string file = (dir.path() / "in.psv").string();
  EXPECT_EXIT(
      {
        close(0);
        close(2);
        platform::prepare_process();
        const platform::open_result o =
            platform::open_file(file, platform::access::read_write, platform::sharing::others_read,
                                platform::disposition::open_always);
        const bool held = o.h.value > 2 && fcntl(0, F_GETFD) != -1 && fcntl(2, F_GETFD) != -1;
        const bool missing = !platform::standard_handle(platform::standard_stream::input).valid() &&
                             !platform::standard_handle(platform::standard_stream::error).valid();
        const bool kept = platform::standard_handle(platform::standard_stream::output).valid();
        _exit(held && missing && kept ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The look at a standard descriptor goes through the wrapped calls, as every other call: a
// failed look is a missing stream, never a guess.
TEST(StandardStreams, TheirLookIsAWrappedCall) {
  const int before = pf::calls_made(pf::call::descriptor);
  EXPECT_TRUE(pf::standard_handle(pf::standard_stream::output).valid());
  EXPECT_EQ(pf::calls_made(pf::call::descriptor), before + 1);
  pf::arm_failure(pf::call::descriptor, 1, pf::reason::other);
  EXPECT_FALSE(pf::standard_handle(pf::standard_stream::output).valid());
  pf::disarm_failures();
  EXPECT_TRUE(pf::standard_handle(pf::standard_stream::output).valid());
}

}  // namespace
}  // namespace textio
