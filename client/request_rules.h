#pragma once
// The two rules the request call applies to a request code: whether its
// class needs a login first, and whether it may be sent again after the
// connection was lost (requests that change data may not, so that no change
// is made twice). Listed codes are compared whole, as the caller gave them
// (before the nested-call mark): a code with any of bits 24-31 set matches
// none of them; classes are bits 16-23 of any code.
#include <cstdint>

// False for the classes 0 (login), 2 (general requests) and 0x1A (server
// files), true for every other class.
bool ClassNeedsLogin(uint32_t code);
// False for the classes 6, 7, 8, 0x17 and 0x1A, for seven general requests
// and for 58 requests of class 0x0F; true otherwise.
bool MayRetryAfterLoss(uint32_t code);
