// in_child.h: a test body run in a child process, for what must not touch the test's own
// process: closed or redirected standard streams, resource limits, the end of a run.
#ifndef TESTS_SUPPORT_IN_CHILD_H
#define TESTS_SUPPORT_IN_CHILD_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace test_support {

/// Runs `body` in a child process; the test passes when the child's checks all passed.
template <typename F>
void in_child(F body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        std::fflush(stderr);
        // No exit handler of the parent's runs in the child.
        std::_Exit(testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace test_support

#endif
