// File names the system resolves: ".." after a directory, a symbolic link, a missing name or a
// file, working directories too deep for any full name, and names no system takes.
#include <filesystem>
#include <string>

#include "scenario.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// A data directory that is a link elsewhere, as on clusters: home/ghcnh leads to
// scratch/ghcnh, and home and scratch each hold a st.psv of their own.
const std::string home_station = "STATION|NAME\nUSW00099999|home\n";
const std::string scratch_station = "STATION|NAME\nUSW00099999|scratch\n";
const std::string home_stamped = "STATION|NAME\r\nUSW00014739|home\r\n";
const std::string scratch_stamped = "STATION|NAME\r\nUSW00014739|scratch\r\n";

scenario in_linked_tree(scenario row) {
  row.files = {{"home/st.psv", home_station},
               {"home/sub/keep.txt", "x\n"},
               {"scratch/st.psv", scratch_station},
               {"scratch/ghcnh/sub/keep.txt", "x\n"}};
  row.prepare = [](const fs::path& dir, scenario&) {
    fs::create_directory_symlink("../scratch/ghcnh", dir / "home/ghcnh");
  };
  return row;
}

// Where the system's lookup and the name alone agree: the same on every platform.
std::vector<scenario> agreeing_rows() {
  return {
      in_linked_tree(
          {.name = "DotDotAfterARealDirectory",
           .answers = "home/sub/../st.psv\n\n14739\n",
           .expect_stdout =
               dialogue("{dir}/home/st.psv", "{dir}/home/st.psv.new", 14739) + done_no_errors,
           .expect_files = {{"home/st.psv.new", home_stamped}}}),
      in_linked_tree(
          {.name = "DotDotTwiceAfterRealDirectories",
           .answers = "scratch/ghcnh/sub/../../st.psv\n\n14739\n",
           .expect_stdout =
               dialogue("{dir}/scratch/st.psv", "{dir}/scratch/st.psv.new", 14739) + done_no_errors,
           .expect_files = {{"scratch/st.psv.new", scratch_stamped}}}),
      in_linked_tree({.name = "DotDotAtTheRoot",
                      .answers = "/../..{dir}/home/st.psv\n/..{dir}/home/out.psv\n14739\n",
                      .expect_stdout = dialogue("{dir}/home/st.psv", "{dir}/home/out.psv", 14739) +
                                       done_no_errors,
                      .expect_files = {{"home/out.psv", home_stamped}}}),
  };
}

