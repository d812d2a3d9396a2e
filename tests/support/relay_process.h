// The loopback SMTP relay of smtp_relay.py as a child process, for
// in-process tests of the real sender: started with the library's options
// (a JSON object, e.g. {"hold_from": 2}), stopped by its pid when destroyed.
// RALLYBOARD_RELAY_SCRIPT is the script's path, set by the build.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mail/smtp_mailer.h"

// POSIX leaves this declaration to the program. It is passed on so that the relay inherits the
// test's environment.
extern char** environ;

namespace testing_support {

// The constructor returns only after the relay has printed one line of JSON with its settings and
// two file paths; the other methods work through those files.
class RelayProcess {
 public:
  explicit RelayProcess(const std::string& options = "{}") {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe's write end becomes the child's standard output first; only then can both original
    // descriptors be closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    // argv takes pointers to mutable characters, so these strings must live until posix_spawn
    // returns.
    std::string python = "/usr/bin/python3", script = RALLYBOARD_RELAY_SCRIPT,
                managed = "--managed", opts = options;
    char* argv[] = {python.data(), script.data(), managed.data(), opts.data(), nullptr};
    int spawned = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    if (spawned != 0) throw std::runtime_error("the relay did not start");
    std::string line;
    // A pipe may deliver the line in pieces. The 30 seconds apply to each wait, not to the whole
    // loop. As the parent has closed its write end, a relay that exits early gives a read of 0
    // instead of a full wait.
    while (line.find('\n') == std::string::npos) {
      pollfd p{out_, POLLIN, 0};
      char buf[4096];
      ssize_t n = ::poll(&p, 1, 30'000) == 1 ? ::read(out_, buf, sizeof buf) : 0;
      if (n <= 0) {
        // A constructor that throws never gets its destructor run, so the child is stopped here.
        stop();
        throw std::runtime_error("the relay did not say where it listens");
      }
      line.append(buf, static_cast<std::size_t>(n));
    }
    auto ready = nlohmann::json::parse(line.substr(0, line.find('\n')));
    const auto& env = ready.at("env");
    settings_.relay_host = env.at("SMTP_RELAY_HOST");
    // The port arrives as text, so "2525" becomes 2525.
    settings_.port = static_cast<std::uint16_t>(std::stoi(env.at("SMTP_PORT").get<std::string>()));
    settings_.sender_address = env.at("SMTP_SENDER_ADDRESS");
    settings_.password = env.at("SMTP_PASSWORD");
    settings_.ca_file = env.value("SMTP_CA_FILE", "");
    records_path_ = ready.at("records");
    release_path_ = ready.at("release");
  }
  ~RelayProcess() { stop(); }
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;

  // The sender's settings for this relay.
  mail::SmtpSettings settings() const { return settings_; }

  // How many records of `event` ("connect", "message", "holding"...) so far.
  int count(std::string_view event) const {
    // Each call reads the records from the start; a file that can't be opened counts as 0.
    std::ifstream in(records_path_);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && nlohmann::json::parse(line).value("event", "") == event) ++n;
    }
    return n;
  }

  // Counts run from the relay's start, so waiting for a second message takes at_least = 2. Records
  // already there return true without a sleep.
  bool wait_for(std::string_view event, int at_least,
                std::chrono::seconds timeout = std::chrono::seconds(20)) const {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (count(event) < at_least) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Lets held answers through.
  void release() const { std::ofstream(release_path_).put('\n'); }

 private:
  void stop() {
    // The check matters because kill() with -1 would signal every process it may reach. Resetting
    // both fields makes a second call do nothing.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  mail::SmtpSettings settings_;
  std::string records_path_;
  std::string release_path_;
};

}  // namespace testing_support
