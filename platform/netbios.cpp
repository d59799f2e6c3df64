/*
 * Carries out NetBIOS commands between processes of one machine over abstract Unix stream sockets:
 * a listening socket for each added name, a connected one for each session. Callers enter through
 * Netbios; synchronous commands run to their end under the emulator's mutex, while asynchronous
 * ones may leave the caller's block pending. A detached thread polls the sockets those blocks wait
 * for, advances them and completes them, and an eventfd wakes it when the set of pending work
 * changes. Until a reset has run only reset and enumerate are accepted, and listening or calling
 * needs a name added first.
 */
#include "platform/netbios.h"

#include "platform/netbios_session.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// Not for a block that is still pending: the emulator keeps its address and goes on using its
// buffer, length and event until completion.
void ClearNcb(Ncb& ncb) {
  ncb.command = ncb.retcode = ncb.lsn = ncb.num = ncb.lanaNum = 0;
  ncb.buffer = nullptr;
  ncb.length = 0;
  std::memset(ncb.callname, 0, sizeof ncb.callname);
  std::memset(ncb.name, 0, sizeof ncb.name);
  ncb.event = nullptr;
  SetNcbCompletion(ncb, 0);
}

// atomic_ref needs a non-const object, hence the cast; the byte is only read. A caller that polls
// this and sees a final code also sees the retcode, length and lsn stored before it.
uint8_t NcbCompletion(const Ncb& ncb) {
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(ncb.cmdCplt)).load();
}

void SetNcbCompletion(Ncb& ncb, uint8_t code) { std::atomic_ref<uint8_t>(ncb.cmdCplt).store(code); }

namespace {

constexpr uint8_t kCallAnswered = 1;  // the listener's byte that completes a call
constexpr uint32_t kDefaultLimit = 16;
constexpr uint32_t kMaxLimit = 254;
constexpr std::size_t kMaxListensPerName = 64;

bool SameName(const char* a, const char* b) { return std::memcmp(a, b, kNetbiosNameLength) == 0; }

// Builds the address for a name and returns its exact length. kPrefix counts 5 bytes with its
// terminator, so "nbp." fills sun_path[1] to [4] and the name starts at [5]. The length matters
// because every byte within it is part of an abstract address, zeros included.
socklen_t NameAddress(const char* name, sockaddr_un& address) {
  static constexpr char kPrefix[] = "nbp.";
  address = {};
  address.sun_family = AF_UNIX;
  // sun_path[0] stays 0: an abstract address.
  std::memcpy(address.sun_path + 1, kPrefix, sizeof kPrefix - 1);
  std::memcpy(address.sun_path + sizeof kPrefix, name, kNetbiosNameLength);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof kPrefix + kNetbiosNameLength);
}

// Whether the process at the other end of `fd` runs as this process's user.
bool PeerIsSameUser(int fd) {
  // For a Unix stream socket the kernel recorded these credentials when the connection was set up.
  // A failed query counts as a different user.
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == geteuid();
}

struct Name {
  char field[kNetbiosNameLength];
  int fd = -1;  // the bound, listening socket
  std::deque<Ncb*> listens;
};

// Holds at most one pending receive and one pending send. An ended session keeps its entry and
// descriptor until a hang-up or reset, so later transfers on its number end with kNrcSessionClosed
// rather than kNrcBadSession.
struct Session {
  int fd = -1;
  bool ended = false;  // the peer hung up or the session failed: commands end with kNrcSessionClosed
  Ncb* receive = nullptr;
  uint32_t received = 0;  // bytes of the pending receive filled
  SessionMessageReader reader;
  Ncb* send = nullptr;
  SessionHeader sendHeader{};
  uint32_t sent = 0;  // header and data bytes of the pending send written
};

struct Call {
  Ncb* ncb;
  int fd;
};

class Emulator {
 public:
  static Emulator& Instance() {
    // Never destroyed: its thread may run until the process ends.
    static Emulator* const emulator = new Emulator();
    return *emulator;
  }

  uint8_t Submit(Ncb& ncb) {
    std::lock_guard guard(mutex_);
    const uint8_t command = ncb.command & ~kNcbAsync;
    uint8_t code;
    if (ncb.lanaNum != kNetbiosAdapter)
      code = kNrcBadAdapter;
    else if (!reset_ && command != kNcbReset && command != kNcbEnumerate)
      code = kNrcNotReset;
    else if ((ncb.command & kNcbAsync) == 0)
      code = RunNow(ncb, command);
    else if ((code = Start(ncb, command)) == kNrcOk)
      return code;
    // Done, or refused: completed, the event left alone.
    ncb.retcode = code;
    // Start has already marked a refused block as pending, so this store must replace that value,
    // and it comes after retcode so that a poller finds the code in place.
    SetNcbCompletion(ncb, code);
    return code;
  }

