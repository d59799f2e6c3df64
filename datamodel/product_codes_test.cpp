/*
 * Checks how product codes are parsed, verified, hashed and measured, using tables of texts with
 * their expected results. The functions are static and depend only on their arguments, so no
 * fixture or server reply is needed. Each loop names the failing text in its message.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "datamodel/records.h"

namespace {

// Runs both modes on the same texts: strict rejects a wrong key or length, lenient recomputes the
// key from the first six digits.
TEST(ProductCodes, KeysAndForms) {
  struct Case {
    const char* text;
    int32_t lenient;
    int32_t code;
  } cases[] = {
      {"1234562", 0, 1234562},  // 112 mod 11 = 2
      {"1234567", 0, 0},        // a wrong key
      {"1234567", 1, 1234562},  // lenient: the key is recomputed
      {"123456", 1, 1234562},
      {"123456", 0, 0},         // strict takes 7 characters
      {"12-34-56", 1, 1234562}, // other characters skipped
      {"12345", 1, 0},
      {"12 345 ", 1, 0},        // fewer than 6 digits
      {"+42", 0, 42},
      {"+99999999999", 0, 0},   // beyond 32 bits: no wrap
      {"", 1, 0},
      {nullptr, 1, 0},
      {"1000009", 0, 0},        // the key of 100000 is 2
      {"1000002", 0, 1000002},
      {"9999991", 0, 9999991},  // 9 x 27 = 243 = 1 mod 11
      {"200001", 1, 2000010},   // 2 x 2 + 1 x 7 = 11: key 0
  };
  // Null is replaced in the message because streaming a null char pointer is undefined.
  for (const Case& c : cases)
    EXPECT_EQ(DrProduit::GetProCip(c.text, c.lenient), c.code) << (c.text ? c.text : "null") << " " << c.lenient;
}

// A code has one prefix at most, so at least one of the two hashes is 0 in each row. The code with
// a wrong inner key still gets a hash, since only CIPFromCIP13 checks that key.
TEST(ProductCodes, Ean13AndNationalForms) {
  struct Case {
    const char* text;
    int32_t sum;
    bool cip13, acl13;
    int32_t cip, cipHash, aclHash;
  } cases[] = {
      {"3400934567810", 0, true, false, 3456781, 193456781, 0},
      {"3401934567817", 0, false, true, 0, 0, 293456781},
      {"3400934567811", 1, false, false, 0, 0, 0},
      {"3400934567896", 0, true, false, 0, 193456789, 0},  // its 7-digit code has a wrong key
      {"340093456781", -1, false, false, 0, 0, 0},         // 12 characters
      {"340093456781A", -1, false, false, 0, 0, 0},
      {"", -1, false, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Names the text for the six checks that follow.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DrProduit::GetEAN13CheckSum(c.text), c.sum);
    EXPECT_EQ(DrProduit::IsCIP13(c.text), c.cip13);
    EXPECT_EQ(DrProduit::IsACL13(c.text), c.acl13);
    EXPECT_EQ(DrProduit::CIPFromCIP13(c.text), c.cip);
    EXPECT_EQ(DrProduit::GetHashFromCIP13(c.text), c.cipHash);
    EXPECT_EQ(DrProduit::GetHashFromACL13(c.text), c.aclHash);
  }
}

// The lengths table covers 8 to 11 characters and both sides of 2147483647, where IsAnyCip changes
// its answer.
TEST(ProductCodes, LengthsAndNumbers) {
  struct Lengths {
    const char* text;
    bool isCip, tooLong, anyCip;
  } lengths[] = {
      {"12345678", true, false, true},   {"123456789", false, true, true},
      {"+12345678", false, false, true}, {"-1", false, true, true},
      {"1234567890", false, true, true}, {"2147483647", false, true, true},
      {"2147483648", false, true, false}, {"9999999999", false, true, false},
      {"12345678901", false, true, false}, {"", false, false, true},
      {"12a", false, false, true},
  };
  for (const Lengths& c : lengths) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DrProduit::IsCIP(c.text), c.isCip);
    EXPECT_EQ(DrProduit::IsTooLongProCip(c.text), c.tooLong);
    EXPECT_EQ(DrProduit::IsAnyCip(c.text), c.anyCip);
  }
  // The numeric form changes at the hash base: eight digits still pass, nine do not.
  EXPECT_FALSE(DrProduit::IsTooLongProCip(99999999));
  EXPECT_TRUE(DrProduit::IsTooLongProCip(100000000));

  struct Number {
    const char* text;
    int32_t value, ok;
  } numbers[] = {
      {"123", 123, 1},       {"123 rest", 123, 1},  {"123\t", 123, 1},        {"-45", -45, 1},
      {"123x", 0, 0},        {"", 0, 0},            {"x", 0, 0},              {"2147483647", 2147483647, 1},
      {"-2147483648", INT32_MIN, 1}, {"2147483648", 0, 0}, {"99999999999999999999", 0, 0},
  };
  for (const Number& c : numbers) {
    // Starts at -1, which ScanNum does not store, so a flag left unset would show.
    int32_t ok = -1;
    EXPECT_EQ(DrProduit::ScanNum(c.text, &ok), c.value) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
  // The success flag is optional.
  EXPECT_EQ(DrProduit::ScanNum("17", nullptr), 17);
}

}  // namespace
