/*
 * Checks how start-up arguments become an action and what that does to the main window. The first
 * test calls the parser directly with a table of argument lists. The second sends reopen events to
 * a running headless app and reads back visibility and recorded window operations. The third
 * builds the app itself, because there the arguments and the backend go in through the run
 * options. Queued work has to be drained with run_until_idle before a window's state is checked.
 */
#include "lib/launch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "test_app.h"

namespace {
using vr_screenshot_lib::launch::Action;
using vr_screenshot_lib::launch::CommandLine;
using vr_screenshot_lib::launch::parse_command_line;

// Repeating one action is accepted, while two different actions conflict in either order. Help is
// a separate flag, so "-h" with "--record" keeps Record and sets the flag.
TEST(CommandLine, ReadsTheTwoActionsAndRefusesTheRest) {
  struct Case {
    std::vector<std::string> args;
    std::optional<CommandLine> want;  // nullopt: refused
    // Defaults to empty so that accepted rows can leave it out.
    const char* error = "";
  } cases[] = {
      {{}, CommandLine{Action::Open, false}},
      {{"--screenshot"}, CommandLine{Action::Screenshot, false}},
      {{"--record"}, CommandLine{Action::Record, false}},
      {{"--screenshot", "--screenshot"}, CommandLine{Action::Screenshot, false}},
      {{"--help"}, CommandLine{Action::Open, true}},
      {{"-h", "--record"}, CommandLine{Action::Record, true}},
      {{"--screenshot", "--record"}, std::nullopt, "--screenshot and --record cannot be given together"},
      {{"--record", "--screenshot"}, std::nullopt, "--screenshot and --record cannot be given together"},
      {{"--screen"}, std::nullopt, "unknown argument \"--screen\""},
      {{"--SCREENSHOT"}, std::nullopt, "unknown argument \"--SCREENSHOT\""},
      {{"--screenshot="}, std::nullopt, "unknown argument \"--screenshot=\""},
      {{"screenshot"}, std::nullopt, "unknown argument \"screenshot\""},
      {{""}, std::nullopt, "unknown argument \"\""},
      {{"--screenshot", "file.png"}, std::nullopt, "unknown argument \"file.png\""},
  };
  for (const auto& c : cases) {
    auto got = parse_command_line(c.args);
    std::string what;
    // The brackets keep an empty argument visible in a failure message, as "[]".
    for (const auto& a : c.args) what += "[" + a + "]";
    if (c.want) {
      // The streamed text is evaluated only when the assertion fails, so error() is not called on
      // a result that holds a value.
      ASSERT_TRUE(got) << what << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << what;
    } else {
      ASSERT_FALSE(got) << what;
      EXPECT_EQ(got.error(), c.error) << what;
    }
  }
}

// A second launch's arguments come from another process: a plain one shows
// main, one that does not read leaves everything as it is.
TEST(CommandLine, ASecondLaunchThatDoesNotReadChangesNothing) {
  tovik_test::HeadlessRun run(tovik_test::make_temp_dir("launch"));
  run.run([](fw::App& app, fw::HeadlessBackend& b) {
    auto main = app.get_window("main");
    ASSERT_NE(main, nullptr);
    main->hide();
    b.run_until_idle();
    for (std::vector<std::string> args : {std::vector<std::string>{"--bogus"}, {"--screenshot", "--record"}}) {
      // Cleared per round, so the empty list below speaks for this event alone.
      b.clear_records();
      fw::RunEvent reopen{fw::RunEventType::Reopen};
      reopen.args = args;
      app.handle_run_event(reopen);
      b.run_until_idle();
      EXPECT_FALSE(main->is_visible()) << args[0];
      EXPECT_TRUE(b.ops().empty()) << args[0];
    }
    fw::RunEvent plain{fw::RunEventType::Reopen};
    app.handle_run_event(plain);
    b.run_until_idle();
    EXPECT_TRUE(main->is_visible());
  });
}

// Started with an action, the program keeps main out of the picture and hands
// the launcher's token on for the window the action shows.
TEST(CommandLine, StartedWithAnActionMainStaysHiddenAndTheTokenIsHandedOn) {
  for (const bool with_action : {false, true}) {
    ::setenv("DESKTOP_STARTUP_ID", "core-test_TIME5", 1);
    ::setenv("XDG_ACTIVATION_TOKEN", "wl-token", 1);
    auto b = std::make_unique<fw::HeadlessBackend>();
    // Ownership moves into the options, so this plain pointer is kept for the checks made while
    // the app runs.
    fw::HeadlessBackend* backend = b.get();
    vr_screenshot_lib::RunOptions opts;
    opts.backend = std::move(b);
    opts.paths = tovik_test::paths_under(tovik_test::make_temp_dir("launch-start"));
    opts.single_instance = false;
    if (with_action) opts.args = {"--record"};
    // The variables are unset straight after this call, so the tokens checked later must have been
    // read while building. Unsetting before the assertion also keeps a failed build from leaking
    // them into later tests.
    auto built = vr_screenshot_lib::build_app(std::move(opts));
    ::unsetenv("DESKTOP_STARTUP_ID");
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    ASSERT_TRUE(built) << built.error();
    fw::App& app = **built;
    // Queued before run starts the loop; request_exit at its end lets run return.
    app.post([&] {
      backend->run_until_idle();
      auto main = app.get_window("main");
      ASSERT_NE(main, nullptr);
      EXPECT_EQ(main->is_visible(), !with_action);
      const auto tokens = backend->activation_tokens();
      if (with_action) {
        ASSERT_EQ(tokens.size(), 1u);
        EXPECT_EQ(tokens[0].startup_id, "core-test_TIME5");
        EXPECT_EQ(tokens[0].activation_token, "wl-token");
      } else {
        EXPECT_TRUE(tokens.empty()) << "a plain start leaves its token to the toolkit";
      }
      app.request_exit(0);
    });
    app.run(vr_screenshot_lib::handle_run_event);
  }
}

}  // namespace