// Where a ".." follows a link, a missing name or a file, POSIX goes where the system goes;
// Windows resolves ".." by the name alone.
std::vector<scenario> system_rows() {
  if (windows_program) return {};
  return {
      // In home, as a user there types it.
      in_linked_tree(
          {.name = "DotDotAfterALinkTakesTheParentOfItsTarget",
           .answers = "ghcnh/../st.psv\n\n14739\n",
           .expect_stdout =
               dialogue("{dir}/scratch/st.psv", "{dir}/scratch/st.psv.new", 14739) + done_no_errors,
           .expect_files = {{"scratch/st.psv.new", scratch_stamped}},
           .shell = R"(cd home && exec "$WBANSTAMP_BIN")"}),
      in_linked_tree(
          {.name = "DotDotTwiceAfterALink",
           .answers = "home/ghcnh/sub/../../st.psv\n\n14739\n",
           .expect_stdout =
               dialogue("{dir}/scratch/st.psv", "{dir}/scratch/st.psv.new", 14739) + done_no_errors,
           .expect_files = {{"scratch/st.psv.new", scratch_stamped}}}),
      // The link no ".." follows stays in the name as typed.
      in_linked_tree(
          {.name = "OutputDotDotAfterALink",
           .answers = "home/st.psv\nhome/ghcnh/../out.psv\n14739\n",
           .expect_stdout =
               dialogue("{dir}/home/st.psv", "{dir}/scratch/out.psv", 14739) + done_no_errors,
           .expect_files = {{"scratch/out.psv", home_stamped}}}),
      in_linked_tree(
          {.name = "LinkThatNoDotDotFollowsStaysAsTyped",
           .answers = "home/sub/../ghcnh/../st.psv\nhome/sub/../ghcnh/out.psv\n14739\n",
           .expect_stdout =
               dialogue("{dir}/scratch/st.psv", "{dir}/home/ghcnh/out.psv", 14739) + done_no_errors,
           .expect_files = {{"scratch/ghcnh/out.psv", scratch_stamped}}}),
      // No program can open these: nothing is read, made or stamped.
      in_linked_tree({.name = "DotDotAfterAMissingName",
                      .answers = "home/nodir/../st.psv\n\n14739\n",
                      .expect_stdout = input_prompt + not_found_stop("home/nodir/../st.psv"),
                      .expect_status = 1,
                      .expect_absent = {"home/st.psv.new", "home/nodir"}}),
      in_linked_tree({.name = "DotDotAfterAFile",
                      .answers = "home/st.psv/../st.psv\n\n14739\n",
                      .expect_stdout = input_prompt + not_found_stop("home/st.psv/../st.psv"),
                      .expect_status = 1,
                      .expect_absent = {"home/st.psv.new"}}),
      in_linked_tree({.name = "OutputDotDotAfterAMissingName",
                      .answers = "home/st.psv\nhome/nodir/../out.psv\n14739\n",
                      .expect_stdout = input_prompt + output_prompt +
                                       not_found_stop("{dir}/home/nodir/../out.psv"),
                      .expect_stderr = {line("forrtl: No such file or directory")},
                      .expect_status = 1,
                      .expect_absent = {"home/out.psv", "home/nodir"}}),
      in_linked_tree({.name = "OutputDotDotAfterAFile",
                      .answers = "home/st.psv\nhome/st.psv/../out.psv\n14739\n",
                      .expect_stdout = input_prompt + output_prompt +
                                       not_found_stop("{dir}/home/st.psv/../out.psv"),
                      .expect_stderr = {line("forrtl: Not a directory")},
                      .expect_status = 1,
                      .expect_absent = {"home/out.psv"}}),
      // A "/" or "/." at the end names a directory: a file by that name is not there.
      in_linked_tree({.name = "InputWithTrailingSlash",
                      .answers = "home/st.psv/\n\n14739\n",
                      .expect_stdout = input_prompt + not_found_stop("home/st.psv/"),
                      .expect_status = 1,
                      .expect_absent = {"home/st.psv.new"}}),
      in_linked_tree({.name = "InputWithTrailingSlashDot",
                      .answers = "home/st.psv/.\n\n14739\n",
                      .expect_stdout = input_prompt + not_found_stop("home/st.psv/."),
                      .expect_status = 1,
                      .expect_absent = {"home/st.psv.new"}}),
      in_linked_tree(
          {.name = "NewOutputWithTrailingSlash",
           .answers = "home/st.psv\nhome/new.psv/\n14739\n",
           .expect_stdout = input_prompt + output_prompt + not_found_stop("{dir}/home/new.psv/"),
           .expect_stderr = {line("forrtl: Is a directory")},
           .expect_status = 1,
           .expect_absent = {"home/new.psv"}}),
      in_linked_tree(
          {.name = "ExistingOutputWithTrailingSlashDot",
           .answers = "home/st.psv\nscratch/st.psv/.\n14739\n",
           .expect_stdout = input_prompt + output_prompt + not_found_stop("{dir}/scratch/st.psv/"),
           .expect_stderr = {line("forrtl: Is a directory")},
           .expect_status = 1,
           .expect_files = {{"scratch/st.psv", scratch_station}}}),
  };
}

// Runs the program in a directory deeper than the 4096 characters of any full name, made
// one step at a time below the scenario directory, with a copy of in.psv; what the run
// leaves there comes back as in.psv.new and out.psv, and the deep tree goes.
std::string in_deep_directory() {
  const std::string step(200, 'd');
  return "top=$PWD; i=0; while [ $i -lt 22 ]; do mkdir " + step + " && cd -P " + step +
         " || exit 99; i=$((i+1)); done; cp \"$top/in.psv\" . || exit 99; \"$WBANSTAMP_BIN\"; "
         "status=$?; for f in in.psv.new out.psv; do [ ! -f $f ] || cat $f > \"$top/$f\"; done; "
         "cd \"$top\" && rm -rf " +
         step + "; exit $status";
}

