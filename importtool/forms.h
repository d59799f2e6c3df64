#pragma once
// Headless forms and controls of the tool's framework: controls hold their
// text and state; `ShowModal` hands the form to the modal driver installed
// by the host or a test, which sets controls, clicks check boxes and
// presses a button (returns the modal result). Without a driver a form
// answers Cancel. A check box's click handler runs when its state is set
// through `Cliquer`.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/export.h"
#include "importtool/string_list.h"

namespace importtool {

class TModule;

enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2 };

struct TRM_EXPORT TControle {
  std::string Nom;
  bool Visible = true, Enabled = true;
};
struct TRM_EXPORT TLabel : TControle {
  std::string Caption;
};
// An edit with the caption of its label.
struct TRM_EXPORT TEdit : TControle {
  std::string Text, Libelle;
};
struct TRM_EXPORT TFileEdit : TEdit {
  std::string Filter;
};
struct TRM_EXPORT TFolderEdit : TEdit {
  bool ButtonVisible = false;
};
struct TRM_EXPORT TMemo : TControle {
  std::string Text;
};
struct TRM_EXPORT TCheckBox : TControle {
  std::string Caption;
  bool Checked = false;
  std::function<void()> OnClick;
  // Sets the state as a user's click does, and runs the click handler.
  void Cliquer(bool checked) {
    Checked = checked;
    if (OnClick) OnClick();
  }
};

class TRM_EXPORT TForm {
 public:
  virtual ~TForm();
  std::string Caption;
  // The control named `nom` (controls register in their form's constructor), or null.
  TControle* Controle(std::string_view nom) const;
  // Runs the modal driver on the form.
  int ShowModal();

 protected:
  void Enregistrer(TControle& controle, std::string nom) {
    controle.Nom = std::move(nom);
    controles_.push_back(&controle);
  }

 private:
  std::vector<TControle*> controles_;
};

using TPiloteModal = std::function<int(TForm&)>;
// Installs the modal driver (empty: every form answers Cancel); returns the previous one.
TRM_EXPORT TPiloteModal SetPiloteModal(TPiloteModal pilote);

class TRM_EXPORT TfrmBase : public TForm {
 public:
  explicit TfrmBase(TModule* module) : FModule(module) {}
  TModule* FModule;
};

// The connection dialog: serveur, bd, utilisateur and mot_de_passe to the
// four edits, connexion_locale ("1" ticks; a change runs the box's click
// handler) to the check box, then the modal
// run, then the edits back into the list whatever the result, and the box
// back as "1" or "0" when it is visible.
class TRM_EXPORT TfrmConnexionServeur : public TfrmBase {
 public:
  explicit TfrmConnexionServeur(TModule* module);
  virtual int ShowModal(TStringList& parametres);

  TEdit edtServeur, edtBD, edtUtilisateur, edtMotDePasse;
  TCheckBox chkConnexionLocale;
};

}  // namespace importtool
