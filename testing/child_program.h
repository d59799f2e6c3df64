#pragma once
// A program that a test starts as a child process, with its standard input
// and output on pipes: the peers of the tests that run between processes.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {

// A program started with `arguments`, its standard input and output on
// pipes. Closing its input asks the echo server and the relay to stop. Killed
// if still running when the object goes.
class ChildProgram {
 public:
  // How long a line or an end is waited for.
  static constexpr uint32_t kTimeoutMs = 30'000;

  ChildProgram(const char* path, const std::vector<std::string>& arguments) {
    int in[2], out[2];
    if (pipe(in) != 0) return;
    if (pipe(out) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&files, fd);
    std::vector<std::string> all{path};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, path, &files, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~ChildProgram() {
    Signal(SIGKILL);
    Wait(kTimeoutMs);
    CloseInput();
    if (output_ >= 0) close(output_);
  }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  bool Started() const { return pid_ > 0; }
  // Its process id while it runs; -1 once it has been waited for.
  pid_t Pid() const { return pid_; }

  // The next line of its output, without the line end; empty when none came
  // within kTimeoutMs.
  std::string ReadLine() {
    std::string line;
    for (char c; line.size() < 200;) {
      pollfd ready{output_, POLLIN, 0};
      if (poll(&ready, 1, kTimeoutMs) != 1 || read(output_, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }

  // The word after `prefix` on the next line ("listening tcp://..." gives
  // the address), or empty when the line does not begin with it.
  std::string ReadValue(const std::string& prefix) {
    const std::string line = ReadLine();
    return line.rfind(prefix + " ", 0) == 0 ? line.substr(prefix.size() + 1) : std::string();
  }

  // A command line for its standard input.
  bool Write(const std::string& line) {
    const std::string text = line + "\n";
    return input_ >= 0 && write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  void CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  void Signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
  }
  // Stops it (SIGSTOP); true once all its threads have stopped, within
  // kTimeoutMs.
  bool Freeze() {
    Signal(SIGSTOP);
    for (uint32_t waited = 0; pid_ > 0 && waited <= kTimeoutMs; waited += 1) {
      int status = 0;
      const pid_t changed = waitpid(pid_, &status, WNOHANG | WUNTRACED);
      if (changed == pid_ && WIFSTOPPED(status)) return true;
      if (changed != 0) return false;  // ended, or not ours
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Its exit code once it has ended within `timeoutMs`; -1 otherwise, or
  // when a signal ended it.
  int Wait(uint32_t timeoutMs = kTimeoutMs) {
    for (uint32_t waited = 0; pid_ > 0 && waited <= timeoutMs; waited += 10) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

}  // namespace testing_support
