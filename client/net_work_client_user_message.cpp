/*
 * Makes sure the long-operation window exists, then, once the grace period is over, logs the text
 * if asked, shows it and adjusts the cancel mode.
 */
#include "client/long_operation.h"
#include "client/net_work_client.h"
#include "platform/text_literal.h"

using namespace platform::literals;

void NetWorkClient::ShowUserMessage(uint32_t windowParameter, const char* text, int line,
                                    uint32_t flags) {
  // Opening comes before the grace test, so even a silent call leaves a window open.
  TLongOperationWait& window = OpenLongOperationWindow(windowParameter);
  if (InGracePeriod()) return;
  if (logLevel_ & kLogUserTexts)
    Log(__FILE__, __LINE__, "%s : Msg=\"%s\", Line=%d", "Message d’utilisateur"_w1252,
        text != nullptr ? text : "", line);
  window.SetStr(text);
  if (flags & kSetCancelMode) window.SetNoCancel((flags & kForbidCancel) != 0);
}
