#pragma once
// Objects that processes of one computer find by name: shared-memory
// mappings, auto-reset events and counting semaphores. The events and
// semaphores are waitable Handles (platform/handle.h), waited on with every
// other handle.
//
// Each name lives in a namespace folder under the root (the environment
// variable TRM_SHARED_OBJECTS_ROOT, /dev/shm by default): the session
// namespace "trm-user-<uid>" (mode 0700, the user's own) or, with `global`,
// the machine-wide "trm-global" (mode 1777: anyone creates, only an object's
// owner removes it). A name is 1 to 255 bytes without "/" and is neither "."
// nor ".."; any other fails with error 123 and never reaches the file system.
//
// Mappings are files of the shared-memory file system. Their creator holds a
// lock on the file for the life of the object: a name whose lock is free is a
// leftover of a creator that ended without removing it, and creating it again
// replaces it. Events and semaphores are named FIFOs whose bytes are the
// signals; they go with a mapping created before them (its "companions"), and
// creating one replaces what had that name. A creator removes its names when
// the object goes (or earlier, RemoveName); the objects live on while any
// process still holds them.
//
// Creation applies `mode` whatever the umask. Opening checks what it found: a
// session object must belong to the user, and no object may grant more than
// the `maxMode` the opener accepts (error 5 otherwise), nor be of another kind.
// Failures set the last error (platform/errors.h).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/export.h"
#include "platform/handle.h"

namespace platform TRM_EXPORT {

// The system's page size.
uint32_t PageSize();

class SharedMapping {
 public:
  // A new mapping of `size` bytes (> 0), all zeros, readable and writable;
  // null with error 183 when a live creator holds the name. Replacing a
  // leftover also removes its `companions` (names of the same namespace).
  static std::unique_ptr<SharedMapping> Create(std::string_view name, bool global, uint32_t size,
                                               uint32_t mode, std::span<const std::string> companions);
  // The whole existing mapping (error 2 when there is none; 87 when it is
  // empty or over 4 GiB). The opener keeps no descriptor, only the view.
  static std::unique_ptr<SharedMapping> Open(std::string_view name, bool global, uint32_t maxMode);
  // Unmaps; a creator also removes the name when it is still its own.
  ~SharedMapping();
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  void* Data() const { return data_; }
  uint32_t Size() const { return size_; }
  // A creator's name leaves the namespace now (openers already in keep it).
  void RemoveName();

 private:
  SharedMapping(void* data, uint32_t size, int lockFd, int folderFd, std::string name);

  void* const data_;
  const uint32_t size_;
  const int lockFd_;  // the creator's locked descriptor, kept to the end; -1 for an opener
  int folderFd_;      // the namespace folder, while the name is the creator's
  const std::string name_;
};

// A named FIFO whose bytes are signals: the base of the two kinds below.
class NamedSignal : public Handle {
 public:
  ~NamedSignal() override;
  // A creator's name leaves the namespace now.
  void RemoveName();

 protected:
  // A new FIFO under `name`, replacing a leftover; -1 on failure.
  static int CreateFifo(std::string_view name, bool global, uint32_t mode, int& folderFd);
  static int OpenFifo(std::string_view name, bool global, uint32_t maxMode);
  // PIPE_BUF: a write of up to this many bytes to a FIFO is whole or refused.
  static constexpr uint32_t kMaxReleaseBytes = 4096;

  NamedSignal(int fd, int folderFd, std::string name);
  // Writes `count` signals at once, or none (false, error 298, when they do
  // not all fit).
  bool Write(uint32_t count);
  // Takes one signal, or every signal there is; false when there was none.
  bool TakeOne();
  bool TakeAll();
  // Adds signals until the FIFO is full.
  void Fill();

 private:
  int folderFd_;  // while the name is the creator's; -1 otherwise
  const std::string name_;
};

// An auto-reset event: Set signals it; a wait that returns it takes the
// signal, releasing exactly one waiter whatever number of Sets came before.
class NamedEvent final : public NamedSignal {
 public:
  // Unsignalled.
  static std::unique_ptr<NamedEvent> Create(std::string_view name, bool global, uint32_t mode);
  static std::unique_ptr<NamedEvent> Open(std::string_view name, bool global, uint32_t maxMode);

  bool Set();
  bool TakeSignal() override { return TakeAll(); }

 private:
  using NamedSignal::NamedSignal;
};

// A counting semaphore: signalled while its count is above zero; each wait
// that returns it takes one from the count. Its maximum count is the FIFO's
// capacity (at least 4096).
class NamedSemaphore final : public NamedSignal {
 public:
  static constexpr int32_t kMaxRelease = kMaxReleaseBytes;

  // `initial`: 0 to kMaxRelease.
  static std::unique_ptr<NamedSemaphore> Create(std::string_view name, bool global, int32_t initial,
                                                uint32_t mode);
  static std::unique_ptr<NamedSemaphore> Open(std::string_view name, bool global, uint32_t maxMode);

  // Adds `count` (1 to kMaxRelease, else error 87); fails with error 298 and
  // changes nothing when the count would pass the maximum.
  bool Release(int32_t count);
  // Raises the count to the maximum: every present and later wait returns,
  // as many times as the maximum allows.
  void ReleaseAll() { Fill(); }
  bool TakeSignal() override { return TakeOne(); }

 private:
  using NamedSignal::NamedSignal;
};

}  // namespace platform
