// Server messages: the texts of negative results, in final and
// intermediate answers.
#include <cstring>

#include "base/strprintf.h"
#include "client/db_log.h"
#include "client/net_work_client.h"
#include "client/netcall_common.h"
#include "client/reply_copy.h"
#include "platform/text.h"

namespace {

constexpr uint32_t kShowInWindow = 1u << 24;
constexpr uint32_t kQuitHint = 1u << 25;
constexpr uint32_t kWriteToLog = 1u << 26;
constexpr uint32_t kNoSuffix = 1u << 28;
constexpr size_t kLongText = 150;
// First bytes of a text: no suffix nor quit hint, logged from the third
// character; no suffix, logged from the second.
constexpr char kBareText = 1;
constexpr char kPlainText = 2;

}  // namespace

// Keeps the finished text as last message, then logs and shows it as the high bits of the result
// ask. An empty text returns at once and leaves the last message as it was.
void NetWorkClient::HandleServerMessage(int32_t result, const std::string& text) {
  if (text.empty()) return;
  const uint32_t bits = static_cast<uint32_t>(result);
  const char first = text[0];
  std::string suffix;
  // The mask takes the flag byte off the number shown: 0x8103F006 reads "message 3F006".
  if (first != kBareText && first != kPlainText && !(bits & kNoSuffix))
    suffix = StrPrintf("\n(message %lX, serveur %s)", static_cast<unsigned long>(bits & 0xFFFFFF),
                       platform::Utf16ToW1252(GetChannelName()).c_str());
  const bool quitHint = (bits & kShowInWindow) && (bits & kQuitHint) && first != kBareText;
  // A text over 150 bytes gets the suffix on the same line: its leading newline becomes a space.
  if (text.size() > kLongText && !suffix.empty()) suffix[0] = ' ';
  std::string message = text + suffix;
  SetLastMessage(message);
  if (bits & kWriteToLog) {
    // A text of byte 1 alone is one character long; the minimum keeps the pointer from passing its
    // NUL.
    const size_t skip = first == kBareText ? std::min<size_t>(2, message.size())
                        : first == kPlainText ? 1
                                              : 0;
    WriteClientLine(message.c_str() + skip, nullptr, true);
  }
  if (bits & kShowInWindow) {
    if (quitHint) {
      message += "\nVeuillez patienter ou cliquez sur Alt+F4 pour quitter l'application.";
      // Stored again because the copy kept above lacks the hint.
      SetLastMessage(message);
    }
    ShowUserMessage(0xFFFFFFFF, message.c_str(), __LINE__, bits);
  }
}

// An empty queue or a trailer that is not valid leaves the result untouched; the text is then
// empty and HandleServerMessage does nothing. The lock is released before the text is shown, so
// new answers can be queued meanwhile.
void NetWorkClient::TakeIntermediateAnswer(int32_t& result) {
  std::string text;
  {
    TLockGuard guard(&lock_);
    if (!intermediateAnswers_.empty()) {
      const CMessageBuffer answer = std::move(intermediateAnswers_.front());
      intermediateAnswers_.pop_front();
      const TrailerView view = ReadTrailer(answer);
      if (view.valid) {
        text = ServerText(view.payload, view.payloadLength);
        result = static_cast<int32_t>(view.trailer.words[0]);
      }
      // Several Set calls may count as one signal, so a caller that takes one answer per signal
      // needs another for the rest.
      if (!intermediateAnswers_.empty()) answerEvent_->Set();
    }
  }
  HandleServerMessage(result, text);
}
