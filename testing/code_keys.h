#pragma once
// A test-made Ed25519 key pair in a temporary folder, with
// TRM_UPDATE_KEY_FILE naming its public half for the object's lifetime, and
// the sealing of test images with its private half.
#include <string>
#include <string_view>
#include <vector>

#include "platform/code_trust.h"
#include "testing/scoped_env.h"
#include "testing/temp_folder.h"

namespace testing_support {

class CodeKeys {
 public:
  CodeKeys()
      : made_(platform::MakeCodeKeyPair(folder_.Native("private.pem"), folder_.Native("public.pem"))),
        env_("TRM_UPDATE_KEY_FILE", folder_.Native("public.pem")) {}

  bool Made() const { return made_; }
  std::string PrivateKey() const { return folder_.Native("private.pem"); }
  std::string PublicKey() const { return folder_.Native("public.pem"); }

  std::vector<unsigned char> Seal(std::string_view content) const {
    return platform::SealCodeImage(reinterpret_cast<const unsigned char*>(content.data()),
                                   content.size(), PrivateKey());
  }
  std::vector<unsigned char> Seal(const std::vector<unsigned char>& content) const {
    return platform::SealCodeImage(content.data(), content.size(), PrivateKey());
  }

 private:
  TempFolder folder_{"trm_keys"};
  bool made_;
  ScopedEnv env_;
};

}  // namespace testing_support
