/*
 * Turns a row number of the product's file table into a path and looks the file up on disk.
 * ResolveEntry may swap the row for the application kind, copies the row into info, and joins
 * folder and name before asking for size and time. The cursor is shared state: it keeps the row
 * actually read and the last folder resolved, which GetEntryPath uses and may replace. Rows are
 * known by position throughout, here and in the callers.
 */
#include "client/program_catalogue.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <iterator>

#include "base/system_time.h"
#include "client/file_locations.h"
#include "platform/paths.h"

namespace {

constexpr int32_t kServerRow = 3;

// Flags: 0x01 a program, 0x02 a library, 0x04 a help file, 0x08 a data file.
constexpr ProgramFileRow kCatalogue[] = {
    {"GALVORN.EXE", 'B', 0x01},   {"GALVORN2.EXE", 'B', 0x01},  {"GVMAIL.EXE", 'B', 0x01},
    {"RIVADOVO.EXE", 'B', 0x01},  {"GVDIAL.EXE", 'B', 0x01},    {"GVSERVICE.EXE", 'B', 0x01},
    {"GVREPORT.DLL", 'B', 0x02},  {"GVPRINT.DLL", 'B', 0x02},   {"GVLABEL.DLL", 'B', 0x02},
    {"GVPRINTS.DLL", 'B', 0x02},  {"GVSCAN.DLL", 'B', 0x02},    {"GVTOOLS.DLL", 'B', 0x02},
    {"GVSRVDB.DLL", 'B', 0x02},   {"GVSRVNET.DLL", 'B', 0x02},  {"GALVORN.HLP", 'B', 0x04},
    {"GALVORN.CNT", 'B', 0x04},   {"SVKAPI.DLL", 'W', 0x02},    {"SVKCARD.DLL", 'W', 0x02},
    {"SVKCRYPT.DLL", 'W', 0x02},  {"SVKLEC.DLL", 'W', 0x02},    {"SVKPCSC.DLL", 'W', 0x02},
    {"SVKSRV.EXE", 'W', 0x01},    {"SVKCONF.EXE", 'W', 0x01},   {"SVKTRACE.DLL", 'W', 0x02},
    {"SVKFSE.DLL", 'W', 0x02},    {"SVKTLA.DLL", 'W', 0x02},    {"SVKSIS.DLL", 'W', 0x02},
    {"SVKSTS.DLL", 'W', 0x02},    {"SVKDIAG.EXE", 'W', 0x01},   {"SVKGAL.DLL", 'W', 0x02},
    {"SVKMSG.DLL", 'W', 0x02},    {"SVKRES.DLL", 'W', 0x02},    {"SVKCPS.DLL", 'W', 0x02},
    {"SVKPSS.DLL", 'W', 0x02},    {"SVKSEC.DLL", 'W', 0x02},    {"SVKCOM.DLL", 'W', 0x02},
    {"SVKIO.DLL", 'W', 0x02},     {"SVKUTIL.DLL", 'W', 0x02},   {"SVKIT.INI", 'W', 0x08},
    {"TABLE01.BIN", 'Z', 0x08},   {"TABLE02.BIN", 'Z', 0x08},   {"TABLE03.BIN", 'Z', 0x08},
    {"TABLE04.BIN", 'Z', 0x08},   {"TABLE05.BIN", 'Z', 0x08},   {"TABLE06.BIN", 'Z', 0x08},
    {"TABLE07.BIN", 'Z', 0x08},   {"TABLE08.BIN", 'Z', 0x08},   {"TABLE09.BIN", 'Z', 0x08},
    {"TABLE10.BIN", 'Z', 0x08},   {"TABLE11.BIN", 'Z', 0x08},   {"TABLE12.BIN", 'Z', 0x08},
    {"TABLE13.BIN", 'Z', 0x08},   {"TABLE14.BIN", 'Z', 0x08},   {"SVKIT.INI", 'B', 0x08},
    {"PLANNING.XLS", 'P', 0x08},  {"PLANNING.XLA", 'P', 0x08},  {"PLANNING.DLL", 'P', 0x02},
    {"PLANMODL.XLT", 'P', 0x08},  {"PLANAIDE.PDF", 'P', 0x04},  {"GVCCA.DLL", 'C', 0x02},
    {"GVCCAFLUX.EXE", 'C', 0x01}, {"GVTELE.EXE", 'T', 0x01},    {"GVTELE.DLL", 'T', 0x02},
    {"GVREMOTE.EXE", 'M', 0x01},  {"GVETIQ.EXE", 'E', 0x01},    {"GVETIQ.DLL", 'E', 0x02},
    {"GVZIP.DLL", 'B', 0x02},     {"GVPDF.DLL", 'B', 0x02},     {"GVIMAGE.DLL", 'B', 0x02},
    {"GVBARCODE.DLL", 'B', 0x02}, {"GVSCANNER.DLL", 'B', 0x02}, {"GVTWAIN.DLL", 'B', 0x02},
    {"GVMAILAPI.DLL", 'B', 0x02}, {"GVSMS.DLL", 'B', 0x02},     {"GVFAX.DLL", 'B', 0x02},
    {"GVSTAT.DLL", 'B', 0x02},    {"GVCOMPTA.DLL", 'B', 0x02},  {"GVEXPORT.DLL", 'B', 0x02},
    {"GVIMPORT.DLL", 'B', 0x02},  {"GVCAISSE.DLL", 'B', 0x02},  {"GVTPE.DLL", 'B', 0x02},
    {"GVROBOT.DLL", 'B', 0x02},   {"GVROBOTS.DLL", 'B', 0x02},  {"GVDISPLAY.DLL", 'B', 0x02},
    {"GVKEYB.DLL", 'B', 0x02},    {"GVSOUND.DLL", 'B', 0x02},   {"GVWEB.DLL", 'B', 0x02},
    {"GVUPDATE.DLL", 'B', 0x02},  {"GVBACKUP.EXE", 'B', 0x01},  {"GVRESTORE.EXE", 'B', 0x01},
    {"GVCHECK.EXE", 'B', 0x01},   {"GVCONFIG.EXE", 'B', 0x01},  {"GVLOG.DLL", 'B', 0x02},
    {"GVHELP.CHM", 'B', 0x04},    {"GVNEWS.CHM", 'B', 0x04},    {"GVFORMS.DLL", 'B', 0x02},
    {"GVFONTS.DLL", 'B', 0x02},   {"GVRES.DLL", 'B', 0x02},     {"GVRESFR.DLL", 'B', 0x02},
    {"GVXML.DLL", 'B', 0x02},     {"GVCRYPT.DLL", 'B', 0x02},   {"GVDB.DLL", 'B', 0x02},
    {"GVODBC.DLL", 'B', 0x02},    {"GVSQL.DLL", 'B', 0x02},     {"GVMEDIA.DLL", 'B', 0x02},
    {"GVAGENDA.DLL", 'B', 0x02},  {"GVLICENCE.DLL", 'B', 0x02},
};
// Catches a row added or dropped, but not two rows exchanged. Numbers such as kServerRow and those
// in RowForKind depend on the order, so a new row belongs at the end. A name is no substitute for
// a row number: SVKIT.INI stands in rows 38 and 53 under different letters.
static_assert(std::size(kCatalogue) == kCatalogueRows);

// The rows the other kinds of program read in place of the main program's.
int32_t RowForKind(int32_t row, int32_t appKind) {
  if (appKind == 0 || appKind == 1) return row;
  // None of the results 9, 12 and 80 is itself replaced, so resolving the same cursor again leaves
  // its row alone.
  switch (row) {
    case 7:
      return 9;
    case 10:
      return 12;
    case 79:
      return 80;
    default:
      return row;
  }
}

const std::string& FolderOf(CatalogueCursor& cursor, char letter) {
  // From a new cursor, rows 14, 15 and 16 have letters B, B and W, so only row 16 resolves a
  // folder. The returned reference points into the cursor and changes with the next letter.
  if (letter != cursor.letter) {
    cursor.folder = ResolveFolder(letter);
    cursor.letter = letter;
  }
  return cursor.folder;
}

// tm counts years from 1900 and months from 0, so March 2024 arrives as 124 and 2 and leaves as
// 2024 and 3. Fields not set here stay 0.
TDTime UtcFieldTime(time_t written) {
  tm fields{};
  gmtime_r(&written, &fields);
  SYSTEMTIME st{};
  st.wYear = static_cast<uint16_t>(fields.tm_year + 1900);
  st.wMonth = static_cast<uint16_t>(fields.tm_mon + 1);
  st.wDay = static_cast<uint16_t>(fields.tm_mday);
  st.wHour = static_cast<uint16_t>(fields.tm_hour);
  st.wMinute = static_cast<uint16_t>(fields.tm_min);
  st.wSecond = static_cast<uint16_t>(fields.tm_sec);
  return Seconds(st);
}

}  // namespace

