#include "importtool/attente.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "importtool/errors.h"

namespace importtool {
namespace {

// The work runs on another thread while the caller waits in the window;
// the window is shown only meanwhile, and the work's error reaches the caller.
TEST(AttenteRace, TheWorkRunsOnItsOwnThreadAndItsErrorReachesTheCaller) {
  TfrmAttenteModale fenetre(nullptr);
  std::thread::id fil;
  bool visible = false;
  int partage = 0;
  fenetre.Executer([&] {
    fil = std::this_thread::get_id();
    visible = fenetre.Visible;
    partage = 42;   // seen by the caller once Executer returns
  });
  EXPECT_NE(fil, std::this_thread::get_id());
  EXPECT_TRUE(visible);
  EXPECT_FALSE(fenetre.Visible);
  EXPECT_EQ(partage, 42);
  EXPECT_THROW(fenetre.Executer([] { throw EDatabaseError("échec"); }), EDatabaseError);
  EXPECT_FALSE(fenetre.Visible);
}

// The caller keeps handling its messages until the work ends (here the
// work waits for three rounds of them, bounded).
TEST(AttenteRace, TheCallerHandlesItsMessagesWhileTheWorkRuns) {
  TfrmAttenteModale fenetre(nullptr);
  std::atomic<int> tours{0};
  std::thread::id appelant = std::this_thread::get_id(), fil;
  fenetre.TraiterMessages = [&] {
    fil = std::this_thread::get_id();
    ++tours;
  };
  fenetre.Executer([&] {
    for (int i = 0; i < 500 && tours < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  EXPECT_GE(tours.load(), 3);
  EXPECT_EQ(fil, appelant);
}

struct Travail : TAttente {
  using TAttente::TAttente;
  void LancerExecution() override {
    TAttente::LancerExecution();
    auto& etat = *static_cast<std::pair<int, std::thread::id>*>(FParametres);
    etat.first += 1;
    etat.second = std::this_thread::get_id();
  }
};

TEST(AttenteRace, AttendreFinExecutionRunsTheWorkerOnceWithItsParameters) {
  std::pair<int, std::thread::id> etat{0, {}};
  AttendreFinExecution(nullptr, 0, [](void* p) { return std::make_unique<Travail>(p); }, &etat, "Attente", 0, 0);
  EXPECT_EQ(etat.first, 1);
  EXPECT_NE(etat.second, std::this_thread::get_id());
}

}  // namespace
}  // namespace importtool
