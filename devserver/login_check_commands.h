#pragma once
// The development server's commands for the checks around login, read on
// its standard input:
//   computer NAME                 the computer name it reports (at most 15)
//   clock SECONDS                 its clock's offset from this machine's
//   zone BIAS DAYLIGHTBIAS ID     its zone (minutes; id 0, 1, 2 or 4294967295)
//   counters INVOICE LASTASSIGN   Num_Facture and LastAssignNumber of SYSTEM
#include <string>

#include "devserver/answers.h"

namespace devserver {

// Applies the command when `verb` is one of these: true, with `error` set
// when its argument was refused (nothing changed then). False for another
// verb.
bool LoginCheckCommand(Answers& answers, const std::string& verb, const std::string& argument,
                       std::string& error);

}  // namespace devserver
