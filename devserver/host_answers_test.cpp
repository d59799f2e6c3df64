/*
 * Drives the request handlers in-process through Answers, with an in-memory store and a log
 * captured in a vector. Ask sends raw payloads as a caller whose shared pointer holds its
 * workstation name, and Host gives the command side, so a test can set state from one side and
 * observe it from the other. The cases cover each request's normal result, its refusals and its
 * limits. The last test leaves the fixture and runs commands and requests on two threads.
 */
#include "devserver/host_answers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "devserver/answers.h"
#include "devserver/store.h"

namespace devserver {
namespace {

// Callers pass a string_view with an explicit length, because the payloads hold NULs that would
// otherwise end the literal early.
Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

class HostAnswersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    store_ = Store::Open(":memory:", error);
    ASSERT_TRUE(store_) << error;
    answers_ = std::make_unique<Answers>(*store_, [this](const std::string& line) { log_.push_back(line); });
    // The cast requires every caller passed to Ask to point to a std::string.
    answers_->Host().SetNamer([](const HostAnswers::Caller& caller) {
      return caller ? *static_cast<const std::string*>(caller.get()) : std::string();
    });
  }
  // A null caller stands for Poste1, so no request made here is anonymous.
  Reply Ask(uint32_t code, const Bytes& input, const std::shared_ptr<const void>& caller = nullptr) {
    return answers_->Answer(caller ? caller : poste1_, code, input.data(), input.size());
  }
  HostAnswers& Host() { return answers_->Host(); }

  // Declared before answers_ so that it is destroyed after it: the answers keep a reference to the
  // store.
  std::unique_ptr<Store> store_;
  std::unique_ptr<Answers> answers_;
  std::vector<std::string> log_;
  const std::shared_ptr<const void> poste1_ = std::make_shared<std::string>("Poste1");
  const std::shared_ptr<const void> poste2_ = std::make_shared<std::string>("POSTE2");
};

TEST_F(HostAnswersTest, IdleOrdersGoToTheirWorkstationOnce) {
  const Bytes idle = {0, 0, 0, 0, 'W'};
  EXPECT_EQ(Ask(0xD0000, idle).result, 0);
  Host().SetIdleOrders("POSTE1", 0x20080);
  // This poll must neither receive nor use up the orders of POSTE1.
  EXPECT_EQ(Ask(0xD0000, idle, poste2_).result, 0);  // another workstation
  EXPECT_EQ(Ask(0x800D0000u, idle).result, 0x20080);  // names compared without case; bit 31 not read
  EXPECT_EQ(Ask(0xD0000, idle).result, 0);            // once
  Host().SetIdleOrders("*", 0x100);
  EXPECT_EQ(Ask(0xD0000, idle, poste2_).result, 0x100);
  // Orders are signed and come back unchanged, even negative.
  Host().SetIdleOrders("poste2", -5);
  EXPECT_EQ(Ask(0xD0000, idle, poste2_).result, -5);
  // Lengths 0, 4 and 6 surround the only accepted one, 5.
  for (const Bytes& wrong : {Bytes{}, Bytes{0, 0, 0, 0}, Bytes{0, 0, 0, 0, 'W', 0}})
    EXPECT_EQ(Ask(0xD0000, wrong).result, kMalformedRequest) << wrong.size();
}

TEST_F(HostAnswersTest, ParametersKeptInTheStore) {
  // 9 bytes: four, a NUL, three, a NUL. The write below adds eight and a NUL, making 18.
  const Bytes get = Text(std::string_view("Site\0Cle\0", 9));
  Reply r = Ask(0x20025, get);
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(r.data.empty());
  EXPECT_EQ(Ask(0x20026, Text(std::string_view("Site\0Cle\0abcdefgh\0", 18))).result, 0);
  r = Ask(0x20025, get);
  EXPECT_EQ(r.result, 8);
  EXPECT_EQ(r.data, Text("abcdefgh"));
  EXPECT_EQ(Ask(0x20025, Text(std::string_view("Site\0\0", 6))).result, 0);  // another key
  EXPECT_EQ(Ask(0x20026, Text(std::string_view("Site\0\0\0", 7))).result, 0);  // null key and value
  // The record now exists but holds only the mark, so the result is the same 0 as before the
  // write.
  EXPECT_EQ(Ask(0x20025, Text(std::string_view("Site\0\0", 6))).result, 0);
  // A new answer object on the same store still finds it.
  Answers again(*store_, nullptr);
  EXPECT_EQ(again.Answer(poste1_, 0x20025, get.data(), get.size()).data, Text("abcdefgh"));
}

