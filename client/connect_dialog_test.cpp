/*
 * Checks ServerChoiceAcceptable against a table of texts, each paired with the answer expected for
 * it.
 */
#include "client/connect_dialog.h"

#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace {

TEST(ServerChoiceDialog, OkIsAllowedForShortNamesAndExistingFolders) {
  testing_support::TempFolder folder{"trmdlg"};
  struct Case {
    std::string text;
    bool ok;
  };
  // The six characters of " GV17 " pass while the five of "GV170" fail, so surrounding blanks do
  // not count towards the length.
  for (const Case& c : {Case{"GV17", true}, Case{"AB", true}, Case{"", true}, Case{" GV17 ", true},
                        Case{"GV170", false}, Case{"\\AB", false}, Case{"A:B", false},
                        Case{"AB\\", true}, Case{folder.Windows(""), true}, Case{folder.Windows("") + "\\", true},
                        Case{folder.Windows("absent"), false}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ServerChoiceAcceptable(c.text), c.ok);
  }
}

}  // namespace