 private:
  // The thread starts in the constructor's body, when all members are initialised. The eventfd is
  // non-blocking because Loop reads it even when another socket ended the poll.
  Emulator() : wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) { std::thread([this] { Loop(); }).detach(); }

  // A synchronous command.
  uint8_t RunNow(Ncb& ncb, uint8_t command) {
    switch (command) {
      case kNcbReset: return Reset(ncb);
      case kNcbEnumerate: return Enumerate(ncb);
      case kNcbAddName: return AddName(ncb);
      case kNcbHangUp: return HangUp(ncb.lsn);
      case kNcbCancel: return Cancel(reinterpret_cast<Ncb*>(ncb.buffer));
      default: return kNrcIllegalCommand;
    }
  }

  // An asynchronous command: pending (or completed) and kNrcOk, or the
  // refusal code.
  uint8_t Start(Ncb& ncb, uint8_t command) {
    // Marked pending before the command starts, since it may complete at once; marking afterwards
    // would overwrite its final code.
    ncb.retcode = kNrcPending;
    SetNcbCompletion(ncb, kNrcPending);
    switch (command) {
      case kNcbAddName: Complete(ncb, AddName(ncb)); return kNrcOk;
      case kNcbCall: return StartCall(ncb);
      case kNcbListen: return StartListen(ncb);
      case kNcbSend: return StartTransfer(ncb, false);
      case kNcbReceive: return StartTransfer(ncb, true);
      default: return kNrcIllegalCommand;
    }
  }

  static void Complete(Ncb& ncb, uint8_t code) {
    // Read before the completion code is stored, because the owner may then reuse or free the
    // block at once. The event itself must outlive that moment, as it is set afterwards.
    Event* const event = ncb.event;
    ncb.retcode = code;
    SetNcbCompletion(ncb, code);  // from here on the block is its owner's again
    if (event) event->Set();
  }

  void Wake() {
    const uint64_t one = 1;
    // The write fails when the counter would overflow, and then the eventfd is readable already,
    // so the thread wakes anyway.
    if (write(wake_, &one, sizeof one) < 0) {
    }
  }

  static void CloseSocket(int fd) {
    // A poll under way in the thread can keep the socket alive past close; shutdown tells the peer
    // at once.
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }

  uint8_t Reset(const Ncb& ncb) {
    for (auto& name : names_) {
      for (Ncb* listen : name->listens) Complete(*listen, kNrcNameDeleted);
      close(name->fd);
    }
    names_.clear();
    for (const Call& call : calls_) {
      Complete(*call.ncb, kNrcSessionAborted);
      close(call.fd);
    }
    calls_.clear();
    for (auto& [lsn, session] : sessions_) {
      End(session, kNrcSessionAborted);
      CloseSocket(session.fd);
    }
    sessions_.clear();
    // 0 asks for the default of 16, 10 gives 10, and 255 is cut to 254, the highest session
    // number.
    const auto limit = [](uint8_t asked) { return asked == 0 ? kDefaultLimit : std::min<uint32_t>(asked, kMaxLimit); };
    maxSessions_ = limit(static_cast<uint8_t>(ncb.callname[0]));
    maxNames_ = limit(static_cast<uint8_t>(ncb.callname[2]));
    reset_ = true;
    Wake();
    return kNrcOk;
  }

  static uint8_t Enumerate(Ncb& ncb) {
    if (!ncb.buffer || ncb.length < 2) return kNrcBufferLength;
    ncb.buffer[0] = 1;
    ncb.buffer[1] = kNetbiosAdapter;
    return kNrcOk;
  }

  Name* FindName(const char* field) {
    for (auto& name : names_)
      if (SameName(name->field, field)) return name.get();
    return nullptr;
  }

  uint8_t AddName(const Ncb& ncb) {
    // Checked before binding, so a name this process already has is told apart from one held by
    // another process, which shows up as EADDRINUSE.
    if (FindName(ncb.name)) return kNrcDuplicateName;
    if (names_.size() >= maxNames_) return kNrcNameTableFull;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNrcSystem;
    sockaddr_un address;
    const socklen_t size = NameAddress(ncb.name, address);
    // Binding is what claims the name between processes. Listening starts here too, so calls can
    // queue before any listen command is pending.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 16) != 0) {
      // Saved first, as close may change errno.
      const int error = errno;
      close(fd);
      return error == EADDRINUSE ? kNrcNameInUse : kNrcSystem;
    }
    auto name = std::make_unique<Name>();
    std::memcpy(name->field, ncb.name, kNetbiosNameLength);
    name->fd = fd;
    names_.push_back(std::move(name));
    return kNrcOk;
  }

  uint8_t HangUp(uint8_t lsn) {
    const auto found = sessions_.find(lsn);
    if (found == sessions_.end()) return kNrcBadSession;
    End(found->second, kNrcSessionClosed);
    CloseSocket(found->second.fd);
    sessions_.erase(found);
    Wake();
    return kNrcOk;
  }

  // The target is only compared by address until it is found, so a block that has already
  // completed simply gets kNrcCannotCancel.
  uint8_t Cancel(Ncb* target) {
    if (!target) return kNrcCannotCancel;
    for (auto& name : names_) {
      const auto found = std::find(name->listens.begin(), name->listens.end(), target);
      if (found == name->listens.end()) continue;
      name->listens.erase(found);
      Complete(*target, kNrcCommandCancelled);
      return kNrcOk;
    }
    for (auto call = calls_.begin(); call != calls_.end(); ++call) {
      if (call->ncb != target) continue;
      close(call->fd);
      calls_.erase(call);
      Complete(*target, kNrcCommandCancelled);
      Wake();
      return kNrcOk;
    }
    for (auto& [lsn, session] : sessions_) {
      if (session.receive != target && session.send != target) continue;
      // A transfer cut in the middle of a message leaves the stream out of
      // step: the session goes with it.
      const bool cut = session.receive == target ? session.received > 0 || session.reader.InMessage() : session.sent > 0;
      // The slot is emptied before the block completes; otherwise the End inside Abort would
      // complete the same block a second time.
      if (session.receive == target) session.receive = nullptr, session.received = 0;
      if (session.send == target) session.send = nullptr, session.sent = 0;
      Complete(*target, kNrcCommandCancelled);
      if (cut) Abort(session);
      Wake();
      return kNrcOk;
    }
    return kNrcCannotCancel;
  }

  // The session is over: its pending commands end with `code`, later ones
  // with kNrcSessionClosed.
  static void End(Session& session, uint8_t code) {
    session.ended = true;
    if (session.receive) Complete(*session.receive, code);
    if (session.send) Complete(*session.send, code);
    session.receive = session.send = nullptr;
    session.received = session.sent = 0;
  }

  // The session fails, for both ends.
  static void Abort(Session& session) {
    if (session.ended) return;
    End(session, kNrcSessionAborted);
    shutdown(session.fd, SHUT_RDWR);
  }

  uint8_t StartListen(Ncb& ncb) {
    Name* const name = FindName(ncb.name);
    if (!name) return kNrcNameNotFound;
    if (name->listens.size() >= kMaxListensPerName) return kNrcTooMany;
    name->listens.push_back(&ncb);
    Wake();
    return kNrcOk;
  }

  uint8_t StartCall(Ncb& ncb) {
    if (!FindName(ncb.name)) return kNrcNameNotFound;
    // Counts only unanswered calls. Whether a session number is left is settled by AddSession when
    // the answer arrives.
    if (calls_.size() >= maxSessions_) return kNrcTooMany;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNrcSystem;
    sockaddr_un address;
    const socklen_t size = NameAddress(ncb.callname, address);
    // Nobody has the name (refused), its queue is full (would block), or
    // another user has it: nobody answers.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || !PeerIsSameUser(fd)) {
      close(fd);
      Complete(ncb, kNrcNoCall);
      return kNrcOk;
    }
    calls_.push_back({&ncb, fd});
    Wake();
    return kNrcOk;
  }

  uint8_t StartTransfer(Ncb& ncb, bool receive) {
    const auto found = sessions_.find(ncb.lsn);
    if (found == sessions_.end()) return kNrcBadSession;
    Session& session = found->second;
    if (receive && ncb.length == 0) return kNrcBufferLength;
    // Tested before session.ended, but an ended session has both slots empty, so it still gets
    // kNrcSessionClosed.
    if ((receive ? session.receive : session.send) != nullptr) return kNrcTooMany;
    if (session.ended) {
      Complete(ncb, kNrcSessionClosed);
      return kNrcOk;
    }
    if (receive) {
      session.receive = &ncb;
      session.received = 0;
      // Tried at once on the caller's thread: data that is already there completes the command
      // before Netbios returns. The polling thread takes over whatever is left.
      ProgressReceive(session);
    } else {
      session.send = &ncb;
      session.sent = 0;
      session.sendHeader = MakeSessionHeader(ncb.length);
      ProgressSend(session);
    }
    Wake();
    return kNrcOk;
  }

  // A new session on `fd`, or 0 when the table is full.
  uint8_t AddSession(int fd) {
    // This limit also makes the search below end: at most 254 sessions are allowed and numbers run
    // from 1 to 254, so below the limit one is free.
    if (sessions_.size() >= maxSessions_) return 0;
    while (sessions_.count(nextLsn_) != 0 || nextLsn_ == 0) nextLsn_ = nextLsn_ >= kMaxLimit ? 1 : nextLsn_ + 1;
    const uint8_t lsn = nextLsn_;
    // Moves past the number just given, with 1 after 254, so a number freed soon is not handed out
    // again straight away.
    nextLsn_ = nextLsn_ >= kMaxLimit ? 1 : nextLsn_ + 1;
    sessions_[lsn].fd = fd;
    return lsn;
  }

  void ProgressListens(Name& name) {
    while (!name.listens.empty()) {
      const int fd = accept4(name.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      // Nothing to accept for now: the listens stay queued and a later poll reports the next
      // connection.
      if (fd < 0 && (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)) return;
      if (fd < 0) {
        // Out of descriptors, say: the listen fails rather than the thread spinning.
        Complete(*name.listens.front(), kNrcSystem);
        name.listens.pop_front();
        continue;
      }
      // A connection from another user is dropped without using up the listen, which stays first
      // in the queue.
      if (!PeerIsSameUser(fd)) {
        close(fd);
        continue;
      }
      Ncb& listen = *name.listens.front();
      name.listens.pop_front();
      const uint8_t lsn = AddSession(fd);
      if (lsn == 0) {
        close(fd);
        Complete(listen, kNrcSessionTableFull);
        continue;
      }
      // A fresh socket always takes one byte.
      if (send(fd, &kCallAnswered, 1, MSG_NOSIGNAL) != 1) sessions_[lsn].ended = true;
      listen.lsn = lsn;
      // The connection does not carry the caller's name, so the field is filled with blanks.
      std::memset(listen.callname, ' ', kNetbiosNameLength);
      Complete(listen, kNrcOk);
    }
  }

  // False when the call is still waiting for its answer.
  bool ProgressCall(const Call& call) {
    uint8_t answer = 0;
    // Exactly one byte is read, so session data the listener sent right after its answer stays in
    // the stream for the first receive. A result of 0 means the listener's end closed without
    // answering.
    const ssize_t got = recv(call.fd, &answer, 1, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    if (got != 1 || answer != kCallAnswered) {
      close(call.fd);
      Complete(*call.ncb, kNrcNoCall);
      return true;
    }
    const uint8_t lsn = AddSession(call.fd);
    if (lsn == 0) {
      close(call.fd);
      Complete(*call.ncb, kNrcSessionTableFull);
      return true;
    }
    call.ncb->lsn = lsn;
    Complete(*call.ncb, kNrcOk);
    return true;
  }

  static void FinishReceive(Session& session, uint8_t code) {
    Ncb& ncb = *session.receive;
    // The length field changes meaning here, from the buffer's size to the bytes received.
    ncb.length = static_cast<uint16_t>(session.received);
    session.receive = nullptr;
    session.received = 0;
    Complete(ncb, code);
  }

  // Reads what the socket has for the pending receive.
  static void ProgressReceive(Session& session) {
    if (!session.receive || session.ended) return;
    Ncb& ncb = *session.receive;
    const auto source = [fd = session.fd](uint8_t* destination, uint32_t count) -> ssize_t {
      const ssize_t got = recv(fd, destination, count, MSG_DONTWAIT);
      // Gives the reader a byte count, -1 for nothing yet, or 0 for both end of stream and a real
      // error.
      return got < 0 && (errno == EAGAIN || errno == EINTR) ? -1 : std::max<ssize_t>(got, 0);
    };
    switch (session.reader.Receive(source, ncb.buffer, ncb.length, session.received)) {
      case SessionMessageReader::Result::kWaiting: return;
      case SessionMessageReader::Result::kMessage: return FinishReceive(session, kNrcOk);
      case SessionMessageReader::Result::kIncomplete: return FinishReceive(session, kNrcIncomplete);
      case SessionMessageReader::Result::kClosed:
        // Finished before End, which would complete the block without storing the received byte
        // count in its length. End is then left with the pending send, if there is one.
        FinishReceive(session, kNrcSessionClosed);
        return End(session, kNrcSessionClosed);
      case SessionMessageReader::Result::kBroken: return Abort(session);
    }
  }

  static void ProgressSend(Session& session) {
    while (session.send && !session.ended) {
      Ncb& ncb = *session.send;
      const uint32_t total = sizeof session.sendHeader + ncb.length;
      if (session.sent == total) {
        session.send = nullptr;
        session.sent = 0;
        Complete(ncb, kNrcOk);
        return;
      }
      iovec parts[2];
      int count = 0;
      if (session.sent < sizeof session.sendHeader)
        parts[count++] = {session.sendHeader.length + session.sent, sizeof session.sendHeader - session.sent};
      // With a header of H bytes and 10 bytes of data, sent = H + 3 leaves out the header part and
      // resumes at buffer + 3 with 7 bytes. A partial write inside the header sends the rest of it
      // together with the data.
      const uint32_t dataSent = session.sent > sizeof session.sendHeader ? session.sent - sizeof session.sendHeader : 0;
      if (dataSent < ncb.length) parts[count++] = {ncb.buffer + dataSent, ncb.length - dataSent};
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = count;
      // MSG_NOSIGNAL makes a vanished peer an error here instead of a SIGPIPE, which by default
      // would end the process.
      const ssize_t put = sendmsg(session.fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (put < 0 && (errno == EAGAIN || errno == EINTR)) return;
      if (put <= 0) return End(session, kNrcSessionClosed);
      session.sent += static_cast<uint32_t>(put);
    }
  }

  void Progress() {
    // Listens go before calls, so a call from this process to one of its own names can be answered
    // and completed in the same pass. Everything pending is tried, whatever poll reported, which
    // works because no socket operation here blocks.
    for (auto& name : names_) ProgressListens(*name);
    std::erase_if(calls_, [this](const Call& call) { return ProgressCall(call); });
    for (auto& [lsn, session] : sessions_) {
      ProgressReceive(session);
      ProgressSend(session);
    }
  }

  void Loop() {
    std::vector<pollfd> polled;
    for (;;) {
      // The list is rebuilt for each round under the mutex, but poll runs without it so that
      // callers can submit meanwhile. A descriptor closed during the poll does no harm to the
      // bookkeeping, because the results are not read.
      polled.assign(1, pollfd{wake_, POLLIN, 0});
      {
        std::lock_guard guard(mutex_);
        // A name without listens is left out: a queued connection nobody accepts would keep it
        // readable and make the loop spin.
        for (const auto& name : names_)
          if (!name->listens.empty()) polled.push_back({name->fd, POLLIN, 0});
        for (const Call& call : calls_) polled.push_back({call.fd, POLLIN, 0});
        for (const auto& [lsn, session] : sessions_) {
          if (session.ended) continue;
          const short events = static_cast<short>((session.receive ? POLLIN : 0) | (session.send ? POLLOUT : 0));
          // An idle session is left out altogether, since poll reports a hang-up even when no
          // events are asked for and would return again and again.
          if (events != 0) polled.push_back({session.fd, events, 0});
        }
      }
      if (poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) continue;
      uint64_t count = 0;
      // Drained before Progress looks at the pending work, so a Wake that comes after this read
      // makes the next poll return at once and no change is missed.
      if (read(wake_, &count, sizeof count) < 0) {
      }
      std::lock_guard guard(mutex_);
      Progress();
    }
  }

  const int wake_;
  std::mutex mutex_;  // guards everything below, and the buffers of pending commands
  bool reset_ = false;
  uint32_t maxSessions_ = kDefaultLimit;
  uint32_t maxNames_ = kDefaultLimit;
  std::vector<std::unique_ptr<Name>> names_;
  std::vector<Call> calls_;
  std::map<uint8_t, Session> sessions_;
  uint8_t nextLsn_ = 1;
};

}  // namespace

uint8_t Netbios(Ncb& ncb) { return Emulator::Instance().Submit(ncb); }

}  // namespace platform
