// A small host program: loads libTRMCall.so and uses what it exports so far
// (random identifiers, binary records, a worker thread, path and text helpers).
#include <atomic>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "base/binstream.h"
#include "base/guid_text.h"
#include "base/module_info.h"
#include "base/path_text.h"
#include "base/random.h"
#include "base/strprintf.h"
#include "base/text_tools.h"
#include "base/thread_base.h"
#include "base/tick.h"

namespace {

// Counts until asked to stop.
struct Counting : TThreadBody {
  // Spins without sleeping until `stop` is set; the count wraps to 0 after 4294967295.
  void Run() override {
    while (!stop) ++count;
  }
  void RequestStop(bool value) override { stop = value; }

  // Atomic because one thread writes while another reads; a plain bool here would be a data race
  // and the loop might never see it change.
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> count{0};
};

// A thread of its own that counts.
class Counter : public TThreadBase {
 public:
  // Delegates so that one Counting object reaches both the base and counting_. The base is built
  // before the members, so it could not be given counting_ itself.
  Counter() : Counter(std::make_shared<Counting>()) {}
  // Waits for the thread while this object is still whole; after an explicit Stop, as in main,
  // this is a second call.
  ~Counter() override { Stop(platform::kInfinite); }
  uint32_t Count() const { return counting_->count; }

 private:
  explicit Counter(std::shared_ptr<Counting> counting)
      : TThreadBase(counting), counting_(std::move(counting)) {}
  const std::shared_ptr<Counting> counting_;
};

}  // namespace

int main() {
  // The address of a library function picks out the module that contains it, here the library and
  // not this program.
  std::printf("library: %s\n", GetModuleFileNameStr(reinterpret_cast<const void*>(&Random32)).c_str());

  const GUID id = RandomGuid();
  std::printf("instance id: %s\n", GuidToString(id).c_str());

  std::vector<uint8_t> record;
  TVectorWriter writer(record);
  // The fields take 4, 16, 4 and 1 bytes, 25 in all.
  writer << uint32_t{2} << id << int32_t{-1} << true;
  std::printf("record: %zu bytes:", record.size());
  for (uint8_t b : record) std::printf(" %02X", b);
  std::printf("\n");

  uint32_t version = 0;
  GUID back{};
  TVectorReader reader(record);
  reader >> version >> back;
  std::printf("read back: version %u, id %s\n", version, back == id ? "identical" : "DIFFERENT");
  try {
    uint64_t beyond = 0;
    // Version and id used 20 of the 25 bytes, so the first 8-byte read already throws with 5 left.
    reader >> beyond >> beyond;
  } catch (const SpecialFNs::ArchiveException&) {
    std::printf("reading past the end is refused\n");
  }

  const char* path = "C:\\Galvorn\\Logs\\Netcall.log";
  std::printf("%s: folder %s, name %s, as .old %s\n", path, GetDirectoryPart(path).c_str(),
              GetFileNamePart(path).c_str(), SetPathExtension(path, "old").c_str());
  // A match needs case to be ignored and the star to span the "Logs" folder.
  std::printf("matches c:\\galvorn\\*.LOG: %s\n",
              MatchWildcardA(path, "c:\\galvorn\\*.LOG") ? "yes" : "no");

  const uint64_t start = GetTickCount64Safe();
  {
    Counter counter;
    counter.Start();
    while (GetTickCount64Safe() - start < 50) {
    }
    // Stopped before the count is read, so the number printed is final.
    counter.Stop(platform::kInfinite);
    std::printf("worker thread counted to %u in %llu ms\n", counter.Count(),
                static_cast<unsigned long long>(GetTickCount64Safe() - start));
  }
  std::printf("%s\n", StrPrintf("done: %d checks", 5).c_str());
  return 0;
}
