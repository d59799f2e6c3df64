// The import tool's stand-in on the command line:
//   relavo_host <package.so> <project.xml> [parameters.xml]
// Loads the connector package, runs the project's treatments and prints the
// rows reaching ExecuterPS and the counters (importtool/host.h).
#include <iostream>

#include "importtool/errors.h"
#include "importtool/host.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: relavo_host <package.so> <project.xml> [parameters.xml]\n";
    return 2;
  }
  try {
    importtool::TPaquet paquet(argv[1]);
    importtool::TProjet projet(platform::Utf8ToW1252(argv[2]), argc == 4 ? platform::Utf8ToW1252(argv[3]) : "");
    return importtool::ExecuterProjet(projet, paquet, std::cout);
  } catch (const std::exception& e) {
    std::cerr << platform::W1252ToUtf8(e.what()) << "\n";
    return 1;
  }
}
