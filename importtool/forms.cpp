/*
 * Finds a form's controls by name and hands the modal run to one driver shared by all forms. The
 * connection dialog registers its controls when built, because the driver can reach them only
 * through that registration. Its run goes from parameter list to controls, through the driver, and
 * back to the list.
 */
#include "importtool/forms.h"

#include "platform/hook_slot.h"
#include "platform/text_literal.h"

namespace importtool {
using namespace platform::literals;

namespace {

// A function-local static is built on first use, so a driver can be installed even during static
// initialization.
platform::HookSlot<TPiloteModal>& Pilote() {
  static platform::HookSlot<TPiloteModal> slot;
  return slot;
}

}  // namespace

TForm::~TForm() = default;

TControle* TForm::Controle(std::string_view nom) const {
  for (TControle* controle : controles_)
    if (controle->Nom == nom) return controle;
  return nullptr;
}

int TForm::ShowModal() {
  // A local copy keeps the callable alive if the driver replaces itself while it runs.
  TPiloteModal pilote = Pilote().Get();
  return pilote ? pilote(*this) : mrCancel;
}

TPiloteModal SetPiloteModal(TPiloteModal pilote) { return Pilote().Set(std::move(pilote)); }

TfrmConnexionServeur::TfrmConnexionServeur(TModule* module) : TfrmBase(module) {
  Enregistrer(edtServeur, "edtServeur");
  Enregistrer(edtBD, "edtBD");
  Enregistrer(edtUtilisateur, "edtUtilisateur");
  Enregistrer(edtMotDePasse, "edtMotDePasse");
  Enregistrer(chkConnexionLocale, "chkConnexionLocale");
  edtServeur.Libelle = "Serveur";
  edtBD.Libelle = "Base de données"_w1252;
  edtUtilisateur.Libelle = "Utilisateur";
  edtMotDePasse.Libelle = "Mot de passe";
  chkConnexionLocale.Caption = "Connexion locale";
}

int TfrmConnexionServeur::ShowModal(TStringList& parametres) {
  edtServeur.Text = parametres.Value("serveur");
  edtBD.Text = parametres.Value("bd");
  edtUtilisateur.Text = parametres.Value("utilisateur");
  edtMotDePasse.Text = parametres.Value("mot_de_passe");
  // Setting the box runs its click handler when the state changes, as a click does.
  bool locale = parametres.Value("connexion_locale") == "1";
  if (locale != chkConnexionLocale.Checked) chkConnexionLocale.Cliquer(locale);
  // Qualified because this class's one-argument overload hides the base's run.
  int resultat = TForm::ShowModal();
  parametres.SetValue("serveur", edtServeur.Text);
  parametres.SetValue("bd", edtBD.Text);
  parametres.SetValue("utilisateur", edtUtilisateur.Text);
  parametres.SetValue("mot_de_passe", edtMotDePasse.Text);
  // Visibility is read after the run: a box hidden meanwhile leaves the parameter as it was.
  if (chkConnexionLocale.Visible) parametres.SetValue("connexion_locale", chkConnexionLocale.Checked ? "1" : "0");
  return resultat;
}

}  // namespace importtool
