#include "platform/thread.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/errors.h"

namespace platform {

struct ThreadHandle::State {
  std::function<void()> body;
  int doneFd = -1;  // the thread's own descriptor of the handle's event
  std::atomic<uint32_t> id{0};
  std::atomic<bool> finished{false};
};

namespace {

void* ThreadMain(void* parameter) noexcept {
  auto* passed = static_cast<std::shared_ptr<ThreadHandle::State>*>(parameter);
  std::shared_ptr<ThreadHandle::State> state = std::move(*passed);
  delete passed;

  state->id.store(static_cast<uint32_t>(gettid()));
  state->id.notify_all();
  state->body();
  state->body = nullptr;  // the captures go before the handle is signalled
  state->finished.store(true);
  uint64_t one = 1;
  while (write(state->doneFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
  close(state->doneFd);
  return nullptr;
}

}  // namespace

ThreadHandle::ThreadHandle(int fd, pthread_t thread, uint32_t id, std::shared_ptr<State> state)
    : Handle(fd, POLLIN), thread_(thread), id_(id), state_(std::move(state)) {}

ThreadHandle::~ThreadHandle() {
  // A finished thread has only its last steps to run: joining is short. A
  // running one (possibly the caller itself) is left to end on its own.
  if (state_->finished.load())
    pthread_join(thread_, nullptr);
  else
    pthread_detach(thread_);
}

std::shared_ptr<ThreadHandle> StartThread(std::function<void()> body) {
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  // The thread signals through a descriptor of its own, so that a handle
  // closed while the thread runs never leaves it writing to a reused number.
  int doneFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (doneFd < 0) {
    SetLastErrorFromErrno(errno);
    close(fd);
    return nullptr;
  }
  auto state = std::make_shared<ThreadHandle::State>();
  state->body = std::move(body);
  state->doneFd = doneFd;

  auto* passed = new std::shared_ptr<ThreadHandle::State>(state);
  pthread_t thread;
  int err = pthread_create(&thread, nullptr, ThreadMain, passed);
  if (err != 0) {
    delete passed;
    close(doneFd);
    close(fd);
    SetLastErrorFromErrno(err);
    return nullptr;
  }
  // The id is the new thread's to tell; it does so first thing.
  state->id.wait(0);
  return std::shared_ptr<ThreadHandle>(new ThreadHandle(fd, thread, state->id.load(), state));
}

bool SetThreadAffinityMask(uint32_t threadId, uint32_t mask) {
  cpu_set_t processors;
  CPU_ZERO(&processors);
  for (uint32_t processor = 0; processor < 32; ++processor)
    if (mask & (uint32_t{1} << processor)) CPU_SET(processor, &processors);
  if (sched_setaffinity(static_cast<pid_t>(threadId), sizeof processors, &processors) == 0) return true;
  SetLastErrorFromErrno(errno);
  return false;
}

}  // namespace platform