// A new parameter beyond kMaxParameters is refused and written nowhere;
// those already there can still change, and other site records do not count.
TEST_F(HostAnswersTest, ParametersBoundedInNumber) {
  // Lacks the parameter prefix; if it were counted, the last of the 1024 writes below would fail.
  ASSERT_TRUE(store_->PutSiteRecord("mbrAds", {1}));
  // Builds both payloads: an empty value leaves name and key, which is a read, while (7,
  // "changed") gives "S7", "K" and "changed", each ended by a NUL.
  const auto texts = [](uint32_t i, std::string_view value) {
    std::string input("S");
    input += std::to_string(i);
    input += std::string_view("\0K\0", 3);
    if (!value.empty()) (input += value) += '\0';
    return Text(input);
  };
  const auto set = [&](uint32_t i, std::string_view value) { return Ask(0x20026, texts(i, value)).result; };
  for (uint32_t i = 0; i < HostAnswers::kMaxParameters; ++i) ASSERT_EQ(set(i, "v"), 0) << i;
  // Indices 0 to 1023 filled the store, so index 1024 is the first one over.
  EXPECT_EQ(set(HostAnswers::kMaxParameters, "v"), kStoreFailure);
  EXPECT_EQ(Ask(0x20025, texts(HostAnswers::kMaxParameters, "")).result, 0) << "not written";
  // The name exists already, so the full count does not block it.
  EXPECT_EQ(set(7, "changed"), 0);
  EXPECT_EQ(Ask(0x20025, texts(7, "")).data, Text("changed"));
  EXPECT_EQ(store_->CountSiteRecords("param\x1F"), HostAnswers::kMaxParameters);
}

TEST_F(HostAnswersTest, MalformedTextsRefused) {
  // One byte over kMaxText, which is 255.
  const std::string longName(256, 'n');
  struct Case {
    uint32_t code;
    Bytes input;
  } cases[] = {
      {0x20025, {}},
      {0x20025, Text(std::string_view("Site\0Cle", 8))},          // no final NUL
      {0x20025, Text(std::string_view("Site\0Cle\0x", 10))},      // bytes after the texts
      {0x20025, Text(std::string_view("Site\0", 5))},             // one text
      {0x20025, Text(longName + std::string("\0k\0", 3))},        // name too long
      {0x20026, Text(std::string_view("Site\0Cle\0", 9))},        // no value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.size());
    const Reply r = Ask(c.code, c.input);
    EXPECT_EQ(r.result, kMalformedRequest);
    // A refusal carries data too, ending with a zero byte.
    EXPECT_EQ(r.data.back(), 0);
  }
  // Each refusal logs exactly one line.
  EXPECT_EQ(log_.size(), std::size(cases));
}

TEST_F(HostAnswersTest, WorkstationListOfCommandsAndCallers) {
  Host().AddWorkstation("ADMIN");
  Host().AddWorkstation("admin");                 // once, whatever the case
  Host().AddWorkstation("ComptoirNumero1234");    // cut to 15
  Ask(0xD0000, {0, 0, 0, 0, 'W'});                // POSTE1 is seen
  // Asking lists POSTE2 before the reply is built, so it comes fourth, after the two commands and
  // Poste1.
  const Reply r = Ask(0x20024, {}, poste2_);
  ASSERT_EQ(r.result, 64);
  ASSERT_EQ(r.data.size(), 64u);
  auto record = [&](size_t i) { return std::string(reinterpret_cast<const char*>(r.data.data() + 16 * i)); };
  EXPECT_EQ(record(0), "ADMIN");
  EXPECT_EQ(record(1), "ComptoirNumero1");
  // Case is ignored for comparison only; the record keeps the spelling the namer gave.
  EXPECT_EQ(record(2), "Poste1");
  EXPECT_EQ(record(3), "POSTE2");
  // Holds for the cut name as well, whose 15 characters fill the rest of its record.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(r.data[16 * i + 15], 0) << i;
}

TEST_F(HostAnswersTest, WorkstationListBounded) {
  // Ten names more than fit; the extra ones are dropped without an error.
  for (size_t i = 0; i < HostAnswers::kMaxWorkstations + 10; ++i) Host().AddWorkstation(std::to_string(i) + "P");
  // The caller, Poste1, finds the list full and is not added, so the reply is 256 records, 4096
  // bytes.
  EXPECT_EQ(Ask(0x20024, {}, nullptr).data.size(), (HostAnswers::kMaxWorkstations + 0) * 16);
}

