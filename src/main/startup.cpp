#include "main/startup.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "db/migrations.h"
#include "http/server.h"
#include "main/app.h"
#include "main/server_lock.h"

namespace app {

namespace {

// Descriptors that are not connections: the database files, mail batches,
// standard streams, the listener, and each I/O thread's poller.
std::size_t reserved_descriptors(std::size_t io_threads) { return 64 + 4 * io_threads; }

}  // namespace

void tune_allocator() {
  // glibc gives a thread's free heap top back to the system once it exceeds
  // the trim threshold (128 KiB by default), which with pages of tens of
  // kilobytes built on many threads meant an madvise and its TLB flushes
  // after nearly every request. Above a few pages' worth it stays.
  constexpr int kTrimThreshold = 4 * 1024 * 1024;
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  // Setting a threshold ends glibc's own raising of the mmap threshold (to
  // the size of each mapped block freed), so every block over 128 KiB was
  // mapped and unmapped again: a daily page of a club of 200 (about 5 MiB)
  // paid some 1,300 page faults and an munmap per view, half its time.
  // Blocks below this come from the heap, as they would have after the
  // first such page.
  constexpr int kMmapThreshold = 16 * 1024 * 1024;
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
}

std::size_t raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit = raised;
    } else {
      std::fprintf(stderr, "Could not raise the open-file limit from %llu: %s\n",
                   static_cast<unsigned long long>(limit.rlim_cur), std::strerror(errno));
    }
  }
  return limit.rlim_cur == RLIM_INFINITY ? 0 : static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t connection_bound(std::size_t descriptors, std::size_t io_threads,
                             std::size_t configured) {
  if (descriptors == 0) return configured;
  const std::size_t reserve = reserved_descriptors(io_threads);
  const std::size_t room = descriptors > reserve + 16 ? descriptors - reserve : 16;
  if (configured == 0) return room;
  if (configured > room) {
    std::fprintf(stderr, "MAX_CONNECTIONS %zu is more than %zu open files allow; using %zu\n",
                 configured, descriptors, room);
    return room;
  }
  return configured;
}

int run_server(const Settings& settings) {
  std::printf("Starting Rallyboard Tracker Server on port %u...\n\n",
              unsigned{settings.listen.port});

  auto pool = db::create_pool(settings.database_path);
  if (!pool) {
    std::fprintf(stderr, "Failed to create database pool: %s\n", pool.error().message.c_str());
    return 1;
  }
  // Held until the process ends, so that a restore refuses to replace the
  // file under it. Where the lock file cannot be made, neither can a
  // restore's copy beside the database, so serving on is safe.
  auto restore_guard = ServerLock::share(settings.database_path);
  const std::size_t io_threads = http::default_io_threads();
  const std::size_t max_connections =
      connection_bound(raise_descriptor_limit(), io_threads, settings.max_connections);

  std::unique_ptr<App> app;
  try {
    app = std::make_unique<App>(settings, *pool, max_connections, io_threads);
  } catch (const std::exception&) {
    std::fprintf(stderr, "Failed building the Runtime\n");
    return 1;
  }
  if (auto bound = app->bind(settings.listen.address, settings.listen.port); !bound) {
    std::fprintf(stderr, "Failed to bind %s: %s\n", endpoint_text(settings.listen).c_str(),
                 bound.error().c_str());
    return 1;
  }
  // What start-up freed (the chart library read and compressed, the
  // migrations' work) lies below the trim threshold and would stay
  // resident for the server's life.
  malloc_trim(0);
  const std::string url = base_url(settings.listen);
  const char* base = url.c_str();

  const auto& library = app->chart_library();
  if (settings.chart_library_cdn.empty() && !library.available()) {
    std::fprintf(stderr,
                 "Chart library not found (%s): pages will show no charts; install "
                 "libjs-chart.js or set CHART_LIBRARY_FILE\n",
                 library.error().c_str());
  }
  std::printf("✅ Server running at %s\n", base);
  std::printf("📊 Leaderboard: %s/leaderboard\n", base);
  std::printf("📜 Match History: %s/matches\n", base);
  std::printf("👥 Players: %s/players\n", base);
  std::printf("⚖️  Team Balancer: %s/balance\n", base);
  std::printf("➕ Add Player: %s/players/new\n", base);
  std::printf("🎾 Record Match: %s/matches/new\n\n", base);
  std::fflush(stdout);

  app->stop_on_signals();
  std::string why = app->run();
  if (why.empty()) return 0;
  std::fprintf(stderr, "Server error: %s\n", why.c_str());
  if (app->cut_off()) {
    // Joining handlers still running past the grace would hold the exit;
    // the database file is safe without them.
    std::fflush(stderr);
    std::_Exit(1);
  }
  app->shutdown();  // long work ends early; ~App waits for it
  return 1;
}

}  // namespace app
