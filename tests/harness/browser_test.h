// The base of the end-to-end tests that drive the program's one shared
// headless Chromium: commands run against it, evaluate reads the page's
// state back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness/chromium.h"
#include "tests/harness/run.h"

namespace brovik::e2e {

class BrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Chromium::shared(); }

  // Runs brovik with the shared browser's port after the arguments.
  static RunResult run(std::vector<std::string> args, const RunOptions& opts = {}) {
    args.push_back("--port");
    args.push_back(Chromium::shared().portText());
    return runBrovik(args, opts);
  }

  // What evaluate prints for js, without its newline; "error: " and its
  // standard error when it fails.
  static std::string eval(const std::string& js) {
    RunResult r = run({"evaluate", "--js", js});
    return r.status == 0 ? r.out.substr(0, r.out.size() - 1) : "error: " + r.err;
  }

  // The snapshot's standard output; the command must succeed silently
  // otherwise.
  static std::string snapshot(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "snapshot");
    RunResult r = run(args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    return r.out;
  }

  // Runs a command that must fail with exactly err on standard error and
  // nothing on standard output.
  static void fails(const std::vector<std::string>& args, const std::string& err, int status = 1) {
    RunResult r = run(args);
    std::string what;
    for (const auto& a : args) what += " " + a;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err, err) << what;
    EXPECT_EQ(r.status, status) << what;
  }

  // Runs a batch of these lines against the shared browser.
  static RunResult batch(const std::string& lines) {
    RunOptions opts;
    opts.input = lines;
    return run({"batch"}, opts);
  }

  // Runs a command that must succeed silently.
  static void quiet(const std::vector<std::string>& args) {
    RunResult r = run(args);
    std::string what;
    for (const auto& a : args) what += " " + a;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err, "") << what;
    EXPECT_EQ(r.status, 0) << what;
  }
};

}  // namespace brovik::e2e