std::vector<scenario> deep_rows() {
  if (windows_program) return {};
  const std::string up = "../" + std::string(200, 'd') + "/in.psv";
  return {
      {.name = "DeepWorkingDirectoryRelativeInput",
       .files = {{"in.psv", home_station}},
       .answers = "in.psv\n\n14739\n",
       .expect_stdout = dialogue("in.psv", "in.psv.new", 14739) + done_no_errors,
       .expect_files = {{"in.psv.new", home_stamped}},
       .shell = in_deep_directory()},
      {.name = "DeepWorkingDirectoryDotDot",
       .files = {{"in.psv", home_station}},
       .answers = up + "\nout.psv\n14739\n",
       .expect_stdout = dialogue(up, "out.psv", 14739) + done_no_errors,
       .expect_files = {{"out.psv", home_stamped}},
       .shell = in_deep_directory()},
      {.name = "DeepWorkingDirectoryMissingInput",
       .files = {{"in.psv", home_station}},
       .answers = "nosuch.psv\n\n14739\n",
       .expect_stdout = input_prompt + not_found_stop("nosuch.psv"),
       .expect_status = 1,
       .shell = in_deep_directory()},
  };
}

// An answer holding a NUL names no file (cut there, it would name another): report 43 for
// the channel it is for, before anything is looked at, opened or made, whether or not the
// name before the NUL is a file.
std::vector<scenario> nul_rows() {
  using namespace std::string_literals;
  const std::string station = "STATION|NAME\nUSW00099999|a\n";
  // Windows has no full name for it: the name stands as typed.
  const auto report = [](int unit, const std::string& name) {
    return std::vector<error_item>{
        line("forrtl: severe (43): file name specification error, unit " + std::to_string(unit) +
             ", file " + (windows_program ? name : "{dir}/" + name)),
        trace()};
  };
  return {
      {.name = "NulInTheOutputAnswer",
       .files = {{"st.psv", station}},
       .answers = "st.psv\nout\0x\n\n"s,
       .expect_stdout = input_prompt + output_prompt,
       .expect_stderr = report(13, "out\0x"s),
       .expect_status = 43,
       .expect_absent = {"out", "st.psv.new"}},
      {.name = "NulInTheOutputAnswerAfterAFile",
       .files = {{"st.psv", station}, {"out", "keep me\n"}},
       .answers = "st.psv\nout\0x\n\n"s,
       .expect_stdout = input_prompt + output_prompt,
       .expect_stderr = report(13, "out\0x"s),
       .expect_status = 43},
      {.name = "NulInTheInputAnswerAfterNoFile",
       .files = {{"st.psv", station}},
       .answers = "nost\0x\n\n\n"s,
       .expect_stdout = input_prompt,
       .expect_stderr = report(11, "nost\0x"s),
       .expect_status = 43,
       .expect_absent = {"nost"}},
      {.name = "NulInTheInputAnswerAfterAFile",
       .files = {{"st.psv", station}},
       .answers = "st.psv\0x\n\n\n"s,
       .expect_stdout = input_prompt,
       .expect_stderr = report(11, "st.psv\0x"s),
       .expect_status = 43,
       .expect_absent = {"st.psv.new"}},
  };
}

std::vector<scenario> all_rows() {
  std::vector<scenario> all = agreeing_rows();
  for (scenario& s : nul_rows()) all.push_back(std::move(s));
  for (scenario& s : system_rows()) all.push_back(std::move(s));
  for (scenario& s : deep_rows()) all.push_back(std::move(s));
  return all;
}

INSTANTIATE_TEST_SUITE_P(Names, Scenario, runs_of(all_rows()), run_name);

}  // namespace
}  // namespace e2e
