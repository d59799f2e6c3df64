// Stands in for the product's other programs that the library starts: writes
// its arguments, one per line, to the file named by TRM_STANDIN_RECORD
// (appended, so that several starts show), then lives TRM_STANDIN_LIFE_MS
// milliseconds (default 0, at most 60 s) and exits with 0. With
// TRM_STANDIN_CHANNEL it is the local server of that channel: its window
// "GVHSRV1608I" + channel answers the close message 1522 with 1, after which
// it records "closed" and ends at once.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/process_windows.h"

int main(int argc, char** argv) {
  const char* record = std::getenv("TRM_STANDIN_RECORD");
  if (record) {
    std::string lines = "started\n";
    for (int i = 1; i < argc; ++i) lines += std::string(argv[i]) + "\n";
    std::ofstream(record, std::ios::app) << lines;
  }
  long life = 0;
  if (const char* text = std::getenv("TRM_STANDIN_LIFE_MS")) life = std::strtol(text, nullptr, 10);
  life = life < 0 ? 0 : life > 60000 ? 60000 : life;
  std::atomic<bool> closed{false};
  std::unique_ptr<platform::PublishedWindow> window;
  if (const char* channel = std::getenv("TRM_STANDIN_CHANNEL"))
    window = std::make_unique<platform::PublishedWindow>(
        std::string("GVHSRV1608I") + channel, [&closed](const platform::ProcessWindowMessage& message) {
          if (message.message != 1522) return 0;
          closed = true;
          return 1;
        });
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(life);
  while (!closed && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  window.reset();
  if (closed && record) std::ofstream(record, std::ios::app) << "closed\n";
  return 0;
}
