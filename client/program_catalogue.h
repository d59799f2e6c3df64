#pragma once
// The catalogue of the product's program files: 107 rows of a file name, the
// letter of its folder (client/file_locations.h) and flags for the module
// version report. Row 0 is the main program, 1 its second executable, 3 the
// local server program, 12 and 13 the libraries the local server needs, 54
// to 56 the planning module's required files and 57 and 58 its optional
// ones (folder P).
#include <cstdint>
#include <string>

#include "base/dtime.h"

struct ProgramFileRow {
  char name[40];
  char letter;
  uint8_t flags;
};
static_assert(sizeof(ProgramFileRow) == 42);

constexpr int32_t kCatalogueRows = 107;

// The table (row 0).
const ProgramFileRow* GetCatalogue();

// What ResolveEntry tells of a row's file; callers zero it before use.
struct CatalogueEntryInfo {
  uint8_t flags;
  uint32_t size;  // low 32 bits
  TDTime time;    // last write, the file system's UTC time read field by field
  char letter;
  char name[40];
};

// A row being read, with the folder of the letter last resolved, so that
// consecutive rows of one folder resolve it once. Built with the folder of
// letter B.
struct CatalogueCursor {
  explicit CatalogueCursor(int32_t row);
  int32_t row;
  char letter;
  std::string folder;
};

// The row's full path (its folder and name) into info; found when the file
// exists, with its size and time (else 0 and 0). For an application kind
// other than 0 and 1, rows 7, 10 and 79 are read as 9, 12 and 80 (the cursor
// keeps the new row). A row outside the table gives an empty path.
std::string ResolveEntry(CatalogueCursor& cursor, CatalogueEntryInfo& info, bool& found,
                         int32_t appKind);

// The folder of the info's letter and the info's name.
std::string GetEntryPath(CatalogueCursor& cursor, const CatalogueEntryInfo& info);

// Whether the cursor's row is the local server program's.
bool IsServerRow(const CatalogueCursor& cursor);
