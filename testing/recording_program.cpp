// A stand-in for an outside program that a connector starts: appends one
// line to the file named by TRM_RECORD_FILE, its own file name then each
// argument, separated by '|'. With "--rester" as its first argument it
// then stays running for at most 20 seconds (ended sooner by SIGTERM), so
// that a test has a running process of that name.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  std::string line = argv[0];
  line = line.substr(line.find_last_of('/') + 1);
  for (int i = 1; i < argc; ++i) line += std::string("|") + argv[i];
  line += '\n';
  if (const char* file = std::getenv("TRM_RECORD_FILE"); file && *file) {
    int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      // One write, so that lines of programs running together do not mix.
      if (::write(fd, line.data(), line.size()) < 0) return 1;
      ::close(fd);
    }
  }
  if (argc > 1 && std::strcmp(argv[1], "--rester") == 0)
    for (int i = 0; i < 200; ++i) ::usleep(100000);
  return 0;
}
