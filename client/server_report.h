#pragma once
// The texts that tell the user several servers answer the channel name: the
// report in its short form (the computers' names) and its long form (one
// line per server with its last invoice). Texts are Windows-1252.
#include <string>
#include <vector>

#include "Network/peer_info.h"

// The records are listed in PeerLess order; the name is the first record's.
std::string FormatDuplicateServerReport(std::vector<PeerInfo> servers, bool shortForm);
// "le poste <computer> - la dernière facture N°<number> créée le <time>\n";
// "(inconnu)" for what the record's server description does not give.
std::string FormatServerLine(const PeerInfo& server);
