/*
 * Checks flag parsing and the usage listing from the outside, through the text, exit status and
 * stored values that a flag set gives back. Most parsing tests walk a table and build a new set
 * for each row, because a parse writes into the set's storage and a value left by one row could
 * hide the result of the next. Failed parses are compared with the set's own Usage() text, so the
 * listing's layout is pinned separately, by tests that spell it out in full.
 */
#include "functions/support/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brovik {
namespace {

using Args = std::vector<std::string>;

// The set most tests parse against.
struct Fixture {
  // The set has to be declared first: members are built in declaration order, and the pointers
  // below are initialised by calls on it. They point into storage the set owns, so they are good
  // only while the fixture lives.
  FlagSet set{"cmd"};
  std::string* host = set.String("host", "localhost", "host CDP");
  int64_t* port = set.Int("port", 9222, "puerto CDP");
  bool* b = set.Bool("b", false, "a bool");
  // Starts as true, the opposite of b, so a test can tell a stored false from an untouched
  // default.
  bool* on = set.Bool("on", true, "on by default");
  stringList list;
  // Runs once list is built. The set does not own list, so both live in one fixture, which cannot
  // be copied because FlagSet cannot.
  Fixture() { set.Var(&list, "arg", "repeatable"); }
};

TEST(FlagParse, HelpRequestsGiveListingAndStatusZero) {
  // The last row puts an undefined flag after -h: help wins because parsing ends there and -bogus
  // is not reported. A value attached to a help request, as in -h=x, makes no difference.
  const std::vector<Args> cases = {
      {"-h"},
      {"-help"},
      {"--h"},
      {"--help"},
      {"--help=1"},
      {"-h=x"},
      {"-port", "1", "-h", "-bogus"},
  };
  for (const Args& args : cases) {
    Fixture f;
    auto r = f.set.Parse(args);
    ASSERT_FALSE(r.has_value()) << args[0];
    EXPECT_EQ(r.error().status, 0) << args[0];
    EXPECT_EQ(r.error().output, f.set.Usage()) << args[0];
  }
}

TEST(FlagParse, DefinedHelpFlagIsAnOrdinaryFlag) {
  FlagSet set("cmd");
  bool* help = set.Bool("help", false, "show help");
  // A boolean takes no value from the next argument, so "rest" ends the flags and is left over.
  ASSERT_TRUE(set.Parse(Args{"--help", "rest"}).has_value());
  EXPECT_TRUE(*help);
  EXPECT_EQ(set.Args(), Args{"rest"});

  // Only the defined name loses its meaning; -h still asks for help.
  auto r = set.Parse(Args{"-h"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().status, 0);

  // The reverse case: h is defined as a text flag, so -h takes the next argument as its value and
  // no help is given.
  FlagSet withH("cmd");
  std::string* h = withH.String("h", "", "host");
  ASSERT_TRUE(withH.Parse(Args{"-h", "example.org"}).has_value());
  EXPECT_EQ(*h, "example.org");
}

TEST(FlagParse, ErrorsGiveMessageThenListingAndStatusTwo) {
  struct Case {
    Args args;
    std::string message;
  };
  // Messages name the flag with a single dash and without its value: --bogus=1 is reported as
  // -bogus. Syntax errors instead repeat the whole argument, as in -=x. Values are quoted with
  // escapes, so a real tab comes out as a backslash and a t, while the letter í stays as it is.
  // Names are case-sensitive, which is why -Host is unknown though host is defined.
  const std::vector<Case> cases = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-Host=x"}, "flag provided but not defined: -Host"},
      {{"-help2"}, "flag provided but not defined: -help2"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-port", "1", "---"}, "bad flag syntax: ---"},
      {{"-b=maybe"}, "invalid boolean value \"maybe\" for -b: parse error"},
      {{"-b="}, "invalid boolean value \"\" for -b: parse error"},
      {{"--on=yes"}, "invalid boolean value \"yes\" for -on: parse error"},
      {{"-port"}, "flag needs an argument: -port"},
      {{"-b", "--host"}, "flag needs an argument: -host"},
      {{"-port=abc"}, "invalid value \"abc\" for flag -port: parse error"},
      {{"-port", ""}, "invalid value \"\" for flag -port: parse error"},
      {{"-port", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -port: value out of range"},
      {{"-port=1\t2"}, "invalid value \"1\\t2\" for flag -port: parse error"},
      {{"-b=sí"}, "invalid boolean value \"sí\" for -b: parse error"},
  };
  for (const Case& c : cases) {
    Fixture f;
    auto r = f.set.Parse(c.args);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().status, 2) << c.message;
    // Compares the complete output, so nothing may come before the message, and a single newline
    // separates it from the listing.
    EXPECT_EQ(r.error().output, c.message + "\n" + f.set.Usage());
  }
}

TEST(FlagParse, IntegerWithinARange) {
  struct Case {
    std::string arg;
    int64_t want;  // -1: refused
  } cases[] = {
      {"0", 0}, {"65535", 65535}, {"0xffff", 65535}, {"-1", -1}, {"65536", -1}, {"99999999999999999999", -1},
  };
  // Both ends belong to the range: 0 and 65535 pass, 65536 does not. The last row is too large
  // even for int64 and must give the same message as a number that only breaks the range.
  for (const auto& c : cases) {
    FlagSet set("launch");
    int64_t* port = set.Int("port", 9222, "puerto", 0, 65535);
    auto r = set.Parse(Args{"-port", c.arg});
    // The marker works because min is 0, so no accepted value is negative; the argument "-1" is
    // itself one of the refused rows.
    if (c.want >= 0) {
      ASSERT_TRUE(r.has_value()) << c.arg;
      EXPECT_EQ(*port, c.want);
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.arg;
    EXPECT_EQ(r.error().status, 2);
    EXPECT_EQ(r.error().output, "invalid value \"" + c.arg + "\" for flag -port: value out of range\n" + set.Usage());
    // A refused value must not reach the storage: the default is still there.
    EXPECT_EQ(*port, 9222);
  }
}

TEST(FlagParse, BoolFlagThatRefusesTrue) {
  // A boolean whose set() fails for any text. The set's own booleans accept a bare -name, so a
  // type like this is needed to reach the error for a bare boolean, which has its own wording with
  // no value in it.
  struct Stubborn : FlagValue {
    Status set(std::string_view) override { return fail("no way"); }
    std::string string() const override { return "false"; }
    std::string_view typeName() const override { return ""; }
    bool isBool() const override { return true; }
    std::string zeroString() const override { return "false"; }
  } value;
  FlagSet set("cmd");
  // The set does not own the value, so value is declared before set and outlives it.
  set.Var(&value, "s", "stubborn");
  auto r = set.Parse(Args{"-s"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().status, 2);
  EXPECT_EQ(r.error().output, "invalid boolean flag s: no way\n" + set.Usage());
}

TEST(FlagParse, WhereFlagsStop) {
  struct Case {
    Args args;
    Args rest;
    std::string host;
    int64_t port;
    bool b;
  };
  // A "--" is swallowed, while a lone "-" stays among the remaining arguments. Only the first "--"
  // counts, so two of them leave one. The row "-b", "false" sets b to true and leaves "false"
  // over, because a boolean takes a value only after "=". In --host=a=b the name ends at the first
  // "=", which gives the value "a=b".
  const std::vector<Case> cases = {
      {{}, {}, "localhost", 9222, false},
      {{"--"}, {}, "localhost", 9222, false},
      {{"--", "-port", "1"}, {"-port", "1"}, "localhost", 9222, false},
      {{"--", "--"}, {"--"}, "localhost", 9222, false},
      {{"-", "-port", "1"}, {"-", "-port", "1"}, "localhost", 9222, false},
      {{""}, {""}, "localhost", 9222, false},
      {{"x", "-port", "1"}, {"x", "-port", "1"}, "localhost", 9222, false},
      {{"-port", "1", "pos", "-b"}, {"pos", "-b"}, "localhost", 1, false},
      {{"-b", "false"}, {"false"}, "localhost", 9222, true},
      {{"-b", "-port=5", "--", "-b"}, {"-b"}, "localhost", 5, true},
      // A flag that needs a value takes the next argument whatever it is.
      {{"-host", "-b"}, {}, "-b", 9222, false},
      {{"-host", "--", "x"}, {"x"}, "--", 9222, false},
      {{"-host", "", "x"}, {"x"}, "", 9222, false},
      {{"-host=", "x"}, {"x"}, "", 9222, false},
      {{"--host=a=b"}, {}, "a=b", 9222, false},
      {{"-host=a", "--host", "b", "-port=1", "-port=2"}, {}, "b", 2, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    ASSERT_TRUE(f.set.Parse(c.args).has_value());
    EXPECT_EQ(f.set.Args(), c.rest);
    EXPECT_EQ(*f.host, c.host);
    EXPECT_EQ(*f.port, c.port);
    EXPECT_EQ(*f.b, c.b);
  }
}

TEST(FlagParse, BoolForms) {
  struct Case {
    Args args;
    bool b;
    bool on;
  };
  // True spellings are tried on b, which starts false, and false spellings on the flag that starts
  // true, so every row with a single argument has to change a value. The last two rows give one
  // flag twice, and the later value wins.
  const std::vector<Case> cases = {
      {{"-b"}, true, true},
      {{"--b"}, true, true},
      {{"-b=true"}, true, true},
      {{"-b=1"}, true, true},
      {{"-b=t"}, true, true},
      {{"-b=T"}, true, true},
      {{"-b=TRUE"}, true, true},
      {{"-b=True"}, true, true},
      {{"-on=false"}, false, false},
      {{"-on=0"}, false, false},
      {{"-on=f"}, false, false},
      {{"-on=F"}, false, false},
      {{"-on=FALSE"}, false, false},
      {{"-on=False"}, false, false},
      {{"-on=false", "--on"}, false, true},
      {{"-b", "-b=0"}, false, true},
  };
  for (const Case& c : cases) {
    Fixture f;
    ASSERT_TRUE(f.set.Parse(c.args).has_value()) << c.args.back();
    EXPECT_EQ(*f.b, c.b) << c.args.back();
    EXPECT_EQ(*f.on, c.on) << c.args.back();
  }
  // Other spellings are refused.
  for (std::string bad : {"yes", "TrUe", "tRUE", "2", "00", " true", "on"}) {
    Fixture f;
    auto r = f.set.Parse(Args{"-b=" + bad});
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().status, 2);
  }
}

TEST(FlagParse, IntForms) {
  struct Case {
    std::string text;
    int64_t value;
    std::string error;  // empty when the text is accepted
  };
  // 0x2406 is 2*4096 + 4*256 + 6 = 9222; 017 is octal, 8 + 7 = 15, so 08 is refused. An underscore
  // may stand between digits or right after a prefix, and octal's leading 0 counts as one: 0_7 is
  // 7, but _1, 1_ and 1__0 fail. INT64_MIN is accepted although its magnitude is out of range
  // without the minus sign. The 0 in refused rows is a filler that is not compared.
  const std::vector<Case> cases = {
      {"0", 0, ""},
      {"-0", 0, ""},
      {"42", 42, ""},
      {"+5", 5, ""},
      {"-5", -5, ""},
      {"0x2406", 9222, ""},
      {"0X1f", 31, ""},
      {"-0xFF", -255, ""},
      {"0o17", 15, ""},
      {"0O17", 15, ""},
      {"017", 15, ""},
      {"00", 0, ""},
      {"0b101", 5, ""},
      {"0B11", 3, ""},
      {"1_000", 1000, ""},
      {"-1_000_000", -1000000, ""},
      {"0x_1f", 31, ""},
      {"0b_1_0", 2, ""},
      {"0_7", 7, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"0x7fffffffffffffff", INT64_MAX, ""},
      {"-0x8000000000000000", INT64_MIN, ""},
      {"", 0, "parse error"},
      {"abc", 0, "parse error"},
      {"+", 0, "parse error"},
      {"-", 0, "parse error"},
      {"+-5", 0, "parse error"},
      {"--5", 0, "parse error"},
      {" 5", 0, "parse error"},
      {"5 ", 0, "parse error"},
      {"1e3", 0, "parse error"},
      {"1.0", 0, "parse error"},
      {"0x", 0, "parse error"},
      {"0o", 0, "parse error"},
      {"0b", 0, "parse error"},
      {"0xg", 0, "parse error"},
      {"08", 0, "parse error"},
      {"0o8", 0, "parse error"},
      {"0b2", 0, "parse error"},
      {"_1", 0, "parse error"},
      {"1_", 0, "parse error"},
      {"1__0", 0, "parse error"},
      {"0x_", 0, "parse error"},
      {"0x1_", 0, "parse error"},
      {"-_1", 0, "parse error"},
      {"9223372036854775808", 0, "value out of range"},
      {"-9223372036854775809", 0, "value out of range"},
      {"18446744073709551615", 0, "value out of range"},
      {"99999999999999999999", 0, "value out of range"},
      {"0x10000000000000000", 0, "value out of range"},
      {"-99999999999999999999", 0, "value out of range"},
      // The overflow is seen before the characters after it.
      {"99999999999999999999x", 0, "value out of range"},
      {"99999999999999999999_", 0, "value out of range"},
  };
  for (const Case& c : cases) {
    Fixture f;
    // The value goes after "=", so the empty text and texts with a leading dash stay part of one
    // argument.
    auto r = f.set.Parse(Args{"-port=" + c.text});
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.text;
      EXPECT_EQ(*f.port, c.value) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      // Keeps only the message line; the listing starts after the first newline.
      std::string first = r.error().output.substr(0, r.error().output.find('\n'));
      EXPECT_EQ(first, "invalid value \"" + c.text + "\" for flag -port: " + c.error);
      EXPECT_EQ(*f.port, 9222) << c.text;
    }
  }
}

TEST(FlagParse, FloatForms) {
  struct Case {
    std::string text;
    double value;
    std::string error;  // empty when the text is accepted
  } cases[] = {
      {"1", 1, ""},          {"0.5", 0.5, ""},           {"-2", -2, ""},
      {"1e-1", 0.1, ""},     {".25", 0.25, ""},          {"2.", 2, ""},
      {"", 0, "parse error"}, {"abc", 0, "parse error"}, {"1.5x", 0, "parse error"},
      {" 1", 0, "parse error"}, {"inf", 0, "parse error"}, {"nan", 0, "parse error"},
      {"0x1p3", 0, "parse error"}, {"1e400", 0, "value out of range"},
  };
  // Hexadecimal, inf and nan count as malformed, while 1e400 is well formed but larger than a
  // double can hold, so it gets the range message.
  for (const Case& c : cases) {
    FlagSet set("pdf");
    double* scale = set.Float("scale", 1, "escala");
    auto r = set.Parse(Args{"-scale=" + c.text});
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.text;
      // Exact comparison works because the text and the C++ literal round to the same nearest
      // double, as 1e-1 and 0.1 do.
      EXPECT_EQ(*scale, c.value) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().output.substr(0, r.error().output.find('\n')),
                "invalid value \"" + c.text + "\" for flag -scale: " + c.error);
      EXPECT_EQ(*scale, 1) << c.text;
    }
  }
  FlagSet set("pdf");
  set.Float("scale", 1, "escala 0.1-2");
  set.Float("zero", 0, "cero");
  // The default 1 is printed without a decimal part, and the default 0 is left out as the type's
  // zero value.
  EXPECT_EQ(set.Usage(), "Usage of pdf:\n  -scale float\n    \tescala 0.1-2 (default 1)\n  -zero float\n    \tcero\n");
}

TEST(FlagParse, StringListCollectsInOrder) {
  Fixture f;
  ASSERT_TRUE(f.set.Parse(Args{"-arg", "a b", "-arg=", "--arg=-x", "-arg", "", "-arg", "--", "end"})
                  .has_value());
  // The flag takes the next argument whatever it is, so "--" is an item here and does not end the
  // flags; "end" does.
  EXPECT_EQ(f.list.items, (Args{"a b", "", "-x", "", "--"}));
  // Items are joined by one space without quotes, so an empty item shows as two spaces in a row.
  // This text cannot tell one item "a b" from two, which is why items is checked as well.
  EXPECT_EQ(f.list.string(), "[a b  -x  --]");
  EXPECT_EQ(f.set.Args(), Args{"end"});

  stringList empty;
  EXPECT_EQ(empty.string(), "[]");
  // This equality is what keeps an empty list's default out of the listing.
  EXPECT_EQ(empty.string(), empty.zeroString());
}

TEST(FlagUsage, ExactListing) {
  FlagSet set("get-html");
  set.String("host", "localhost", "host CDP");
  set.Int("port", 9222, "puerto CDP");
  EXPECT_EQ(set.Usage(),
            "Usage of get-html:\n"
            "  -host string\n    \thost CDP (default \"localhost\")\n"
            "  -port int\n    \tpuerto CDP (default 9222)\n");
}

TEST(FlagUsage, EveryKindWithZeroAndOtherDefaults) {
  FlagSet set("cmd");
  // Defined out of order: the listing sorts by name, bytewise.
  set.Bool("x", false, "u");
  set.Bool("headless", false, "modo headless (--headless=new)");
  set.Bool("B", true, "upper");
  set.String("empty", "", "no default shown");
  // Holds quotes, a tab, a backslash, a newline and a control byte, to show that a text default is
  // printed quoted and escaped, while í is kept.
  std::string* sel = set.String("sel", "día \"a\"\t\\\n\x01", "selector CSS ñ");
  int64_t* zero = set.Int("zero", 0, "zero int");
  set.Int("neg", -5, "negative");
  set.Int("s", 1, "short int");
  stringList none;
  set.Var(&none, "arg", "repeatable");
  stringList some;
  // Filled before Var, so these items become the flag's default.
  some.items = {"a b", "c"};
  set.Var(&some, "pre", "preset");
  set.String("multi", "", "line one\nline two");

  // B comes before arg because its byte is 0x42 and that of a is 0x61. A one-letter boolean has
  // its text on the same line after a tab; s is one letter too, but its type word moves the text
  // to a line of its own. Both lines of multi get the same indent.
  const std::string expected =
      "Usage of cmd:\n"
      "  -B\tupper (default true)\n"
      "  -arg value\n    \trepeatable\n"
      "  -empty string\n    \tno default shown\n"
      "  -headless\n    \tmodo headless (--headless=new)\n"
      "  -multi string\n    \tline one\n    \tline two\n"
      "  -neg int\n    \tnegative (default -5)\n"
      "  -pre value\n    \tpreset (default [a b c])\n"
      "  -s int\n    \tshort int (default 1)\n"
      "  -sel string\n    \tselector CSS ñ (default \"día \\\"a\\\"\\t\\\\\\n\\x01\")\n"
      "  -x\tu\n"
      "  -zero int\n    \tzero int\n";
  EXPECT_EQ(set.Usage(), expected);

  // Defaults are what the values held when defined, not after parsing.
  ASSERT_TRUE(set.Parse(Args{"-sel=other", "-zero=7", "-arg=z", "-pre=d", "-x"}).has_value());
  EXPECT_EQ(*sel, "other");
  EXPECT_EQ(*zero, 7);
  // The parse has appended "d" to a list that already held items, so the listing would differ here
  // if it read live values.
  EXPECT_EQ(set.Usage(), expected);
}

TEST(FlagUsage, BackQuotedNameReplacesTypeWord) {
  // The word inside the first pair of back quotes replaces the type word, and those quotes are
  // dropped from the text. A second pair is left alone, and so is a single back quote. An empty
  // pair gives an empty word, so that flag is listed by its bare name. With a word, even a
  // one-letter boolean has its text on the next line.
  FlagSet set("cmd");
  set.String("out", "", "write to `file` instead");
  set.Bool("v", false, "level `n`");
  set.Int("lone", 0, "it`s one back quote");
  set.String("two", "", "`a` then `b`");
  set.Int("empty", 0, "``nothing");
  EXPECT_EQ(set.Usage(),
            "Usage of cmd:\n"
            "  -empty\n    \tnothing\n"
            "  -lone int\n    \tit`s one back quote\n"
            "  -out file\n    \twrite to file instead\n"
            "  -two a\n    \ta then `b`\n"
            "  -v n\n    \tlevel n\n");
}

TEST(FlagUsage, NamelessSetAndNoFlags) {
  // An empty name drops the "of" as well.
  EXPECT_EQ(FlagSet("").Usage(), "Usage:\n");
  EXPECT_EQ(FlagSet("cmd").Usage(), "Usage of cmd:\n");
}

TEST(FlagDeathTest, RedefinedNameIsAProgrammingError) {
  // The clash is on the name alone, since the two definitions differ in type. The block runs in a
  // child process whose standard error is matched against the pattern, so its death does not end
  // the test program.
  EXPECT_DEATH(
      {
        FlagSet set("cmd");
        set.Int("port", 1, "");
        set.String("port", "", "");
      },
      "flag redefined: port");
}

}  // namespace
}  // namespace brovik
