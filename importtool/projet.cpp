/*
 * Reads the project's XML into modules and treatments, and writes documents back through a
 * replacement file. TProjet's constructor loads the project document first, then the optional
 * parameters, and copies the attributes into its own strings, so later edits to the XML do not
 * reach the modules. Attribute texts change encoding at the two helpers, UTF-8 in the tree and
 * Windows-1252 outside.
 */
#include "importtool/projet.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "importtool/errors.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace importtool {

std::string LireAttribut(const pugi::xml_node& element, const char* nom) {
  return platform::Utf8ToW1252(element.attribute(nom).value());
}

// Overwrites an attribute already there, so repeated writes never create a duplicate.
void EcrireAttribut(pugi::xml_node element, const char* nom, std::string_view valeur) {
  pugi::xml_attribute attribut = element.attribute(nom);
  if (!attribut) attribut = element.append_attribute(nom);
  attribut.set_value(platform::W1252ToUtf8(valeur).c_str());
}

void TDocumentXML::Charger(std::string chemin) {
  pugi::xml_parse_result result = document_.load_file(platform::ToNativePath(chemin).c_str());
  if (!result) {
    document_.reset();
    throw EProjet("Le document " + chemin + " est illisible : " + result.description() +
                  " (position " + std::to_string(result.offset) + ")");
  }
  // Moved last because the error message above still needs the path.
  chemin_ = std::move(chemin);
}

void TDocumentXML::Enregistrer() const {
  std::ostringstream texte;
  document_.save(texte, "  ", pugi::format_default, pugi::encoding_utf8);
  const std::string contenu = texte.str();
  const std::string cible = platform::ToNativePath(chemin_);
  const std::string nouveau = cible + ".nouveau";
  ::unlink(nouveau.c_str());
  // O_EXCL insists on a fresh file, as the 0600 mode applies only when open creates it.
  int fd = ::open(nouveau.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  // A write may take only part: if 4096 of 10000 bytes go out, the next pass starts at 4096 with
  // 5904 left. An interrupted call is retried, and a zero count ends the loop as a failure.
  for (size_t fait = 0; ok && fait < contenu.size();) {
    ssize_t n = ::write(fd, contenu.data() + fait, contenu.size() - fait);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    fait += ok ? static_cast<size_t>(n) : 0;
  }
  // The data must reach the disk before the rename, so the old file is replaced only by a complete
  // one.
  ok = fd >= 0 && ::fsync(fd) == 0 && ok;
  if (fd >= 0) ::close(fd);
  if (!ok || ::rename(nouveau.c_str(), cible.c_str()) != 0) {
    std::string raison = std::strerror(errno);
    ::unlink(nouveau.c_str());
    throw EProjet("Impossible d'enregistrer " + chemin_ + " : " + raison);
  }
}

TTraitement::~TTraitement() = default;

TProjet::TProjet(std::string fichierProjet, std::string fichierParametres) {
  FichierProjet.Charger(std::move(fichierProjet));
  if (!fichierParametres.empty()) FichierParametres.Charger(std::move(fichierParametres));
  pugi::xml_node racine = FichierProjet.DocumentElement();
  RepertoireProjet = LireAttribut(racine, "repertoire");
  // Without a "modules" element pugixml gives a null node, and the loop runs zero times.
  for (pugi::xml_node import : racine.child("modules").children("import")) {
    auto module = std::make_unique<TModule>(this);
    module->NomModule = LireAttribut(import, "nom");
    module->FDescription = LireAttribut(import, "description");
    module->RepertoireRessources = LireAttribut(import, "ressources");
    module->ClasseFrame = LireAttribut(import, "frame");
    module->ClasseDataModule = LireAttribut(import, "data_module");
    for (pugi::xml_node t : import.children("traitement"))
      module->Traitements.push_back(std::make_unique<TTraitementBD>(
          LireAttribut(t, "fichier"), LireAttribut(t, "requete"), LireAttribut(t, "procedure")));
    Modules.push_back(std::move(module));
  }
  // Both pointers borrow the first module, which Modules owns; they stay null when the project has
  // none.
  if (!Modules.empty()) Varnel = ModuleEnCours = Modules.front().get();
}

}  // namespace importtool
