// temp_dir.h: small fixtures for tests that touch the file system.
#ifndef TESTS_SUPPORT_TEMP_DIR_H
#define TESTS_SUPPORT_TEMP_DIR_H

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

/// A fresh directory for one test, removed with everything in it at the end.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  /// The full name of an entry of the directory.
  std::string operator/(std::string_view name) const;
  /// Writes exactly these bytes into the named file.
  std::string write(std::string_view name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

/// The full name of the working directory, in the system's own form.
inline std::string working_directory() { return std::filesystem::current_path().string(); }

/// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);

}  // namespace test_support

#endif
