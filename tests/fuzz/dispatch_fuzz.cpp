// Arbitrary messages from a page: none may crash the core, and each is answered
// exactly once.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "framework/app.h"
#include "framework/bridge.h"
#include "framework/headless.h"
#include "lib/lib.h"

namespace {

fw::App* the_app() {
  static std::unique_ptr<fw::App> app = [] {
    auto root = std::filesystem::temp_directory_path() / ("tovik-fuzz-" + std::to_string(getpid()));
    fw::AppPaths p{root / "data", root / "data", root / "data/logs", root / "tmp", root / "res", root / "autostart"};
    vr_screenshot_lib::RunOptions o;
    o.backend = std::make_unique<fw::HeadlessBackend>();
    o.paths = p;
    o.single_instance = false;
    auto built = vr_screenshot_lib::build_app(std::move(o));
    if (!built) {
      std::fprintf(stderr, "cannot build the app: %s\n", built.error().c_str());
      std::abort();
    }
    fw::WindowDesc main;
    main.label = "main";
    (void)(*built)->create_window(main);
    return std::move(*built);
  }();
  return app.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fw::App* app = the_app();
  auto& backend = static_cast<fw::HeadlessBackend&>(app->backend());
  std::string text(reinterpret_cast<const char*>(data), size);
  // Commands that show dialogs or wait for other work are answered by the
  // headless backend at once; asynchronous ones finish on the task runtime.
  auto answer = backend.invoke("main", text);
  backend.run_until_idle();
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) std::abort();
  auto a = answer.get();
  if (!a.ok && !a.value.is_string()) std::abort();  // failures are texts
  return 0;
}
