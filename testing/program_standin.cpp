// Stands in for the product's other programs that the library starts: writes
// its arguments, one per line, to the file named by TRM_STANDIN_RECORD
// (appended, so that several starts show), then lives TRM_STANDIN_LIFE_MS
// milliseconds (default 0, at most 60 s) and exits with 0.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (const char* record = std::getenv("TRM_STANDIN_RECORD")) {
    std::string lines = "started\n";
    for (int i = 1; i < argc; ++i) lines += std::string(argv[i]) + "\n";
    std::ofstream(record, std::ios::app) << lines;
  }
  long life = 0;
  if (const char* text = std::getenv("TRM_STANDIN_LIFE_MS")) life = std::strtol(text, nullptr, 10);
  life = life < 0 ? 0 : life > 60000 ? 60000 : life;
  std::this_thread::sleep_for(std::chrono::milliseconds(life));
  return 0;
}
