#pragma once
// NetBIOS command blocks over an emulation on this computer only: it reaches
// no other computer. One adapter, number 0. A registered name is an abstract
// Unix-socket address "nbp." + the 16 bytes of the name field, so names are
// shared by every process of the computer; a session is a stream socket
// between two processes of the same user (a peer of another user is refused).
// On the socket each session message is a 4-byte little-endian length (at
// most kNetbiosMaxMessage) followed by its bytes; a larger length ends the
// session (code kNrcSessionAborted).
//
// Commands run as Windows' do: without kNcbAsync they are done when Submit
// returns (reset, enumerate, add name, hang up, cancel); with it (add name,
// call, listen, send, receive) Submit returns 0 and marks the block pending
// (kNrcPending) or returns the refusal code with the block completed and the
// event left alone; the completion code and the counts are stored, then the
// block's event is set, by the emulation's own thread. A cancel completes
// its target with kNrcCommandCancelled before it returns: from then on
// nothing writes into the target or its buffer. A reset drops the process's
// names (pending listens end with kNrcNameDeleted) and sessions (pending
// commands end with kNrcSessionAborted). A receive takes one message: when
// it is longer than the buffer, it ends with kNrcIncomplete and the next
// receives deliver the rest.
#include <cstdint>

#include "base/export.h"
#include "platform/handle.h"

namespace platform TRM_EXPORT {

inline constexpr uint8_t kNcbAsync = 0x80;
inline constexpr uint8_t kNcbCall = 0x10;
inline constexpr uint8_t kNcbListen = 0x11;
inline constexpr uint8_t kNcbHangUp = 0x12;
inline constexpr uint8_t kNcbSend = 0x14;
inline constexpr uint8_t kNcbReceive = 0x15;
inline constexpr uint8_t kNcbAddName = 0x30;
inline constexpr uint8_t kNcbReset = 0x32;
inline constexpr uint8_t kNcbCancel = 0x35;
inline constexpr uint8_t kNcbEnumerate = 0x37;

inline constexpr uint8_t kNrcOk = 0x00;
inline constexpr uint8_t kNrcBufferLength = 0x01;
inline constexpr uint8_t kNrcIllegalCommand = 0x03;
inline constexpr uint8_t kNrcIncomplete = 0x06;
inline constexpr uint8_t kNrcBadSession = 0x08;
inline constexpr uint8_t kNrcSessionClosed = 0x0A;
inline constexpr uint8_t kNrcCommandCancelled = 0x0B;
inline constexpr uint8_t kNrcDuplicateName = 0x0D;
inline constexpr uint8_t kNrcNameTableFull = 0x0E;
inline constexpr uint8_t kNrcSessionTableFull = 0x11;
inline constexpr uint8_t kNrcNoCall = 0x14;
inline constexpr uint8_t kNrcNameNotFound = 0x15;
inline constexpr uint8_t kNrcNameInUse = 0x16;
inline constexpr uint8_t kNrcNameDeleted = 0x17;
inline constexpr uint8_t kNrcSessionAborted = 0x18;
inline constexpr uint8_t kNrcTooMany = 0x22;
inline constexpr uint8_t kNrcBadAdapter = 0x23;
inline constexpr uint8_t kNrcCannotCancel = 0x26;
inline constexpr uint8_t kNrcNotReset = 0x34;
inline constexpr uint8_t kNrcSystem = 0x40;
inline constexpr uint8_t kNrcPending = 0xFF;

inline constexpr uint32_t kNetbiosNameLength = 16;
inline constexpr uint32_t kNetbiosMaxMessage = 65535;
inline constexpr uint32_t kNetbiosAdapter = 0;

// The command block. `cmdCplt` is read and written through NcbCompletion and
// SetNcbCompletion only: other threads look at it while a command runs.
struct Ncb {
  uint8_t command = 0;
  uint8_t retcode = 0;
  uint8_t lsn = 0;  // session number
  uint8_t num = 0;
  uint8_t* buffer = nullptr;
  uint16_t length = 0;
  char callname[kNetbiosNameLength] = {};
  char name[kNetbiosNameLength] = {};
  uint8_t lanaNum = 0;
  uint8_t cmdCplt = 0;
  Event* event = nullptr;  // auto-reset; set when an asynchronous command ends
};

// All fields back to zero (the completion code as an atomic store).
void ClearNcb(Ncb& ncb);
uint8_t NcbCompletion(const Ncb& ncb);
void SetNcbCompletion(Ncb& ncb, uint8_t code);

// Runs the command of `ncb` (see above) and returns its return code. Reset
// takes the session and name limits from callname[0] and callname[2] (at
// most 254 each, 0: the default 16); enumerate fills a 2-byte list (count 1,
// adapter 0); cancel takes its target in `buffer`.
uint8_t Netbios(Ncb& ncb);

}  // namespace platform
