#pragma once
// Where the connected server runs, as the checks around login ask it: on
// this computer (or nothing is known of it), and the connected server's
// channel name (empty when none is connected). The answer is the client
// object's (IsServerSameComputer, GetRealChannelName); tests may install a
// query of their own.
#include <functional>
#include <string>

struct ServerPlace {
  bool sameComputer = true;
  std::string channel;
};

ServerPlace CurrentServerPlace();
// Installs a query in place of the client's; an empty one restores it.
void SetServerPlaceQuery(std::function<ServerPlace()> query);
