#include "importtool/attente.h"

#include <chrono>
#include <exception>
#include <future>
#include <thread>

#include "platform/message_queue.h"

namespace importtool {

TAttente::~TAttente() = default;

TfrmAttenteModale::TfrmAttenteModale(void* owner) : Owner(owner) {
  TraiterMessages = [] {
    platform::Message message;
    while (platform::PeekMessage(message)) {
      platform::TranslateMessage(message);
      platform::DispatchMessage(message);
    }
  };
}

void TfrmAttenteModale::Executer(const std::function<void()>& travail) {
  std::packaged_task<void()> tache(travail);
  std::future<void> fin = tache.get_future();
  // Shown before the work starts: the work may look at the window.
  Visible = true;
  std::thread fil(std::move(tache));
  // The window's loop: the caller's messages go on while the work runs.
  while (fin.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) TraiterMessages();
  fil.join();
  Visible = false;
  fin.get();
}

void AttendreFinExecution(void* owner, int, const TClasseAttente& classe, void* parametres, const std::string& caption,
                          int, int) {
  std::unique_ptr<TAttente> travail = classe(parametres);
  TfrmAttenteModale fenetre(owner);
  fenetre.Caption = caption;
  fenetre.Executer([&] { travail->LancerExecution(); });
}

}  // namespace importtool
