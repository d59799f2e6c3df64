/*
 * Lets the user choose a server and logs in to it while the dialog is still open. The dialog
 * procedure builds a DialogState when the dialog starts, keeps it in the window's user data and
 * deletes it on destruction. Typing and folder picks lead to a new check of the OK button, and OK
 * itself leads to Accept. The [NetCall] profile section carries the channel name to the login and
 * the recent names to the next dialog.
 */
#include "client/connect_dialog.h"

#include <memory>

#include "base/file_dialogs.h"
#include "base/file_util.h"
#include "base/wait_dialog.h"
#include "client/app_kind.h"
#include "client/control_exports.h"
#include "client/library_state.h"
#include "client/login.h"
#include "client/net_work_client.h"
#include "client/netcall.h"
#include "platform/case_paths.h"
#include "platform/dialog_box.h"
#include "platform/message_queue.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "resources/dialogs.h"

namespace {

constexpr size_t kComboLimit = 256;
constexpr size_t kMaxChannelText = 259;
constexpr int kLastOpenKeys = 7;
// One less than kLastOpenKeys, because the accepted name takes LastOpen1 and the others share
// LastOpen2 to LastOpen7.
constexpr size_t kKeptOthers = 6;

std::string IniText(const std::string& key) {
  return platform::ReadProfileString(szINIFILE, "NetCall", key, "");
}

std::string LastOpenKey(int n) { return "LastOpen" + std::to_string(n); }

// One trailing backslash removed, blanks trimmed on both sides.
std::string Cleaned(std::string text) {
  if (!text.empty() && text.back() == '\\') text.pop_back();
  const size_t first = text.find_first_not_of(" \t");
  // Text made only of blanks becomes empty; without this return, substr would throw on npos.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool NamesFolder(const std::string& text) {
  // The native form serves only the case lookup; IsDirectory gets the path converted back.
  const std::string native = platform::ResolvePathCase(platform::ToNativePath(text));
  return IsDirectory(platform::FromNativePath(native).c_str());
}

struct DialogState {
  std::vector<std::string> items;
};

// Null once kWmDestroy has cleared the user data.
DialogState* State(platform::WindowHandle dialog) {
  return reinterpret_cast<DialogState*>(platform::GetUserData(dialog));
}

void UpdateOk(platform::WindowHandle dialog) {
  const std::string text = platform::GetWindowText(platform::GetDlgItem(dialog, kServerChoiceCombo));
  platform::EnableWindow(platform::GetDlgItem(dialog, platform::kIdOkCommand), ServerChoiceAcceptable(text));
}

void Initialise(platform::WindowHandle dialog) {
  // Owned by the window through its user data until kWmDestroy deletes it.
  auto* state = new DialogState;
  platform::SetUserData(dialog, reinterpret_cast<intptr_t>(state));
  platform::SendMessage(dialog, platform::kWmSetIcon, 1, kLibraryIcon);
  platform::SendMessage(dialog, platform::kWmSetIcon, 0, kLibraryIcon);
  CenterWindowOnParent(dialog);
  // Empty entries are skipped, so a gap in the keys leaves no blank item: with only LastOpen1 and
  // LastOpen3 set, the list has two.
  for (int n = 1; n <= kLastOpenKeys; ++n)
    if (std::string value = IniText(LastOpenKey(n)); !value.empty()) state->items.push_back(std::move(value));
  std::string text = IniText("ChannelName");
  if (text.empty()) text = IniText(LastOpenKey(1));
  if (text.size() > kComboLimit) text.resize(kComboLimit);
  platform::SetWindowText(platform::GetDlgItem(dialog, kServerChoiceCombo), text);
  UpdateOk(dialog);
}

void PickFolderInto(platform::WindowHandle dialog) {
  char folder[260] = {};
  // Only a result of 0 replaces the text; after any other the typed text stays.
  if (GetDirName(folder, sizeof folder, 1, reinterpret_cast<void*>(static_cast<uintptr_t>(dialog))) == 0)
    platform::SetWindowText(platform::GetDlgItem(dialog, kServerChoiceCombo), folder);
  UpdateOk(dialog);
}

void Accept(platform::WindowHandle dialog) {
  SetHostConnectionAnswer(true);
  std::string text = platform::GetWindowText(platform::GetDlgItem(dialog, kServerChoiceCombo));
  if (text.size() > kMaxChannelText) text.resize(kMaxChannelText);
  text = Cleaned(std::move(text));
  // The old name and the connection state must be read before NetCallQuit and the write below,
  // since a failed login needs both to go back.
  const std::string previous = IniText("ChannelName");
  const bool wasConnected = GetNetWorkClient()->IsConnected();
  NetCallQuit();
  // LoginLoop is not passed a name, so the new one has to be in the profile before the call.
  platform::WriteProfileString(szINIFILE, "NetCall", "ChannelName", text);
  const uint32_t r = LoginLoop(0);
  if (r != kLoginOk && !(r == kLoginNotConnected && CurrentAppKind() != kAppMain)) {
    platform::WriteProfileString(szINIFILE, "NetCall", "ChannelName", previous);
    // Names that differ only in letter case count as the same channel, so no second login is tried
    // for them. Returning without EndDialog leaves the dialog open for another choice.
    if (wasConnected && platform::UpperW1252(text) != platform::UpperW1252(previous)) LoginLoop(0);
    return;
  }
  platform::WriteProfileString(szINIFILE, "NetCall", LastOpenKey(1), text);
  // next - 2 is the number of other names written so far. With the items A, B, C and the accepted
  // text b, LastOpen1 is b, LastOpen2 is A and LastOpen3 is C, as B is skipped as a duplicate.
  int next = 2;
  for (const std::string& item : State(dialog)->items) {
    if (next - 2 >= static_cast<int>(kKeptOthers)) break;
    if (platform::UpperW1252(item) == platform::UpperW1252(text)) continue;
    platform::WriteProfileString(szINIFILE, "NetCall", LastOpenKey(next++), item);
  }
  // Deletes the keys left over, LastOpen4 to LastOpen7 in that example; otherwise old names would
  // show up again in the next dialog.
  for (; next <= kLastOpenKeys; ++next) platform::DeleteProfileEntry(szINIFILE, "NetCall", LastOpenKey(next));
  platform::EndDialog(dialog, 1);
}

}  // namespace

