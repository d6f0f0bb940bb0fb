// For unit tests: a throwaway directory tree, removed with everything in it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vesk::test {

// Owns a fresh directory under the system temporary directory. Destruction deletes the whole tree
// and ignores errors, and copying is deleted so only one object removes it.
class TestDir {
 public:
  TestDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "vesk-unit-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why templ is a mutable string.
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Stores the canonical path, so paths built from root_ match resolved paths even when the
    // temporary directory sits behind a symlink.
    root_ = std::filesystem::canonical(templ).string();
  }
  ~TestDir() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::string& root() const { return root_; }

  // Paths not starting with '/' are taken below the root.
  std::string path(const std::string& p) const { return p.starts_with("/") ? p : root_ + "/" + p; }

  // Creates any missing parent directories, then replaces an existing file with the bytes of
  // content.
  void write(const std::string& p, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(path(p)).parent_path());
    std::ofstream(path(p), std::ios::binary | std::ios::trunc) << content;
  }
  void mkdir(const std::string& p) const { std::filesystem::create_directories(path(p)); }
  void symlink(const std::string& target, const std::string& link) const {
    std::filesystem::create_directories(std::filesystem::path(path(link)).parent_path());
    // target is passed as given, not through path, so a relative target stays relative to the
    // link's directory.
    std::filesystem::create_symlink(target, path(link));
  }
  void fifo(const std::string& p) const {
    std::filesystem::create_directories(std::filesystem::path(path(p)).parent_path());
    if (::mkfifo(path(p).c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
  }

 private:
  std::string root_;
};

// Sets an environment variable (or unsets it for nullptr) for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Remembers the prior value before changing it, so the destructor can restore it, or unset the
    // variable if it was absent.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace vesk::test
