// Runs tests/standin/flintmill_standin.py on a socket in a directory, for
// tests that talk to a daemon through real sockets: the one wrapper of the
// stand-in for C++ tests.
//
// Link the `standin_fixture` CMake target: it supplies FLINTSEARCH_PYTHON
// and FLINTSEARCH_STANDIN (the interpreter and the script); a test run
// under the private compositor defines them itself, with /usr/bin/python3.
// The environment variable FLINTSEARCH_STANDIN, which the end-to-end
// scripts get too, overrides the script: a test program that runs as
// another user than the checkout's owner points it at a copy that user can
// read.
//
//     StandinDaemon daemon(StandinDaemon::script({R"({"reply":"{\"type\":\"ok\"}"})"}));
//     ASSERT_TRUE(daemon.running()) << daemon.failure();
//     ... connect to daemon.socket_path() ...
//     EXPECT_EQ(daemon.log(), "...request line...\n");
//
// The object owns the child process, and the temporary directory it makes
// when it is given none (a given directory stays the caller's, so a daemon
// started again in it keeps its socket path and its log). Its destructor
// stops the daemon (SIGTERM, then SIGKILL after 5 s). A test that runs a
// main loop passes a wait that keeps the loop going while Python starts.
// Use it from one thread. It opens no descriptor that outlives the
// constructor, and the child inherits none but the standard three, so
// descriptor counts taken after construction stay meaningful.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace flintsearch::testing {

class StandinDaemon {
  public:
    // What the daemon answers from: a script (one JSON action per line, one
    // per connection), answers (one JSON object per line, by query text) or
    // a corpus directory.
    struct Source {
        std::string option;  // "--script", "--answers", "--corpus" or empty
        std::vector<std::string> lines;
        std::string corpus_dir;
    };

    static Source script(std::vector<std::string> lines) {
        return Source{"--script", std::move(lines), {}};
    }
    static Source answers(std::vector<std::string> lines) {
        return Source{"--answers", std::move(lines), {}};
    }
    static Source corpus(std::string dir) { return Source{"--corpus", {}, std::move(dir)}; }

    // Waits until ready() holds or the limit passes; says whether it held.
    using Wait =
        std::function<bool(const std::function<bool()>& ready, std::chrono::milliseconds limit)>;

    explicit StandinDaemon(const Source& source, std::string dir = {}, const Wait& wait = {}) {
        if (dir.empty()) {
            char pattern[] = "/tmp/flintmill-standin-XXXXXX";
            if (::mkdtemp(pattern) == nullptr) {
                failure_ = "mkdtemp failed";
                return;
            }
            dir_ = pattern;
            owns_dir_ = true;
        } else {
            dir_ = std::move(dir);
        }
        socket_path_ = dir_ + "/flintmill.sock";
        log_path_ = dir_ + "/requests.log";
        const std::string ready = dir_ + "/ready";
        std::error_code ignored;
        std::filesystem::remove(ready, ignored);  // a daemon started before in dir

        const char* copy = std::getenv("FLINTSEARCH_STANDIN");
        std::vector<std::string> args = {FLINTSEARCH_PYTHON,
                                         copy != nullptr ? copy : FLINTSEARCH_STANDIN,
                                         "--socket",
                                         socket_path_,
                                         "--log",
                                         log_path_,
                                         "--ready-file",
                                         ready};
        if (!source.corpus_dir.empty()) {
            args.insert(args.end(), {source.option, source.corpus_dir});
        } else if (!source.lines.empty()) {
            const std::string lines_path = dir_ + "/source.jsonl";
            std::ofstream out(lines_path, std::ios::binary);
            for (const auto& line : source.lines) {
                out << line << '\n';
            }
            args.insert(args.end(), {source.option, lines_path});
        }
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            failure_ = "cannot start " + args[0];
            return;
        }
        // Python takes a moment to start; the ready file says it listens.
        bool exited = false;
        const auto ready_or_exited = [&] {
            if (std::filesystem::exists(ready)) {
                return true;
            }
            int status = 0;
            exited = ::waitpid(pid_, &status, WNOHANG) == pid_;
            return exited;
        };
        const auto limit = std::chrono::seconds(20);
        if (wait ? wait(ready_or_exited, limit) : poll(ready_or_exited, limit)) {
            if (exited) {
                pid_ = -1;
                failure_ = "the stand-in daemon exited before it was ready";
            }
            return;
        }
        failure_ = "the stand-in daemon did not get ready within 20 s";
    }

    StandinDaemon(const StandinDaemon&) = delete;
    StandinDaemon& operator=(const StandinDaemon&) = delete;

    ~StandinDaemon() {
        stop();
        if (owns_dir_) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }

    bool running() const { return pid_ > 0 && failure_.empty(); }
    const std::string& failure() const { return failure_; }
    const std::string& socket_path() const { return socket_path_; }
    const std::string& dir() const { return dir_; }

    // Every byte the daemon has received so far, in arrival order.
    std::string log() const {
        std::ifstream in(log_path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Ends the daemon at once (SIGKILL) and waits for it; its socket file
    // stays behind, so a connect is refused. Idempotent.
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    // Stops the daemon, which removes its socket, and waits for it;
    // idempotent.
    void stop() {
        if (pid_ <= 0) {
            return;
        }
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }

  private:
    static bool poll(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!ready()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    pid_t pid_ = -1;
    bool owns_dir_ = false;
    std::string dir_;
    std::string socket_path_;
    std::string log_path_;
    std::string failure_;
};

}  // namespace flintsearch::testing
