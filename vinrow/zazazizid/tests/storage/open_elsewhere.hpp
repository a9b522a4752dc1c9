#pragma once
// A child process that has a disk store open while a test does something beside it.
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zazazizid/storage/persistent/disk.hpp"

namespace storage_test {

// A child process that has the store open until released; then it closes it cleanly (`closes`) or
// ends without closing it.
class OpenElsewhere {
 public:
  OpenElsewhere(const std::filesystem::path& store, bool closes) {
    int ready[2], go[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(go), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      auto d = zazazizid::storage::persistent::DiskStorageDriver::open(store);
      const char opened = d ? 1 : 0;
      (void)!::write(ready[1], &opened, 1);
      char byte;
      (void)!::read(go[0], &byte, 1);
      if (d && closes) d->reset();
      ::_exit(d ? 0 : 2);
    }
    ::close(ready[1]);
    ::close(go[0]);
    go_ = go[1];
    char opened = 0;
    EXPECT_EQ(::read(ready[0], &opened, 1), 1);
    EXPECT_EQ(opened, 1);
    ::close(ready[0]);
  }
  OpenElsewhere(const OpenElsewhere&) = delete;
  OpenElsewhere& operator=(const OpenElsewhere&) = delete;
  ~OpenElsewhere() { release(); }
  // Lets the child go on and waits for it to end.
  void release() {
    if (pid_ <= 0) return;
    ::close(go_);
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
};

}  // namespace storage_test
