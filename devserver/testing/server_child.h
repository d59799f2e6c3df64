#pragma once
// A program of the development server's tests (trm_devserver, the insert
// client) as a child process, its standard input and output on pipes, so
// that a test can send it commands and read its lines. Killed if still
// running when the object goes.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

namespace devserver {

class ServerChild {
 public:
  static constexpr int kTimeoutMs = 30'000;

  ServerChild(const char* path, const std::vector<std::string>& arguments) {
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
  ~ServerChild() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    Wait();
    CloseInput();
    if (output_ >= 0) close(output_);
  }
  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;

  // The next line of its output without the line end; empty when none came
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
  // A command line for its standard input.
  bool Write(const std::string& line) {
    const std::string text = line + "\n";
    return input_ >= 0 && write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  void CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  // Its exit code once it has ended within kTimeoutMs; -1 otherwise.
  int Wait() {
    for (int waited = 0; pid_ > 0 && waited <= kTimeoutMs; waited += 10) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10'000);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

}  // namespace devserver
