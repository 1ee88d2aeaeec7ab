// The update task of the program, run once by a small program of its own so a
// test can point it at a server of its own and watch this executable be
// replaced while it runs:
//   update_runner <manifest address> <public key, Base64> <CA file>
// Prints "update task ended" when the task is over, then waits for its
// standard input to close.
#include <iostream>
#include <string>

#include "framework/app.h"
#include "framework/headless.h"
#include "framework/paths.h"
#include "setup/system.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: update_runner <manifest address> <public key> <CA file>\n";
    return 2;
  }
  fw::Context ctx;
  ctx.product_name = "TovikAI截图";
  ctx.version = "1.1.1";
  ctx.identifier = "ziv.ivorivuzovizoza.vez";
  ctx.updater = fw::UpdaterConfig{{argv[1]}, argv[2]};
  ctx.https_ca_file = argv[3];
  fw::log::Config log;
  log.to_stdout = true;
  fw::AppPaths paths;  // nothing is kept on disk
  fw::Builder builder;
  builder.plugin(fw::make_log_plugin()).log_config(log).paths(paths);
  auto app = builder.build(std::move(ctx), std::make_unique<fw::HeadlessBackend>());
  if (!app) {
    std::cerr << app.error() << "\n";
    return 1;
  }
  vr_screenshot_lib::setup::system::run_update(**app);
  std::cout << "update task ended" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
