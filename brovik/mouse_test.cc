// The mouse subcommand's flags that belong to one operation, refused on
// the others before anything connects.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brovik/dispatch.h"

namespace brovik {
namespace {

TEST(MouseFlags, AnElementOfWheelIsRefusedOnTheOtherOperations) {
  struct Case {
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {{"mouse", "move", "1,2", "--role", "button"}, "brovik: mouse move: --role es de wheel\n"},
      {{"mouse", "down", "--label", "Nombre"}, "brovik: mouse down: --label es de wheel\n"},
      {{"mouse", "up", "--test-id", "pad"}, "brovik: mouse up: --test-id es de wheel\n"},
      {{"mouse", "move", "1,2", "--role", "button", "--name", "Ok"}, "brovik: mouse move: --role es de wheel\n"},
  };
  for (const Case& c : cases) {
    Output out, err;
    EXPECT_EQ(runCommand(out, err, nullptr, c.words), 2) << c.words[1] << " " << c.words.back();
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(err.take(), c.err);
  }
}

}  // namespace
}  // namespace brovik
