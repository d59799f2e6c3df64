#include "importtool/string_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace importtool {
namespace {
using ::testing::ElementsAre;

TEST(StringListTest, NameValueReadingAndWriting) {
  TStringList liste{"bd=", "Serveur=s", "serveur=second", "sans egal", "vide="};
  EXPECT_EQ(liste.Value("serveur"), "s");      // ASCII case ignored, the first line wins
  EXPECT_EQ(liste.Value("absente"), "");
  EXPECT_EQ(liste.Value("sans egal"), "");
  liste.SetValue("SERVEUR", "t");              // replaced in place, under the new name's spelling
  liste.SetValue("bd", "base");
  liste.SetValue("vide", "");                   // an empty value removes the line
  liste.SetValue("absente", "");                // and adds none
  liste.SetValue("nouvelle", "n=1");            // the value may hold '='
  EXPECT_THAT(liste.Lignes(), ElementsAre("bd=base", "SERVEUR=t", "serveur=second", "sans egal", "nouvelle=n=1"));
  EXPECT_EQ(liste.Value("nouvelle"), "n=1");
}

TEST(StringListTest, TextSplitsAtEachLineBreakAndJoinsWithCrLf) {
  TStringList liste;
  liste.SetText("a\r\nb\nc\rd\r\n\r\ne");
  EXPECT_THAT(liste.Lignes(), ElementsAre("a", "b", "c", "d", "", "e"));
  EXPECT_EQ(liste.Text(), "a\r\nb\r\nc\r\nd\r\n\r\ne\r\n");
  liste.SetText("");
  EXPECT_EQ(liste.Count(), 0);
}

}  // namespace
}  // namespace importtool
