#include "client/library_attach.h"

// Seam for the data model: its profile tables (db_prf) and shared records
// (pTimeMod, mbrSys, mbrMar, mbrAds) are set up here once they exist; the
// records are zero until then, being static storage.
void SetUpDataModelGlobals() {}
