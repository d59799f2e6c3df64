#pragma once
// Where the connected server runs, as the checks around login ask it: on
// this computer (or nothing is known of it), and the connected server's
// channel name (empty when none is connected). The client object answers
// once it is connected; until a query is installed the answer is "this
// computer, no channel", for which the checks do not apply.
#include <functional>
#include <string>

struct ServerPlace {
  bool sameComputer = true;
  std::string channel;
};

ServerPlace CurrentServerPlace();
// Installs the query; an empty one restores the default.
void SetServerPlaceQuery(std::function<ServerPlace()> query);

// The host is told that the client is connected to the server on
// `computer`: the name is kept (ReconnectedServer) and the host's
// "_OnServerReconnect@0" is called when the host program exports it.
void NotifyServerReconnect(const std::string& computer);
std::string ReconnectedServer();
