/*
 * Gives a test its own directory, claimed in the constructor and removed in the destructor, with
 * helpers to name, write and read files. The object cannot be copied, so one destructor answers
 * for each directory.
 */
#include "support/temp_dir.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace test_support {

temp_dir::temp_dir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device seed;
  std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  // A new name each try; making the directory is what claims it.
  for (int tries = 0; tries < 100; ++tries) {
    // The prefix, 12 hex digits (48 random bits) and the terminator take 23 of the 32 bytes.
    char name[32];
    std::snprintf(name, sizeof name, "wbanstamp-%012llx",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    std::error_code failed;
    // False means either an existing entry or an error, so a directory made by someone else is
    // never adopted.
    if (!std::filesystem::create_directory(base / name, failed)) continue;
    path_ = base / name;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, failed);
    return;
  }
  throw std::runtime_error("cannot make a temporary directory in " + base.string());
}

temp_dir::~temp_dir() {
  std::error_code ignored;
  // Restores the owner's rights in case a test took them away, which could block the removal. The
  // error codes keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string temp_dir::operator/(std::string_view name) const {
  // An absolute `name` would replace path_ instead of extending it.
  return (path_ / std::filesystem::path(name)).string();
}

std::string temp_dir::write(std::string_view name, std::string_view bytes) const {
  const std::string file = *this / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace test_support
