// Writes a picture of the please-wait dialog, with a two-line text and its
// progress bar at 40 %, to the PNG file named on the command line, for a
// person to check its layout.
#include <cstdio>

#include "base/wait_dialog.h"
#include "platform/device_context.h"
#include "platform/png_writer.h"
#include "platform/text_literal.h"

using namespace platform::literals;

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  TDWaitCursor wait;
  if (!wait.Init("Galvorn", 0, nullptr, 0)) {
    std::fprintf(stderr, "the dialog could not be made\n");
    return 1;
  }
  wait.SetStr("Mise à jour des fichiers du poste"_w1252);
  wait.SetString2("Fichier 12 sur 30");
  wait.SetProgress(40, true);
  const platform::DeviceContext picture = platform::RenderWindow(wait.Dialog());
  if (!platform::WritePng(argv[1], picture.Pixels())) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
