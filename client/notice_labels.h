#pragma once
// The French labels of server-operation notices (client/notice_queue.h) that
// host programs show in their lists of running operations, with the user
// the notice names. The reference of an invoice (classes 0x00 to 0x1F) is
// read from its ORDERS row (table 6). Texts are Windows-1252.
#include <cstdint>
#include <string>

#include "base/dtime.h"
#include "base/export.h"
#include "client/notice_queue.h"

inline constexpr size_t kNoticeLabelSize = 100;  // the label buffer, NUL included
inline constexpr size_t kNoticeUserSize = 8;     // the user buffer, NUL included

struct NoticeLabel {
  std::string label;
  std::string user;
};
// The label and the user text of `notice`; `time` is the reference moment
// (a row created more than 60 s after it counts as deleted), `shortForm`
// the list's short form.
NoticeLabel DescribeNotice(const NsNotice& notice, TDTime time, bool shortForm);

extern "C" {
// DescribeNotice into `label` (kNoticeLabelSize bytes, the text cut to fit)
// and `user` (kNoticeUserSize bytes; may be null); returns `label`. A null
// record gives empty texts.
TRM_EXPORT char* DescribeNsOperation(const NsNotice* record, TDTime time, char* label, char* user,
                                     int32_t shortForm);
}
