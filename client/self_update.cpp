/*
 * Asks the server about the update library, puts a received image in place and runs the library;
 * the outcome decides whether the login continues. RunSelfUpdate builds the request from the local
 * file, sorts the answer by its number and, unless that settles the matter, hands the path to
 * RunUpdateLibrary. That method opens and checks the file itself, whether it was just placed or
 * already there, so neither way reaches the load without the check. The Update...Proc functions
 * work in the other direction: the library calls them through the parameter block.
 */
#include "client/self_update.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "base/error_texts.h"
#include "base/library_startup.h"
#include "base/little_endian.h"
#include "base/file_content.h"
#include "base/md5.h"
#include "base/path_util.h"
#include "client/app_kind.h"
#include "client/control_exports.h"
#include "client/db_log.h"
#include "client/library_state.h"
#include "client/message_boxes.h"
#include "client/net_work_client.h"
#include "client/netcall_bytes.h"
#include "client/update_params.h"
#include "client/workstation.h"
#include "platform/code_trust.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace {

constexpr uint32_t kSystemErrorString = 11008;  // "$Ligne %i : Erreur de systeme"

void ShowFormatted(const char* format, const char* argument) {
  char text[1024];
  std::snprintf(text, sizeof text, format, argument);
  ShowErrorMessage(text);
}

void ShowCannotLoad() { ShowFormatted("Erreur de chargement de dll %s pour la maj", kUpdateLibraryName); }

// Cuts the text to N - 1 units so that the terminator fits: in a field of 4, "abcde" becomes "abc"
// and a zero.
template <size_t N>
void CopyWide(char16_t (&field)[N], const std::u16string& text) {
  const size_t length = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), length * sizeof(char16_t));
  field[length] = 0;
}

}  // namespace

// _exit skips atexit handlers and static destructors, and also the stream flush that exit would
// do, hence the fflush before it.
void EndProcessForUpdate() {
  std::fflush(nullptr);
  _exit(1);
}

SelfUpdateRequest MakeSelfUpdateRequest(const std::string& nativePath) {
  // The early return and a failed mapping both rely on this zeroing: the request is sent all the
  // same, with a digest of zeros.
  SelfUpdateRequest request{};
  StoreLittle(reinterpret_cast<uint8_t*>(&request.magic), platform::kCodeTrustMagic);
  const int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return request;
  uint32_t size = 0;
  if (const void* view = MapFileHandleReadOnly(fd, &size)) {
    ComputeMD5(view, size, request.digest);
    UnmapFileView(view);
  }
  ::close(fd);
  return request;
}

void UpdateLogProc(const char* text) { WriteClientLine(text ? text : "", nullptr, true); }

int32_t UpdateMessageBoxProc(const char* text, uint32_t flags) { return ShowMessageBox(text ? text : "", flags); }

void UpdateFatalCloseProc() { FatalClose(false); }

bool RunSelfUpdate(uint32_t loginFlags) {
  const AppKind kind = CurrentAppKind();
  if (kind == kAppC || kind == kAppD) return true;
  // The name is appended directly, so the extracted directory has to end in its separator.
  const std::string path = platform::ToNativePath(ExtractDirectory(HostProgramPath()) + kUpdateLibraryName);
  const SelfUpdateRequest request = MakeSelfUpdateRequest(path);
  std::vector<unsigned char> image;
  const int32_t r = CallForBytes(kSelfUpdateRequest, &request, sizeof request, image);
  if (r < 0) return false;
  // Both special answers are positive and must be tested before r > 0, which would take 0x7FFFFFFE
  // for an image of 2147483646 bytes.
  if (r == kSelfUpdateNothing) return true;
  if (r == kSelfUpdateServerError) {
    ShowFormatted("Erreur de chargement %s", kUpdateLibraryName);
    return false;
  }
  if (r > 0) {
    // The placing below reads r bytes from the buffer, so 3 bytes announced as 100 must stop here.
    // Bytes beyond r are ignored.
    if (image.size() < static_cast<size_t>(r)) {
      ShowCannotLoad();  // the answer ended before its announced length
      return false;
    }
    const platform::PlaceOptions options{platform::PlaceCheck::kCode, platform::SignatureRule::kRequired,
                                         true};
    const platform::PlaceResult placed =
        platform::PlaceReceivedFile(path, image.data(), static_cast<size_t>(r), options);
    if (!placed.placed) {
      // A refused signature puts its reason in the log and shows the general box; a trusted image
      // that still could not be placed is reported as a system error.
      if (placed.trust != platform::TrustResult::kTrusted) {
        UpdateLogProc((std::string(kUpdateLibraryName) + " : " + platform::TrustResultText(placed.trust)).c_str());
        ShowCannotLoad();
      } else {
        errorFmt(kSystemErrorString, LibraryModule(), placed.error, placed.error);
      }
      return false;
    }
    ::close(placed.fd);
  }
  // Reached with r == 0, where the copy already on disk is run, or after a new image was placed.
  return RunUpdateLibrary(path, loginFlags);
}

bool RunUpdateLibrary(const std::string& nativePath, uint32_t loginFlags) {
  const int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ShowCannotLoad();
    return false;
  }
  // The check and the load use the same descriptor, so a file moved onto the path between them is
  // not what gets loaded.
  const platform::TrustResult trust = platform::CheckCodeDescriptor(fd, platform::SignatureRule::kRequired);
  void* library = trust == platform::TrustResult::kTrusted ? platform::LoadDescriptorLibrary(fd) : nullptr;
  ::close(fd);
  if (!library) {
    if (trust != platform::TrustResult::kTrusted)
      UpdateLogProc((std::string(kUpdateLibraryName) + " : " + platform::TrustResultText(trust)).c_str());
    ShowCannotLoad();
    return false;
  }
  const auto entry = reinterpret_cast<RunUpdateFunction>(::dlsym(library, "RunUpdate"));
  if (!entry) {
    ShowFormatted("Format incorrect de DLL pour la maj : %s", kUpdateLibraryName);
    ::dlclose(library);
    return false;
  }
  // The block points at these two locals, so the library may use them only until its entry
  // returns.
  char errorText[kUpdateErrorTextSize] = {};
  unsigned char exitRequest = 0;
  UpdateParams params{};
  params.appKind = static_cast<uint32_t>(CurrentAppKind());
  params.loginFlags = loginFlags;
  std::strcpy(params.version, kClientVersion);
  const std::shared_ptr<NetWorkClient> client = GetNetWorkClient();
  CopyWide(params.serverUrl, client->GetServerUrlText());
  CopyWide(params.channelName, client->GetChannelNameW());
  params.errorText = errorText;
  params.errorTextSize = kUpdateErrorTextSize;
  params.exitRequest = &exitRequest;
  params.mainWindow = GetMainWindow(0);
  params.log = &UpdateLogProc;
  params.messageBox = &UpdateMessageBoxProc;
  params.fatalClose = &UpdateFatalCloseProc;
  const bool succeeded = entry(params) != 0;
  if (!succeeded) {
    errorText[kUpdateErrorTextSize - 1] = 0;  // the library may leave it unterminated
    ShowErrorMessage(errorText);
  }
  ::dlclose(library);
  // Tested after a failure too, and last, because nothing after the call runs: the error box has
  // been shown and the library closed by then.
  if (exitRequest != 0) EndProcessForUpdate();
  return succeeded;
}
