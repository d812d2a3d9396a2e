// Entry point: `rallyboard demo` runs the simulated tournament, `backup`,
// `restore` and `check` look after the database file, `export` and `import`
// move data in and out as CSV (main/data_commands.h), `--version` says which
// build this is; anything else starts the web server.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "http/decode.h"
#include "main/backup.h"
#include "main/check.h"
#include "main/data_commands.h"
#include "main/listen.h"
#include "main/settings.h"
#include "main/startup.h"
#include "simple_demo/demo_command.h"

namespace {

// sysexits' EX_CONFIG: the service does not restart into the same mistake.
constexpr int kBadSetting = 78;
constexpr int kUsage = 2;

int usage(const char* line) {
  std::fprintf(stderr, "Usage: %s\n", line);
  return kUsage;
}

}  // namespace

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
  const std::string_view command = argc >= 2 ? argv[1] : "";
  if (command == "demo") {
    simple_demo::run_demo(settings.database_path, std::cout);
    std::cout.flush();
    return 0;
  }
  if (command == "--version") {
    std::printf("rallyboard %s\n", RALLYBOARD_VERSION);
    return 0;
  }
  if (command == "backup") {
    if (argc != 3) return usage("rallyboard backup DEST (a file or a folder)");
    return app::run_backup(settings.database_path, argv[2], app::backup_keep_from_environment());
  }
  if (command == "restore") {
    if (argc != 3) return usage("rallyboard restore SRC");
    return app::run_restore(settings.database_path, argv[2]);
  }
  if (command == "check") {
    if (argc > 3) return usage("rallyboard check [FILE]");
    return app::run_check(argc == 3 ? argv[2] : settings.database_path, std::cout);
  }
  if (command == "export" || command == "import") {
    std::vector<std::string> args(argv + 2, argv + argc);
    return command == "export" ? app::run_export_command(settings, args)
                               : app::run_import_command(settings, args);
  }
  auto listen = app::listen_endpoint_from_environment();
  if (!listen) {
    std::fprintf(stderr, "%s\n", listen.error().c_str());
    return kBadSetting;
  }
  // The server builds its runtime; the demo needs none.
  return app::run_server(settings);
}
