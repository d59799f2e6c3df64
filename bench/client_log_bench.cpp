// The client log's throughput: lines written by WriteToDBLog with szINIFILE
// upper-cased (each name resolved without regard to case), beside the plain
// figure of the same line opened, appended and closed at its native path.
// Prints "log_lines_per_s=<n> plain_lines_per_s=<n>".
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/intl.h"
#include "client/db_log.h"
#include "client/library_state.h"
#include "platform/text.h"

namespace {

constexpr int kLines = 20000;
constexpr auto kMaxTime = std::chrono::seconds(10);

template <class Write>
double LinesPerSecond(Write write) {
  const auto start = std::chrono::steady_clock::now();
  int lines = 0;
  while (lines < kLines && std::chrono::steady_clock::now() - start < kMaxTime) {
    write();
    ++lines;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return lines / elapsed.count();
}

}  // namespace

int main() {
  char pattern[] = "/tmp/trm_log_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  Intl::LoadSettings();
  const std::string ini = platform::UpperW1252(folder) + "\\BENCH.INI";
  std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
  char text[] = "Connect vers Officine:'SERVEUR' avec un texte de longueur moyenne";

  const double logged = LinesPerSecond([&] { WriteToDBLog(text, nullptr, 1); });
  const std::string native = folder + "/plain.log";
  const std::string line = "27/12/2026 10:00:00  " + std::string(text) + "\r\n";
  const double plain = LinesPerSecond([&] {
    const int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
    if (fd < 0) return;
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
  });
  std::printf("log_lines_per_s=%.0f plain_lines_per_s=%.0f\n", logged, plain);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
