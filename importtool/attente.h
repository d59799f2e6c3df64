#pragma once
// The tool's waits. TfrmAttenteModale is the headless modal wait window:
// `Executer` runs a function on its own thread while the calling thread
// stays in the window, running `TraiterMessages` (by default: dispatching
// its thread's messages) every 20 ms, and returns when the function ends;
// the function's error is raised again in the caller.
// TAttente is the tool's worker: `LancerExecution` runs on that thread with
// the parameter object it is given (the caller keeps and frees it).
// `AttendreFinExecution` creates the worker, runs it behind a wait window
// with the given caption and returns when it has ended.
#include <functional>
#include <memory>
#include <string>

#include "base/export.h"
#include "importtool/forms.h"

namespace importtool {

class TRM_EXPORT TfrmAttenteModale : public TForm {
 public:
  explicit TfrmAttenteModale(void* owner);
  void Executer(const std::function<void()>& travail);
  void* Owner;
  std::function<void()> TraiterMessages;
  bool Visible = false;   // while the function runs
};

class TRM_EXPORT TAttente {
 public:
  explicit TAttente(void* parametres) : FParametres(parametres) {}
  virtual ~TAttente();
  virtual void LancerExecution() {}

 protected:
  void* FParametres;
};

using TClasseAttente = std::function<std::unique_ptr<TAttente>(void* parametres)>;

TRM_EXPORT void AttendreFinExecution(void* owner, int affichage, const TClasseAttente& classe, void* parametres,
                                     const std::string& caption, int option1, int option2);

}  // namespace importtool
