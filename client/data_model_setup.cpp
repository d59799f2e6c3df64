#include <cstring>

#include "client/library_attach.h"
#include "client/netcall.h"
#include "client/server_params.h"
#include "datamodel/db_request.h"
#include "datamodel/profile.h"
#include "datamodel/records.h"

// The data model's shared records start zero, its 30 profile tables are
// built, each knowing its section, its requests go through NetCall and its
// parameter functions are the client's.
void SetUpDataModelGlobals() {
  SetDbNetCall(&NetCall);
  std::memset(pTimeMod, 0, sizeof pTimeMod);
  std::memset(static_cast<void*>(&mbrSys), 0, sizeof mbrSys);
  std::memset(static_cast<void*>(&mbrMar), 0, sizeof mbrMar);
  std::memset(static_cast<void*>(&mbrAds), 0, sizeof mbrAds);
  CreateProfileTables();
  InstallParamSeams();
}