bool ServerChoiceAcceptable(std::string text) {
  text = Cleaned(std::move(text));
  if (!text.empty() && NamesFolder(text)) return true;
  // Empty text passes here, and so does "ABCD"; "ABCDE" or "C:" passes only as an existing folder.
  return text.size() <= 4 && !(text.size() >= 1 && text[0] == '\\') && !(text.size() >= 2 && text[1] == ':');
}

intptr_t ServerChoiceDlgProc(platform::WindowHandle dialog, uint32_t message, uintptr_t wParam, intptr_t) {
  switch (message) {
    case platform::kWmInitDialog:
      Initialise(dialog);
      return 1;
    case platform::kWmDestroy:
      delete State(dialog);
      // Cleared so that a later State call gets null and not a pointer to the deleted object.
      platform::SetUserData(dialog, 0);
      return 0;
    case platform::kWmCommand: {
      // The low word holds the control's id and the high word its notification code. The code is
      // checked for the combo alone, where only an edit change matters.
      const auto id = static_cast<int32_t>(wParam & 0xFFFF);
      const auto code = static_cast<uint16_t>(wParam >> 16);
      if (id == kServerChoiceCombo && code == kComboEditChange) UpdateOk(dialog);
      else if (id == kServerChoiceFolder) PickFolderInto(dialog);
      else if (id == platform::kIdOkCommand) Accept(dialog);
      else if (id == platform::kIdCancelCommand) platform::EndDialog(dialog, 0);
      else if (id == kServerChoiceHelp)
        platform::SendMessage(platform::GetOwner(dialog), platform::kWmCommand, wParam, 0);
      return 1;
    }
    default:
      return 0;
  }
}

std::vector<std::string> ServerChoiceItems(platform::WindowHandle dialog) {
  const DialogState* state = State(dialog);
  // Returns a copy, so the caller's list stays valid after the dialog has closed.
  return state != nullptr ? state->items : std::vector<std::string>{};
}

intptr_t RunServerChoiceDialog(platform::WindowHandle owner) {
  const auto text = resources::FindDialogTemplate("TRMCall", kServerChoiceDialog);
  if (!text) return -1;
  const auto dialog = platform::ParseDialogTemplate(*text);
  if (!dialog) return -1;
  return platform::DialogBox(*dialog, owner, &ServerChoiceDlgProc, 0);
}
