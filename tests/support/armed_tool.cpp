// The whole program with one system call armed to fail, for the fault sweep:
//   armed_wbanstamp DIRECTORY COUNTS_FILE ANSWERS [KIND N REASON [MODE]]
// runs in DIRECTORY as wbanstamp does, its standard input the file ANSWERS ("-": as it
// was), with the Nth call of KIND (a name of platform::call_names) failing with REASON (EIO,
// ENOSPC, EINTR, EMFILE, EACCES), once, from_then_on or short_then_failing (MODE, once when
// not given). However the run ends, COUNTS_FILE then lists the calls of each kind made, one
// "KIND COUNT" a line, every kind of call_names in its order.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/test_seam.h"
#include "textio/termination.h"
#include "wbanstamp.h"

namespace {

namespace pf = textio::platform;

const char* counts_file = nullptr;

[[noreturn]] void write_counts(int exit_status) {
  if (std::FILE* f = std::fopen(counts_file, "w")) {
    for (int k = 0; k < pf::call_kinds; ++k)
      std::fprintf(f, "%s %d\n", pf::call_names[k].data(),
                   pf::calls_made(static_cast<pf::call>(k)));
    std::fclose(f);
  }
  pf::end_process(exit_status);
}

bool mode_of(std::string_view name, pf::failure_mode& mode) {
  const struct {
    std::string_view name;
    pf::failure_mode mode;
  } modes[] = {{"once", pf::failure_mode::once},
               {"from_then_on", pf::failure_mode::from_then_on},
               {"short_then_failing", pf::failure_mode::short_then_failing}};
  for (const auto& m : modes)
    if (name == m.name) {
      mode = m.mode;
      return true;
    }
  return false;
}

bool arm(std::string_view kind, int nth, std::string_view why, pf::failure_mode mode) {
  for (int k = 0; k < pf::call_kinds; ++k) {
    if (kind != pf::call_names[k]) continue;
    const auto c = static_cast<pf::call>(k);
    if (why == "EINTR") {
      pf::arm_interruption(c, nth);
      return true;
    }
    const struct {
      std::string_view name;
      pf::reason why;
    } reasons[] = {{"EIO", pf::reason::other},
                   {"ENOSPC", pf::reason::no_space},
                   {"EMFILE", pf::reason::too_many_open_files},
                   {"EACCES", pf::reason::access_denied}};
    for (const auto& r : reasons)
      if (why == r.name) {
        pf::arm_failure(c, nth, r.why, mode);
        return true;
      }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 7 && argc != 8) return 2;
  pf::failure_mode mode = pf::failure_mode::once;
  if (argc == 8 && !mode_of(argv[7], mode)) return 2;
  std::filesystem::current_path(argv[1]);
  counts_file = argv[2];
  if (std::string_view(argv[3]) != "-" && std::freopen(argv[3], "rb", stdin) == nullptr) return 2;
  if (argc >= 7 && !arm(argv[4], std::atoi(argv[5]), argv[6], mode)) return 2;
  textio::set_end_of_run_hook(write_counts);
  textio::run_program([] { return WBANSTAMP(); });
}