TEST_F(HostAnswersTest, NoticesAndAnswersRecorded) {
  const NoticeRecord sent[] = {{0x20000000, 5, 42, 0x20001}, {0x21000000, 0, 1, 0x1E0C00}};
  Bytes notices(sizeof sent);
  std::memcpy(notices.data(), sent, sizeof sent);
  EXPECT_EQ(Ask(0x1E0C00, notices).result, 0);
  const auto recorded = Host().Notices();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].code, 0x20000000u);
  EXPECT_EQ(recorded[0].tag, 0x20001u);
  EXPECT_EQ(recorded[1].object, 0u);
  EXPECT_EQ(recorded[1].tag, 0x1E0C00u);
  // 20 is not a multiple of 16. The largest case below, 65536, is one, so only the upper limit
  // refuses it.
  EXPECT_EQ(Ask(0x1E0C00, Bytes(20)).result, kMalformedRequest);
  EXPECT_EQ(Ask(0x1E0C00, {}).result, kMalformedRequest);
  EXPECT_EQ(Ask(0x1E0C00, Bytes(0xFFF0 + 16)).result, kMalformedRequest);
  // None of the refused payloads left a record behind.
  EXPECT_EQ(Host().Notices().size(), 2u);
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "notices 2, tags 20001 1E0C00",
                      "refused request 1E0C00 (20 bytes): notices de 16 octets attendues",
                      "refused request 1E0C00 (0 bytes): notices de 16 octets attendues",
                      "refused request 1E0C00 (65536 bytes): notices de 16 octets attendues",
                  }));

  EXPECT_EQ(Ask(0x1C0002, {1, 2, 3}).result, 0);
  // An empty answer is valid and keeps its place in the list.
  EXPECT_EQ(Ask(0x1C0002, {}).result, 0);
  Bytes large(HostAnswers::kMaxAnswer + 1, 7);
  // Marks the last byte that should be kept. After pop_back, `large` is the expected 65536-byte
  // head, so a cut at another place would show.
  large[HostAnswers::kMaxAnswer - 1] = 9;
  EXPECT_EQ(Ask(0x1C0002, large).result, 0);
  large.pop_back();
  EXPECT_EQ(Host().HostRequestAnswers(), (std::vector<Bytes>{{1, 2, 3}, {}, large})) << "the head of a large one";
}

TEST_F(HostAnswersTest, RecordsKeepTheLatestOnly) {
  // 1005 of each kind are sent, so codes 0 to 4 fall out and 5 becomes the oldest.
  for (uint32_t i = 0; i < HostAnswers::kMaxRecorded + 5; ++i) {
    const NoticeRecord one{i, 0, 0, 0};
    Bytes bytes(sizeof one);
    std::memcpy(bytes.data(), &one, sizeof one);
    Ask(0x1E0C00, bytes);
    Ask(0x1C0002, bytes);
  }
  const auto notices = Host().Notices();
  ASSERT_EQ(notices.size(), HostAnswers::kMaxRecorded);
  EXPECT_EQ(notices.front().code, 5u);
  EXPECT_EQ(Host().HostRequestAnswers().size(), HostAnswers::kMaxRecorded);
}

TEST(SplitTexts, ExactlyTheTextsAsked) {
  const Bytes two = Text(std::string_view("ab\0c\0", 5));
  // Both limits are met exactly. The calls below fail in turn on a text too long, bytes left over,
  // a missing third text and a null input.
  EXPECT_EQ(SplitTexts(two.data(), two.size(), {2, 1}), (std::vector<std::string>{"ab", "c"}));
  EXPECT_TRUE(SplitTexts(two.data(), two.size(), {1, 1}).empty());
  EXPECT_TRUE(SplitTexts(two.data(), two.size(), {2}).empty());
  EXPECT_TRUE(SplitTexts(two.data(), two.size(), {2, 1, 1}).empty());
  EXPECT_TRUE(SplitTexts(nullptr, 0, {1}).empty());
}

}  // namespace
}  // namespace devserver

namespace devserver {
namespace {

// Commands arrive on the server's input thread while requests are answered
// on the pool's: every order set is answered exactly once.
TEST(HostAnswersRace, CommandsWhileAnswering) {
  // The command thread sets one order at a time and waits until the main thread has received it;
  // `given` is the handshake between them.
  std::string error;
  auto store = Store::Open(":memory:", error);
  ASSERT_TRUE(store) << error;
  Answers answers(*store, nullptr);
  // Ignores the caller, so every poll looks for the orders of "P" and the int behind the pointer
  // is never read.
  answers.Host().SetNamer([](const HostAnswers::Caller&) { return std::string("P"); });
  constexpr int kOrders = 200;
  std::atomic<int> given{0};
  // Both loops give up after 20 seconds, so a lost order fails the count below rather than hanging
  // the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::thread commands([&] {
    // Before setting order i, the thread waits for i receipts. Without this, a new order would
    // replace one still pending under the same name and the total would fall short.
    for (int i = 0; i < kOrders; ++i) {
      while (given.load() < i && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      answers.Host().SetIdleOrders("P", 0x100);
      // Ten names repeat, so the list is both extended and searched while the other thread reads
      // it.
      answers.Host().AddWorkstation(std::to_string(i % 10) + "W");
      (void)answers.Host().Notices();
    }
  });
  const Bytes idle = {0, 0, 0, 0, 'W'};
  const auto caller = std::make_shared<int>(1);
  while (given.load() < kOrders && std::chrono::steady_clock::now() < deadline) {
    // Counting the receipt is what lets the command thread go on.
    if (answers.Answer(caller, kIdleRequest, idle.data(), idle.size()).result == 0x100) ++given;
    answers.Answer(caller, kWorkstations, nullptr, 0);
  }
  // Must come before `answers` goes out of scope, as the thread uses it.
  commands.join();
  EXPECT_EQ(given.load(), kOrders);
  // Nothing may remain: an order given twice would show here or in the count.
  EXPECT_EQ(answers.Answer(caller, kIdleRequest, idle.data(), idle.size()).result, 0);
}

}  // namespace
}  // namespace devserver
