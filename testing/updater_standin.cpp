// Stands in for the updater program: reads "GalvoUpdate.iii" beside itself,
// appends to "updater_record.txt" beside itself "started", then one line per
// record ("M temp target", "E command"), or "unreadable"; makes the 'M'
// moves and runs no 'E' command. Exits with 0.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/updater_info.h"

int main() {
  const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  std::ifstream in(folder / "GalvoUpdate.iii", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  std::string lines = "started\n";
  const auto records = testing_support::ParseUpdaterInfo(bytes);
  if (!records) lines += "unreadable\n";
  for (const auto& record : records.value_or(std::vector<testing_support::UpdaterRecord>{})) {
    lines += record.kind;
    for (const std::string& text : record.texts) lines += " " + text;
    lines += "\n";
    if (record.kind == 'M') std::rename(record.texts[0].c_str(), record.texts[1].c_str());
  }
  std::ofstream(folder / "updater_record.txt", std::ios::app) << lines;
  return 0;
}
