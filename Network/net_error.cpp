#include "Network/net_error.h"

#include <string_view>

#include "base/strprintf.h"
#include "base/system_info.h"
#include "base/text_tools.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace {

const char* TextOfCode(int32_t code) {
  switch (code) {
    case kNetErrorCancelled: return "Opération annulée"_w1252;
    case kNetErrorProtocol: return "Protocole incorrect";
    case kNetErrorProtocolTimeout: return "Délai d'attente dépassé"_w1252;
    case kNetErrorBadUrl: return "Url est incorrect";
    case kNetErrorConnectionClosed: return "Connexion fermée"_w1252;
    case kNetErrorAlreadyListened: return "Url a déjà été écouté"_w1252;
    case kNetErrorNotListening: return "Le serveur de protocole n'est pas écouté"_w1252;
    case kNetErrorTryAgain: return "Veuillez réessayer"_w1252;
    case kNetErrorSeveralServers: return "Plusieurs serveurs sont détectés"_w1252;
    case kNetErrorComponentStopped:
    case kNetErrorPoolStopped: return "Arrêt du composant"_w1252;
    case kNetErrorConnectionRefused: return "Connexion refusée"_w1252;
    default: return "Erreur";
  }
}

// The source file as descriptions show it: relative to the source tree when
// it lies inside it (the build names sources by their full path).
const char* ShortFileName(const char* file) {
  static const std::string_view tree = [] {
    constexpr std::string_view self = __FILE__;
    constexpr std::string_view inTree = "Network/net_error.cpp";
    return self.ends_with(inTree) ? self.substr(0, self.size() - inTree.size())
                                  : std::string_view();
  }();
  if (file == nullptr || tree.empty() || !std::string_view(file).starts_with(tree)) return file;
  return file + tree.size();
}

}  // namespace

std::string CNetworkError::Describe() const {
  std::string text = StrPrintf("Error='%d' Desc='%s' File='%s' Line='%d'", code_,
                               GetDescription().c_str(), ShortFileName(location_.file), location_.line);
  if (cause_) text += " Cause: " + cause_->Describe();
  return text;
}

std::string CNetworkError::GetDescription() const { return TextOfCode(code_); }

std::string CNetworkWinApiError::Describe() const {
  return CNetworkError::Describe() + StrPrintf(" WinApi='0x%08X'", winCode_);
}

std::string CNetworkWinApiError::GetDescription() const {
  return TrimChars(GetErrorText(winCode_), ". \t\r\n");
}

std::string CNetworkNetbiosError::Describe() const {
  return CNetworkError::Describe() +
         StrPrintf(" NBT='0x%02X'", static_cast<uint32_t>(netbiosCode_));
}

std::string CNetworkNetbiosError::GetDescription() const { return std::string(); }
