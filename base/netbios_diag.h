#pragma once
// NetBIOS diagnostics for support reports: the adapters, the sessions of a
// name, and the NetBIOS session keep-alive setting. Commands go to the
// NetBIOS of platform/netbios.h (an emulation on this computer) unless a
// test sets another.
#include <cstdint>
#include <string>
#include <vector>

#include "base/export.h"
#include "platform/netbios.h"

inline constexpr uint8_t kNcbAdapterStatus = 0x33;
inline constexpr uint8_t kNcbSessionStatus = 0x34;

// The adapter list of an enumeration: a count, then the adapter numbers.
struct LanaEnum {
  uint8_t length;
  uint8_t lana[255];
};
static_assert(sizeof(LanaEnum) == 256);

// The reply of a session status: this header, then the session records.
struct NetbiosSessionHeader {
  uint8_t nameNumber;
  uint8_t sessionCount;
  uint8_t datagramReceivesOutstanding;
  uint8_t anyReceivesOutstanding;
};
static_assert(sizeof(NetbiosSessionHeader) == 4);

struct NetbiosSessionRecord {
  uint8_t lsn;
  uint8_t state;
  char localName[16];
  char remoteName[16];
  uint8_t receivesOutstanding;
  uint8_t sendsOutstanding;
};
static_assert(sizeof(NetbiosSessionRecord) == 36);

using NetbiosFunction = uint8_t (*)(platform::Ncb&);
// Returns the previous function; null restores platform::Netbios.
TRM_EXPORT NetbiosFunction SetNetbiosFunction(NetbiosFunction function);

// Clears the block and sets adapter and command; with an event, stores it
// and adds the asynchronous flag.
TRM_EXPORT void NetbiosInitNcb(platform::Ncb* block, uint8_t adapter, uint8_t command, platform::Event* event);
// An enumeration on adapter 0 into `list` (its first two bytes cleared).
TRM_EXPORT void NetbiosPrepareEnum(platform::Ncb* block, LanaEnum* list);
// Cancels a block that has not completed; 0, or the cancel's failure code
// (0x24, "completed while cancelling", is no failure). A block cancelled, or
// completed while being cancelled, gets return code 0.
TRM_EXPORT uint8_t NetbiosCancelIfPending(platform::Ncb* block);
// The text of a NetBIOS return code; "undefined error" for unknown codes.
TRM_EXPORT const char* NetbiosRetCodeText(uint8_t code);
// Session status of `name` (16 characters). Returns 0 or the block's code;
// 0x06 (incomplete) is accepted when only the header is wanted. On success
// `header` receives the header and `sessions` (when given) the records of the
// reply (as many as its count, at most what the reply holds).
TRM_EXPORT uint8_t NetbiosSessionStatus(uint8_t adapter, uint8_t nameNumber, const char* name,
                                        NetbiosSessionHeader* header, std::vector<NetbiosSessionRecord>* sessions);

// The adapter report (see the .cpp): 0, or 1 when the enumeration failed (the
// text then tells the code). At most 255 adapters of kNetbiosAdapterNameMax
// characters each, so the text is bounded.
TRM_EXPORT int32_t NetbiosAdapterReportText(std::string& text, bool compact);
// The same into a caller buffer of `size` bytes (cut to fit, NUL-terminated).
TRM_EXPORT int32_t NetbiosAdapterReport(char* text, uint32_t size, bool compact);

// "<adapter> <description>" (at most kNetbiosAdapterNameMax - 1 characters);
// returns the characters written. The description is the adapter's entry in
// the NetBIOS linkage of the registry, empty without one. `reset` applies to
// the systems that ask the adapter itself, not to this one.
inline constexpr std::size_t kNetbiosAdapterNameMax = 72;
TRM_EXPORT int32_t NetbiosAdapterName(uint8_t adapter, bool reset, char* text);

// The NetBIOS session keep-alive in whole minutes (0 when it is not set).
TRM_EXPORT uint32_t GetNetbtKeepAlive();
// Stores `minutes` (as milliseconds); 0 or the system error.
TRM_EXPORT uint32_t SetNetbtKeepAlive(uint32_t minutes);
