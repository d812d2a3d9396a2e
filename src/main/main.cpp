// Entry point: `rallyboard demo` runs the simulated tournament, `export`
// and `import` move data in and out as CSV (main/data_commands.h); anything
// else starts the web server.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "http/decode.h"
#include "main/data_commands.h"
#include "main/settings.h"
#include "main/startup.h"
#include "simple_demo/demo_command.h"

int main(int argc, char** argv) {
  app::tune_allocator();
  // Line-buffered even into a pipe, so a service manager sees each line at once.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  std::printf("🏓 Rallyboard Tracker v3.0\n");
  std::printf("==============================\n\n");

  for (int i = 1; i < argc; ++i) {
    if (!common::utf8::is_valid(argv[i])) {
      std::fprintf(stderr, "Error: command-line argument %d is not valid UTF-8\n", i);
      return 1;
    }
  }

  const app::Settings settings = app::settings_from_environment();
  if (argc >= 2 && std::strcmp(argv[1], "demo") == 0) {
    simple_demo::run_demo(settings.database_path, std::cout);
    std::cout.flush();
    return 0;
  }
  if (argc >= 2 && (std::strcmp(argv[1], "export") == 0 || std::strcmp(argv[1], "import") == 0)) {
    std::vector<std::string> args(argv + 2, argv + argc);
    return std::strcmp(argv[1], "export") == 0 ? app::run_export_command(settings, args)
                                               : app::run_import_command(settings, args);
  }
  // The server builds its runtime; the demo needs none.
  return app::run_server(settings);
}
