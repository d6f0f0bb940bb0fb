// Test helpers for the state library: a throwaway state root and real processes racing.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "state/state_dir.h"

namespace vesk::test {

class TempState {
 public:
  TempState() {
    char pattern[] = "/tmp/vesk-state-XXXXXX";
    char* made = ::mkdtemp(pattern);
    if (made != nullptr) root = made;
    state.path = join_path(root, "root");
  }
  ~TempState() { remove_tree(root); }
  TempState(const TempState&) = delete;
  TempState& operator=(const TempState&) = delete;

  // A path in the directory of the session.
  std::string file(const std::string& session, const std::string& name) const {
    return join_path(resolve_session_dir(state, session), name);
  }
  bool exists(const std::string& path) const { return file_status(path, false).has_value(); }
  std::string read(const std::string& path) const { return read_small_file(path).value_or("<missing>"); }
  void write(const std::string& path, const std::string& bytes) const {
    auto slash = path.rfind('/');
    (void)make_directories(path.substr(0, slash));
    (void)write_file(path, bytes);
  }

  std::string root;
  StateDir state;
};

// Runs `body(i)` in n forked processes i = 0..n-1 released together, and returns what
// each one answered, in process order. The body runs in a child: it must not touch gtest.
inline std::vector<std::string> race(int n, const std::function<std::string(int)>& body) {
  int gate[2];
  if (::pipe(gate) != 0) return {};
  std::vector<pid_t> pids;
  std::vector<int> outputs;
  for (int i = 0; i < n; ++i) {
    int out[2];
    if (::pipe(out) != 0) break;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      ::close(out[0]);
      char byte;
      (void)::read(gate[0], &byte, 1);  // returns when the parent closes the gate
      std::string answer = body(i);
      (void)::write(out[1], answer.data(), answer.size());
      ::_exit(0);
    }
    ::close(out[1]);
    pids.push_back(pid);
    outputs.push_back(out[0]);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  std::vector<std::string> answers;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    std::string answer;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(outputs[i], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(got));
    ::close(outputs[i]);
    int status = 0;
    ::waitpid(pids[i], &status, 0);
    answers.push_back(answer);
  }
  return answers;
}

}  // namespace vesk::test
