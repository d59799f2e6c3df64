#pragma once
// The command-line host's run: for each import module of the project,
// creates its data module and frame from the package by the class names the
// document gives, has the frame load the parameters (when the frame has no
// parameter operations, the tool copies every attribute of acces_base into
// the list), connects, loads each treatment's script into the data module's
// "qryKJ" (when it publishes one), runs the treatments, disconnects and has
// the frame store the parameters; the project document is then written back
// when the frame stored them. It prints, in UTF-8, one line per row reaching
// ExecuterPS, then the treatment's counters and the console's lines; never
// a connection parameter. The result is 0 when every treatment was done.
#include <ostream>

#include "base/export.h"
#include "importtool/package.h"
#include "importtool/projet.h"

namespace importtool {

// Values are separated by " | ": "ExecuterPS <Fichier> <procedure> : v1 | v2".
TRM_EXPORT int ExecuterProjet(TProjet& projet, const TPaquet& paquet, std::ostream& sortie);

}  // namespace importtool
