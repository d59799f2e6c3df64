#pragma once
// The server-choice dialog (dialog 102): the channel name or the local
// server's folder, chosen among the [NetCall] LastOpen1-7 entries or typed
// (control 1001, the combo's edit text; its list is the dialog's own),
// a folder button (1002), OK, Cancel and help (9, forwarded to the owner).
// OK is enabled for an existing folder, or a name of at most 4 characters
// that does not begin with "\" and has no ":" second. OK quits the client,
// writes [NetCall] ChannelName and logs in to it: on success the name
// leads LastOpen1-7 and the dialog ends with 1; on failure (but for 1024
// outside the main program) the previous channel is written back and, when
// the client was connected to another one, connected again; the dialog
// stays open. Cancel ends it with 0.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

inline constexpr int32_t kServerChoiceDialog = 102;
inline constexpr int32_t kServerChoiceCombo = 1001;
inline constexpr int32_t kServerChoiceFolder = 1002;
inline constexpr int32_t kServerChoiceHelp = 9;
inline constexpr uint16_t kComboEditChange = 5;
inline constexpr int32_t kLibraryIcon = 103;

// The dialog's procedure.
intptr_t ServerChoiceDlgProc(platform::WindowHandle dialog, uint32_t message, uintptr_t wParam,
                             intptr_t lParam);
// The combo's list of an open dialog 102.
std::vector<std::string> ServerChoiceItems(platform::WindowHandle dialog);
// Whether OK is allowed for the text: an existing folder, or at most 4
// characters without a leading "\" or a ":" second.
bool ServerChoiceAcceptable(std::string text);
// Runs the modal dialog over `owner`: its end code (-1 when it cannot be made).
intptr_t RunServerChoiceDialog(platform::WindowHandle owner);
