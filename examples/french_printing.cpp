// A host program showing the French printing and the collections of
// libTRMCall.so: the library reads the regional settings when it is loaded,
// so amounts, dates and number words come out French without any set-up.
// Texts are Windows-1252; they are converted to UTF-8 for the console.
#include <cstdio>
#include <string>

#include "base/collect.h"
#include "base/french_text.h"
#include "base/intl.h"
#include "base/packed_date.h"
#include "platform/text.h"
#include "platform/text_literal.h"

using namespace platform::literals;

namespace {

void Show(const char* what, const std::string& text) {
  std::printf("%-28s %s\n", what, platform::W1252ToUtf8(text).c_str());
}

}  // namespace

int main() {
  char buffer[Intl::kFloatSize];
  Show("amount 1234567.891:", Intl::StrCatCurrency(Intl::PrintMoney(1234567.891, buffer, Intl::kFloatThousands)));
  Show("rounded to 2 decimals:", Intl::PrintFloat(Round(2.675, 2), buffer, 2, Intl::kFloatDecimalChar));
  Show("date 14/07/2026:", Intl::PrintDate(PackDate(2026, 7, 14), buffer));
  Show("month 8:", MonthNom(8, buffer, sizeof buffer));
  Show("1984 in words:", NumberToString(1984));

  // Customers' names kept sorted as the system sorts words: accents and
  // case do not change the order.
  constexpr int kNameSize = 24;
  TSortCollect names(kNameSize, 0, 0);
  for (const char* name : {static_cast<const char*>("Zoé"_w1252), "éloïse"_w1252, "Emile", "arthur", "Élodie"_w1252}) {
    char item[kNameSize] = {};
    std::snprintf(item, sizeof item, "%s", name);
    names.FInsert(item);
  }
  std::string sorted;
  for (int i = 0; i < names.count; ++i) sorted += std::string(i ? ", " : "") + names.At(i);
  Show("names in order:", sorted);
  return 0;
}
