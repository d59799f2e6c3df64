/*
 * Runs a restore inside a modal window: with autostart, a posted message leads to start, which
 * checks the name, settles the drive and output path, asks about an existing database, splits the
 * dump and then runs the server's programs. gzIn, DB, user, password and sPgBinPath must be set
 * before that. Console output passes through one method that rebuilds lines, logs them on request
 * and raises the shared error flag, which decides the result together with psql's exit status. The
 * drive list feeds both the space check and the grid, and is read again while the work goes on.
 */
#include "connectors/postgres_restore.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "connectors/postgres.h"
#include "connectors/postgres_dump.h"
#include "importtool/errors.h"
#include "platform/clock.h"
#include "platform/drives.h"
#include "platform/message_queue.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/text_literal.h"
#include "platform/window.h"

namespace dabrel {
using namespace importtool;
using namespace platform::literals;

namespace {

constexpr int64_t kFacteurEspace = 20;
constexpr int kHauteurLigne = 24;
constexpr uint64_t kRafraichissementMs = 10'000;
const char* const kRoles[] = {"postgres", "bcb", "alliance"};

// "1234567.89" with one decimal, a blank between thousands and a decimal comma.
std::string Nombre1(double v) {
  char tampon[64];
  std::snprintf(tampon, sizeof tampon, "%.1f", v);
  std::string brut = tampon;
  size_t point = brut.find('.');
  std::string entier = brut.substr(0, point), out;
  for (size_t i = 0; i < entier.size(); ++i) {
    // Groups of three are counted from the right: "1234567" gets a blank at i = 1 and i = 4. The
    // test on '-' keeps "-123" from becoming "- 123".
    if (i > 0 && (entier.size() - i) % 3 == 0 && entier[i - 1] != '-') out += ' ';
    out += entier[i];
  }
  return out + "," + brut.substr(point + 1);
}

// Rounded to the nearest whole, so 104 free of 1000 is 10 and 106 is 11. An unread drive, with -1
// in both values, counts as 0.
int Pourcent(int64_t libre, int64_t taille) {
  if (taille <= 0 || libre < 0) return 0;
  return static_cast<int>(std::lround(static_cast<double>(libre) * 100.0 / static_cast<double>(taille)));
}

uint64_t Tick() { return platform::Clock().Tick64().value_or(platform::Clock().Tick32()); }

// "hh:nn:ss:zzz" of a count of milliseconds within a day.
std::string Heure(uint64_t ms) {
  char tampon[32];
  std::snprintf(tampon, sizeof tampon, "%02u:%02u:%02u:%03u", static_cast<unsigned>(ms / 3'600'000 % 24),
                static_cast<unsigned>(ms / 60'000 % 60), static_cast<unsigned>(ms / 1000 % 60),
                static_cast<unsigned>(ms % 1000));
  return tampon;
}

uint64_t MaintenantLocalMs() {
  platform::TimeZone zone;
  platform::TimeZoneState etat = platform::Clock().ReadTimeZone(zone);
  // The biases are minutes to subtract from UTC: a bias of -60 with a daylight bias of -60 adds
  // two hours.
  int64_t biais = zone.bias + (etat == platform::kTimeZoneDaylight ? zone.daylightBias : zone.standardBias);
  int64_t ms = static_cast<int64_t>(platform::Clock().NowUtc() / 10'000) - biais * 60'000;
  return static_cast<uint64_t>(ms < 0 ? 0 : ms);
}

std::string AvecBarre(std::string p) {
  if (p.empty() || p.back() != '/') p += '/';
  return p;
}

}  // namespace

bool NomBaseValide(const std::string& nom) {
  // A NUL is refused as well because it would end a C string made from the name, leaving a shorter
  // name than the one checked. Blanks and quotes pass, since the name travels as one argument or
  // as a query parameter.
  return !nom.empty() && nom[0] != '-' && nom.find_first_of("/\\") == std::string::npos &&
         nom.find("..") == std::string::npos && nom.find('\0') == std::string::npos;
}

std::string TexteOctets(int64_t octets) {
  constexpr double k = 1024.0;
  const double v = static_cast<double>(octets);
  if (octets < 1024) return std::to_string(octets) + " bytes";
  // The unit is chosen before rounding, so 1048575 bytes come out as "1 024,0 KB" and not as "1,0
  // MB".
  if (v < k * k) return Nombre1(v / k) + " KB";
  if (v < k * k * k) return Nombre1(v / (k * k)) + " MB";
  if (v >= k * k * k * k) return Nombre1(v / (k * k * k * k)) + " TB";
  return Nombre1(v / (k * k * k)) + " GB";
}

void DessinerEspaceLibre(platform::DeviceContext& dc, const platform::Rect& cellule, int64_t libre, int64_t taille) {
  const int pourcent = Pourcent(libre, taille);
  const double fraction = taille > 0 && libre > 0 ? static_cast<double>(libre) / static_cast<double>(taille) : 0;
  // The colour follows the rounded percentage, the bar the exact fraction: 155 free of 1000 is
  // 15.5 %, rounds to 16 and so is orange.
  platform::ColorRef couleur = pourcent < 16   ? platform::Rgb(255, 0, 0)
                               : pourcent < 50 ? platform::Rgb(255, 128, 0)
                                               : platform::Rgb(0, 128, 0);
  platform::Rect barre = cellule;
  barre.right = cellule.left + static_cast<int32_t>(std::lround((cellule.right - cellule.left) * std::min(1.0, fraction)));
  dc.FillRect(cellule, platform::Rgb(255, 255, 255));
  if (barre.right > barre.left) dc.FillRect(barre, couleur);
  platform::Rect texte = cellule;
  bool transparent = dc.SetTransparent(true);
  dc.DrawText(std::to_string(pourcent) + " %", texte,
              platform::kDtCenter | platform::kDtSingleLine);
  dc.SetTransparent(transparent);
}

// Drives.
void tDrives::Lister() {
  for (const std::string& racine : platform::FixedDrives()) {
    disques_.push_back({racine});
    Lire(disques_.size() - 1);
    // Lire leaves fOldFree at -1 when the first reading rounds to 0 %; this makes that reading the
    // base for later comparisons too.
    disques_.back().fOldFree = disques_.back().fFree;
    auto& lignes = grille_.Cells;
    bool derniereVide = !lignes.empty();
    if (derniereVide)
      for (const auto& c : lignes.back()) derniereVide = derniereVide && c.empty();
    if (!derniereVide) lignes.emplace_back(4);
    Ecrire(disques_.size() - 1);
  }
}

bool tDrives::Lire(size_t index) {
  tDrive& d = disques_[index];
  auto espace = platform::GetDriveSpace(d.fLetter);
  d.fSize = espace ? espace->size : -1;
  d.fFree = espace ? espace->free : -1;
  // fOldFree moves only when the percentage does, so small changes add up until they show. fFree
  // is already current here even when the result is false, so the space check sees the exact value
  // while the grid keeps its text.
  if (Pourcent(d.fFree, d.fSize) == Pourcent(d.fOldFree, d.fSize)) return false;
  d.fOldFree = d.fFree;
  return true;
}

void tDrives::Ecrire(size_t index) {
  const tDrive& d = disques_[index];
  // The drives own the last rows of the grid: with 3 rows and 2 drives, index 0 is row 1. Dessiner
  // counts the same way.
  auto& ligne = grille_.Cells.at(grille_.Cells.size() - disques_.size() + index);
  ligne = {d.fLetter, TexteOctets(d.fSize), TexteOctets(d.fFree), ""};
}

bool tDrives::Relire() {
  bool change = false;
  for (size_t i = 0; i < disques_.size(); ++i)
    if (Lire(i)) {
      Ecrire(i);
      change = true;
    }
  return change;
}

bool tDrives::RelireDisque(const std::string& racine) {
  for (size_t i = 0; i < disques_.size(); ++i)
    if (disques_[i].fLetter == racine && Lire(i)) {
      Ecrire(i);
      return true;
    }
  return false;
}

const tDrive* tDrives::Trouver(const std::string& racine) const {
  for (const auto& d : disques_)
    if (d.fLetter == racine) return &d;
  return nullptr;
}

void tDrives::Dessiner(platform::DeviceContext& dc) const {
  const auto& largeurs = grille_.ColWidths;
  int32_t x = 0;
  for (size_t c = 0; c < 3 && c < largeurs.size(); ++c) x += largeurs[c];
  const int32_t premiere = static_cast<int32_t>(grille_.Cells.size() - disques_.size());
  for (size_t i = 0; i < disques_.size(); ++i) {
    int32_t y = (premiere + static_cast<int32_t>(i)) * kHauteurLigne;
    platform::Rect cellule{x, y, x + (largeurs.size() > 3 ? largeurs[3] : 0), y + kHauteurLigne};
    DessinerEspaceLibre(dc, cellule, disques_[i].fFree, disques_[i].fSize);
  }
}

TfDriveChoice::TfDriveChoice() {
  Caption = "Espace disque insuffisant";
  Enregistrer(lblPasAssez, "lblPasAssez");
  Enregistrer(lblChoisissez, "lblChoisissez");
  Enregistrer(lblUtiliser, "lblUtiliser");
  Enregistrer(cbDrives, "cbDrives");
  // EspaceEtSortie replaces %s with the drive's root; it builds a new form for each question, so
  // the placeholder is there each time.
  lblPasAssez.Caption = "Pas assez de place sur %s pour la décompression"_w1252;
  lblChoisissez.Caption = "Choisissez un autre disque ou abandonnez l'opération"_w1252;
  lblUtiliser.Caption = "Utiliser ";
}

// The restore dialog.
TfDumpAllCut::TfDumpAllCut() {
  Caption = "Restauration du dump";
  Enregistrer(sgDrives, "sgDrives");
  Enregistrer(pb1, "pb1");
  Enregistrer(sLabel1, "sLabel1");
  Enregistrer(Memo1, "Memo1");
  sgDrives.ColWidths = {29, 97, 100, 216};
  sgDrives.Cells.emplace_back(4);
  ZConnection1.HostName = "127.0.0.1";
  ZConnection1.Port = PortPostgreSQL();
  pDrives.Lister();
}

TfDumpAllCut::~TfDumpAllCut() {
  // ShowModal clears the handle after destroying the window, so this acts when an exception left
  // it early.
  if (fenetre_) platform::DestroyWindow(fenetre_);
}

void TfDumpAllCut::Log(const std::string& ligne) {
  if (!Memo1.Text.empty()) Memo1.Text += "\r\n";
  Memo1.Text += ligne;
}

int TfDumpAllCut::ShowModal() {
  const std::string dump = platform::ToNativePath(gzIn);
  std::error_code ec;
  const std::string absolu = std::filesystem::absolute(dump, ec).lexically_normal().string();
  std::vector<std::string> racines;
  for (const auto& d : pDrives.Disques()) racines.push_back(d.fLetter);
  std::string dossier = std::filesystem::path(absolu).parent_path().string();
  // The drive is the root that holds the dump's folder, and fPath is what follows: with root "/"
  // and folder "/home/d", fPath is "home/d/". This is set whatever autostart says, as
  // EspaceEtSortie depends on it.
  pInputFile.fDriveOut = platform::DriveHolding(racines, dossier);
  if (pInputFile.fDriveOut.empty()) pInputFile.fDriveOut = "/";
  pInputFile.fPath = AvecBarre(dossier).substr(std::min(pInputFile.fDriveOut.size(), AvecBarre(dossier).size()));
  if (!autostart) return TForm::ShowModal();

  ferme_ = false;
  platform::WindowParams params;
  params.text = Caption;
  params.visible = true;
  params.procedure = [this](platform::WindowHandle, uint32_t message, uintptr_t, intptr_t) -> intptr_t {
    if (message != kWmDemarrer) return 0;
    TraiterMessages();
    try {
      start();
    } catch (const std::exception& e) {
      Log(e.what());
      platform::ShowMessageBox(Caption, e.what(), platform::kMbOk | platform::kMbIconStop);
      Fermer();
    }
    return 0;
  };
  fenetre_ = platform::CreateWindowObject(std::move(params));
  platform::PostMessage(fenetre_, kWmDemarrer, 0, 0);
  platform::Message m;
  // start runs inside DispatchMessage, and its ways out call Fermer, which stops the loop; an
  // empty queue stops it as well.
  while (!ferme_ && platform::PeekMessage(m, true)) {
    platform::TranslateMessage(m);
    platform::DispatchMessage(m);
  }
  platform::DestroyWindow(fenetre_);
  fenetre_ = 0;
  return Restauree ? mrOk : mrCancel;
}

int TfDumpAllCut::EspaceEtSortie() {
  int reponse = 1;
  for (;;) {
    struct stat st {};
    iFileSize = ::stat(platform::ToNativePath(gzIn).c_str(), &st) == 0 ? st.st_size : -1;
    const tDrive* disque = pDrives.Trouver(pInputFile.fDriveOut);
    // Strictly more: a dump of 1000 bytes needs 20001 free. A drive absent from the list also
    // leads to the question.
    if (disque && disque->fFree > kFacteurEspace * iFileSize) break;
    TfDriveChoice choix;
    const tDrive* suffisant = nullptr;
    for (const auto& d : pDrives.Disques()) {
      choix.cbDrives.Items.push_back(d.fLetter);
      // A later drive with room replaces an earlier one, so the last is proposed; with none, the
      // first item is.
      if (d.fFree > kFacteurEspace * iFileSize) suffisant = &d;
    }
    if (!choix.cbDrives.Items.empty())
      choix.cbDrives.Text = suffisant ? suffisant->fLetter : choix.cbDrives.Items.front();
    std::string& texte = choix.lblPasAssez.Caption;
    texte.replace(texte.find("%s"), 2, pInputFile.fDriveOut);
    reponse = choix.ShowModal();
    // OK tests again with the chosen drive; any other answer (Abandon, the form closed) stops.
    if (reponse != mrOk) return 3;
    if (!choix.cbDrives.Text.empty()) pInputFile.fDriveOut = AvecBarre(choix.cbDrives.Text);
  }
  const std::string dossier = pInputFile.fDriveOut + pInputFile.fPath;
  std::error_code ec;
  std::filesystem::create_directories(dossier, ec);
  // DB becomes part of a file name here, so NomBaseValide must have accepted it before.
  sqlOut = platform::FromNativePath(AvecBarre(dossier) + DB + ".dump.sql");
  return reponse;
}

bool TfDumpAllCut::BaseExiste() {
  ZConnection1.User = user;
  ZConnection1.Password = password;
  ZConnection1.Database = "postgres";
  ZConnection1.Connect();
  Log("Connection au serveur [" + ZConnection1.HostName + "] réussie."_w1252);
  TPgRequete ZQuery1;
  ZQuery1.Connection = &ZConnection1;
  ZQuery1.SetSQL("SELECT 1 FROM pg_database WHERE datname = $1");
  ZQuery1.Params = {DB};
  Log("Nous vérifions si une DB ["_w1252 + DB + "] est déjà présente sur le serveur ....."_w1252);
  bool existe = false;
  // A query error counts as "absent"; createdb then reports the clash if the database exists after
  // all.
  try {
    ZQuery1.Open();
    existe = ZQuery1.RecordCount() == 1;
  } catch (const EDatabaseError&) {
  }
  ZQuery1.Close();
  ZConnection1.Disconnect();
  Log(existe ? "   Une DB [" + DB + "] existe déjà sur le serveur."_w1252
             : "   Pas de DB [" + DB + "] déjà présente sur le serveur."_w1252);
  return existe;
}

CommandeConsole TfDumpAllCut::Commande(const std::string& programme, std::vector<std::string> arguments) const {
  CommandeConsole c;
  c.argv.push_back(platform::ToNativePath(sPgBinPath) + programme);
  c.argv.insert(c.argv.end(), arguments.begin(), arguments.end());
  c.env = {"PGHOST=127.0.0.1", "PGPORT=" + std::to_string(ZConnection1.Port), "PGPASSWORD=" + password};
  return c;
}

int TfDumpAllCut::Executer(const CommandeConsole& commande, bool journal) {
  // The command as the log shows it: its arguments, never the environment that holds the password.
  std::string texte;
  for (const auto& a : commande.argv) texte += (texte.empty() ? "" : " ") + a;
  Log(texte);
  std::string partielle;
  auto ligne = [&](const std::string& l) {
    if (l.find("ERROR:") != std::string::npos) erreursSQL_ = true;
    if (journal) Log(l);
  };
  int statut = CaptureConsoleOutput(commande, [&](std::string_view sortie) {
    partielle.append(sortie);
    // Output arrives in pieces cut anywhere: "CREATE TA" waits in partielle until "BLE\n"
    // completes the line. Testing whole lines keeps "ERROR:" from being missed when it is split
    // between two pieces.
    for (size_t fin; (fin = partielle.find('\n')) != std::string::npos;) {
      std::string l = partielle.substr(0, fin);
      if (!l.empty() && l.back() == '\r') l.pop_back();
      ligne(l);
      partielle.erase(0, fin + 1);
    }
    // Reached only when output arrives, so a silent program does not refresh the drives here. The
    // time of the last refresh is kept from one command to the next, so short commands do not each
    // cause one.
    if (Tick() - dernierRafraichissement_ >= kRafraichissementMs) {
      dernierRafraichissement_ = Tick();
      pDrives.Relire();
      TraiterMessages();
    }
  });
  if (!partielle.empty()) ligne(partielle);
  return statut;
}

// The status is not looked at. If an existing database could not be dropped, createdb fails on the
// same name and Restaurer reports that.
void TfDumpAllCut::SupprimerBase() { Executer(Commande("dropdb", {"-U", user, "-w", DB}), false); }

bool TfDumpAllCut::Restaurer() {
  // A role that exists already makes createuser fail; its status is ignored so that the run goes
  // on. -w keeps the programs from asking for a password.
  for (const char* role : kRoles) Executer(Commande("createuser", {"-U", user, "-w", "-s", role}), true);
  std::vector<std::string> createdb = {"-U", user, "-w"};
  if (!sEncoding.empty()) createdb.insert(createdb.end(), {"-E", sEncoding});
  // template0 accepts an encoding other than its own for the copy, which template1 would refuse.
  createdb.insert(createdb.end(), {"-T", "template0", DB});
  auto echec = [&](const std::string& message) {
    Log(message);
    platform::ShowMessageBox(Caption, message, platform::kMbOk | platform::kMbIconStop);
    return false;
  };
  if (int s = Executer(Commande("createdb", createdb), true); s != 0)
    return echec("La création de la DB ["_w1252 + DB + "] a échoué (code "_w1252 + std::to_string(s) + ").");
  // Cleared here so that an "ERROR:" line from createuser about an existing role does not spoil
  // the result; psql's lines are the ones that count.
  erreursSQL_ = false;
  // psql goes on after a failed statement of the file and still exits with 0, so its status alone
  // does not tell that the load was complete; the flag set by Executer does.
  if (int s = Executer(Commande("psql", {"-U", user, "-w", "-d", DB, "-f", platform::ToNativePath(sqlOut)}), true);
      s != 0) {
    SupprimerBase();
    return echec("La restauration de la DB ["_w1252 + DB + "] a échoué (code "_w1252 + std::to_string(s) + ").");
  }
  return true;
}

void TfDumpAllCut::start() {
  Restauree = false;
  // Comes first because the name goes into a path and into the arguments of dropdb and createdb
  // further down.
  if (!NomBaseValide(DB)) {
    const std::string message = "Nom de base de données refusé : ["_w1252 + DB + "]";
    Log(message);
    platform::ShowMessageBox(Caption, message, platform::kMbOk | platform::kMbIconStop);
    return Fermer();
  }
  if (EspaceEtSortie() != 1) return Fermer();
  Memo1.Text.clear();
  const uint64_t debut = Tick();
  Log("Début : "_w1252 + Heure(MaintenantLocalMs()));
  if (BaseExiste()) {
    const std::string question = "Une DB "_w1252 + DB + " est déjà présente sur le serveur."_w1252 + "\r" +
                                 "Voulez-vous la supprimer ?";
    if (platform::ShowMessageBox(Caption, question, platform::kMbOkCancel | platform::kMbIconExclamation) !=
        platform::kIdOk)
      return Fermer();
    SupprimerBase();
  }
  sLabel1.Caption = "Découpage de "_w1252 + gzIn;
  // The callback keeps the window responding during the split; the output drive is read again at
  // multiples of 5 so that the grid follows the growing file.
  ResultatDump dump = EcrireDumpSQL(platform::ToNativePath(gzIn), platform::ToNativePath(sqlOut), [&](int p) {
    if (p % 5 == 0) pDrives.RelireDisque(pInputFile.fDriveOut);
    pb1.Progress = p;
    TraiterMessages();
  });
  if (!dump.ok) {
    Log(dump.erreur);
    platform::ShowMessageBox(Caption, dump.erreur, platform::kMbOk | platform::kMbIconStop);
    return Fermer();
  }
  if (!dump.marqueTrouvee)
    Log(std::string("Attention : pas de \""_w1252) + kMarqueDump + "\" dans le dump, il est restauré en entier."_w1252);
  sLabel1.Caption = "Restauration DB ....";
  TraiterMessages();
  if (Restaurer()) {
    // With error lines the database is kept, but the result is false and ShowModal returns
    // mrCancel.
    Restauree = !erreursSQL_;
    Log("Fin : "_w1252 + Heure(MaintenantLocalMs()) + (erreursSQL_ ? " (la restauration a eu des erreurs)" : ""));
    Log("Durée : "_w1252 + Heure(Tick() - debut));
  }
  Fermer();
}

}  // namespace dabrel