const ProgramFileRow* GetCatalogue() { return kCatalogue; }

// The letter and folder must agree from the start, since FolderOf trusts the pair and does not
// resolve B for a new cursor. The row is not checked until ResolveEntry.
CatalogueCursor::CatalogueCursor(int32_t row) : row(row), letter('B'), folder(GetModuleDir()) {}

std::string ResolveEntry(CatalogueCursor& cursor, CatalogueEntryInfo& info, bool& found,
                         int32_t appKind) {
  found = false;
  // Leaves info untouched for a row outside the table. The check comes before the swap, whose
  // results all lie inside the table.
  if (cursor.row < 0 || cursor.row >= kCatalogueRows) return {};
  cursor.row = RowForKind(cursor.row, appKind);
  const ProgramFileRow& row = kCatalogue[cursor.row];
  info.letter = row.letter;
  info.flags = row.flags;
  std::memcpy(info.name, row.name, sizeof info.name);
  // No separator is added, so the folder must end with its own.
  const std::string path = FolderOf(cursor, row.letter) + row.name;
  struct stat st;
  // A folder bearing the file's name counts as missing.
  if (stat(platform::ToNativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    info.size = static_cast<uint32_t>(st.st_size);
    info.time = UtcFieldTime(st.st_mtime);
    found = true;
  } else {
    // Clears what an earlier row may have left when info is reused.
    info.size = 0;
    info.time = 0;
  }
  return path;
}

// Goes by the letter in info, not by the cursor's row, so the two may differ. strnlen stops at 40
// characters if the name has no NUL.
std::string GetEntryPath(CatalogueCursor& cursor, const CatalogueEntryInfo& info) {
  return FolderOf(cursor, info.letter) +
         std::string(info.name, strnlen(info.name, sizeof info.name));
}

bool IsServerRow(const CatalogueCursor& cursor) { return cursor.row == kServerRow; }
