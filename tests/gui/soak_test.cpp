// A long run of searches through the real dispatch path: text set on search
// entries wired with connect_search_entry, the 150 ms debounce, a detached
// worker per search, the outcome poll and the real renderer. The daemon is a
// small server of the test's own that answers by the query's first word, so
// searches running side by side on several entries each know the row they
// must end in. Afterwards threads, descriptors, timers, main-loop sources
// and resident memory must be back where they started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gui_support.hpp"
#include "standin_fixture.hpp"
#include "window/launcher_window.hpp"
#include "window/result_rows.hpp"
#include "window/row_text.hpp"
#include "window/search_dispatch.hpp"
#include "wire/protocol.hpp"

namespace flintsearch::client {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using flintsearch::testing::StandinDaemon;

// What the daemon answers, picked by the query's first word:
//   hits N        1 to 3 hits with the paths /soak/N/0, /soak/N/1, ...
//   slow N MS     the same after MS milliseconds
//   none N        no hits
//   error N       an error reply "index busy N"
//   ok N          an ok reply (which a query should never get)
//   bad N         a reply that is not a valid hits reply (three forms)
//   silent N      closes without a word
//   hang N        never answers; holds the connection until the client
//                 closes it
// The stand-in daemon gets one such answer for each query text the test
// will type (its --answers), since twelve lanes connect in no fixed order.

// The bad replies exactly as the server words them.
std::string bad_reply(int n) {
    switch (n % 3) {
        case 0:
            return "garbage " + std::to_string(n);
        case 1:
            return "\xff\xfe " + std::to_string(n);
        default:
            return "{\"type\":\"hits\",\"hits\":[{\"title\":" + std::to_string(n) + "}]}";
    }
}

// The stand-in's action for a query text of the forms above.
nlohmann::json answer(const std::string& query) {
    std::istringstream words(query);
    std::string kind;
    int n = 0;
    int ms = 0;
    words >> kind >> n >> ms;
    nlohmann::json action{{"query", query}};
    if (kind == "hits" || kind == "slow") {
        nlohmann::json hits = nlohmann::json::array();
        for (int i = 0; i < 1 + n % 3; ++i) {
            hits.push_back({{"title", "T" + std::to_string(n)},
                            {"path", "/soak/" + std::to_string(n) + "/" + std::to_string(i)},
                            {"snippet", "s"},
                            {"score", 0.5}});
        }
        action["reply"] = {{"type", "hits"}, {"hits", hits}};
        if (kind == "slow") {
            action["delay_ms"] = ms;
        }
    } else if (kind == "none") {
        action["reply"] = R"({"type":"hits","hits":[]})";
    } else if (kind == "error") {
        action["reply"] = {{"type", "error"}, {"message", "index busy " + std::to_string(n)}};
    } else if (kind == "ok") {
        action["reply"] = R"({"type":"ok"})";
    } else if (kind == "bad") {
        std::string hex;
        for (const unsigned char c : bad_reply(n)) {
            static constexpr char DIGITS[] = "0123456789abcdef";
            hex += DIGITS[c >> 4];
            hex += DIGITS[c & 15];
        }
        action["reply_hex"] = hex;
    } else if (kind == "silent") {
        action["close_silently"] = true;
    } else if (kind == "hang") {
        action["hang"] = true;
    }
    return action;
}

std::string decoder_failure(const std::string& reply) {
    auto decoded = decode_response(reply);
    return decoded ? std::string("(decodes)") : decoded.error().description;
}

std::string client_error_row(const std::string& text) {
    return std::string(window::CLIENT_ERROR_PREFIX) + text;
}

// What the process holds, from /proc/self.
struct Resources {
    long threads = 0;
    long unnamed_threads = 0;  // named like the main thread, as the search workers are
    long fds = 0;
    long posix_timers = 0;
    long sources = 0;
    long rss_kib = 0;
};

long count_entries(const char* directory) {
    long n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(directory)) {
        ++n;
    }
    return n;
}

long count_prefixed_lines(const char* file, const std::string& prefix) {
    std::ifstream in(file);
    long n = 0;
    for (std::string line; std::getline(in, line);) {
        n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
}

std::string first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Threads that carry the process's own name: the main thread and every
// thread nobody named, which includes the search workers (GLib names its
// helpers "gmain", "pool", ...).
long count_unnamed_threads() {
    const std::string own = first_line("/proc/self/comm");
    long n = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        n += first_line(task.path() / "comm") == own ? 1 : 0;
    }
    return n;
}

long rss_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Sources attached to the default main context: every id below a freshly
// attached source's that still names a live source.
long count_sources() {
    GSource* probe = g_idle_source_new();
    const guint top = g_source_attach(probe, nullptr);
    long n = 0;
    for (guint id = 1; id < top; ++id) {
        GSource* source = g_main_context_find_source_by_id(nullptr, id);
        n += source != nullptr && !g_source_is_destroyed(source) ? 1 : 0;
    }
    g_source_destroy(probe);
    g_source_unref(probe);
    return n;
}

Resources resources() {
    Resources r;
    r.threads = count_entries("/proc/self/task");
    r.unnamed_threads = count_unnamed_threads();
    r.fds = count_entries("/proc/self/fd");  // the iterator's own descriptor counts both times
    r.posix_timers = count_prefixed_lines("/proc/self/timers", "ID:");
    r.sources = count_sources();
    r.rss_kib = rss_kib();
    return r;
}

// One search: the text typed last and the row it must end in.
struct Search {
    std::string text;
    std::string expected;
};

// An entry and a list in a window of their own (not shown), wired as the
// launcher wires them, with a slot of their own.
struct Lane {
    GtkWidget* window = nullptr;
    GtkWidget* entry = nullptr;
    GtkListBox* list = nullptr;
    PendingSearchSlotRef slot = std::make_shared<PendingSearchSlot>();

    enum class Step { Idle, Prefix, Waiting } step = Step::Idle;
    const Search* search = nullptr;
    Clock::time_point due;  // when the full text goes in (Prefix), or the give-up time

    Lane(const std::filesystem::path& runtime, std::chrono::milliseconds exchange_timeout) {
        slot->socket_path = (runtime / "flintmill.sock").string();
        slot->exchange_limits.timeout = exchange_timeout;
        window = gtk_window_new();
        g_object_ref_sink(window);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        entry = gtk_search_entry_new();
        list = GTK_LIST_BOX(gtk_list_box_new());
        gtk_box_append(GTK_BOX(box), entry);
        gtk_box_append(GTK_BOX(box), GTK_WIDGET(list));
        gtk_window_set_child(GTK_WINDOW(window), box);
        gtk_list_box_append(list, window::message_row(window::HINT_TEXT));
        window::connect_search_entry(GTK_EDITABLE(entry), list, slot);
    }
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;
    ~Lane() {
        gtk_window_destroy(GTK_WINDOW(window));
        g_object_unref(window);
    }

    void type(const std::string& text) { gtk_editable_set_text(GTK_EDITABLE(entry), text.c_str()); }

    std::string shown() const { return gui_test::shown_rows(list); }
};

// The stand-in daemon, in a process of its own so that its threads and
// sockets never count as the launcher's, started (and started again) on the
// socket in dir. It logs the request lines it receives.
class Daemon {
  public:
    explicit Daemon(const fs::path& dir) : dir_(dir) {}

    // The stand-in, answering each of the query texts as answer() says.
    void start_server(const std::vector<std::string>& queries) {
        std::vector<std::string> lines;
        for (const auto& query : queries) {
            lines.push_back(answer(query).dump());
        }
        start(StandinDaemon::answers(std::move(lines)));
    }

    // The stand-in; connection N takes actions[N], the last one repeats.
    void start_standin(const std::vector<nlohmann::json>& actions) {
        std::vector<std::string> lines;
        for (const auto& action : actions) {
            lines.push_back(action.dump());
        }
        start(StandinDaemon::script(std::move(lines)));
    }

    // Stops the daemon at once. Its socket file stays behind (a connect is
    // then refused) unless remove_socket.
    void stop(bool remove_socket = false) {
        if (standin_) {
            standin_->kill();
        }
        if (remove_socket) {
            fs::remove(dir_ / "flintmill.sock");
        }
    }

    // The query texts received so far, in order, across restarts.
    std::vector<std::string> queries() const {
        std::vector<std::string> result;
        std::istringstream lines(gui_test::read_file(dir_ / "requests.log").value_or(""));
        for (std::string line; std::getline(lines, line);) {
            result.push_back(nlohmann::json::parse(line).at("query").get<std::string>());
        }
        return result;
    }

  private:
    void start(const StandinDaemon::Source& source) {
        standin_.reset();
        standin_.emplace(source, dir_.string(), gui_test::run_until);
        ASSERT_TRUE(standin_->running()) << standin_->failure();
    }

    fs::path dir_;
    std::optional<StandinDaemon> standin_;
};

// Counts the firings of a repeating timer and the longest gap between two.
struct Heartbeat {
    Clock::time_point last = Clock::now();
    Clock::duration longest_gap{};
    long beats = 0;
    guint id = 0;

    explicit Heartbeat(std::chrono::milliseconds period) {
        id = g_timeout_add(static_cast<guint>(period.count()), &Heartbeat::beat, this);
    }
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;
    ~Heartbeat() { g_source_remove(id); }

    void restart() {
        last = Clock::now();
        longest_gap = {};
        beats = 0;
    }
    static gboolean beat(gpointer data) {
        auto* self = static_cast<Heartbeat*>(data);
        const auto now = Clock::now();
        self->longest_gap = std::max(self->longest_gap, now - self->last);
        self->last = now;
        ++self->beats;
        return G_SOURCE_CONTINUE;
    }
};

long ms(Clock::duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The test's own small pseudo-random sequence, so every run is the same.
struct Lcg {
    std::uint64_t state;
    unsigned next(unsigned bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<unsigned>((state >> 33) % bound);
    }
};

class Soak : public ::testing::Test {
  protected:
    static constexpr int LANES = 12;
    static constexpr int SEARCHES = 1000;
    static constexpr int BLOCK = 100;  // the daemon changes state between blocks
    static constexpr auto EXCHANGE_TIMEOUT = 400ms;
    // Growth measured over the 1,000 searches: 0.4 to 0.7 MiB (malloc arenas
    // and cached thread stacks of up to 12 workers at once). 2 MiB still
    // catches a leak of 2 KiB a search, less than one leaked hit row.
    static constexpr long RSS_GROWTH_KIB = 2048;

    void SetUp() override { gui_test::test_application(); }

    // What each kind of search must end in when the daemon is up.
    Search daemon_search(int n, unsigned pick, unsigned slow_ms) {
        const std::string id = std::to_string(n);
        std::string hits;
        for (int i = 0; i < 1 + n % 3; ++i) {
            hits += (i > 0 ? "," : "") + ("/soak/" + id + "/" + std::to_string(i));
        }
        // Weights out of 100: quick 35, slow 20, none 10, error 10, ok 5,
        // bad 10, silent 5, hang 5.
        if (pick < 35) {
            return {"hits " + id, hits};
        }
        if (pick < 55) {
            return {"slow " + id + " " + std::to_string(slow_ms), hits};
        }
        if (pick < 65) {
            return {"none " + id, std::string(window::NO_RESULTS_TEXT)};
        }
        if (pick < 75) {
            return {"error " + id, std::string(window::ERROR_PREFIX) + "index busy " + id};
        }
        if (pick < 80) {
            return {"ok " + id, ""};  // the list is left empty
        }
        if (pick < 90) {
            const std::string reply = bad_reply(n);
            return {"bad " + id, client_error_row(n % 3 == 1 ? "stream did not contain valid UTF-8"
                                                             : decoder_failure(reply))};
        }
        if (pick < 95) {
            return {"silent " + id, client_error_row(decoder_failure(""))};
        }
        return {"hang " + id,
                client_error_row("flintmill did not answer within " +
                                 std::to_string(EXCHANGE_TIMEOUT.count()) + " milliseconds")};
    }

    // Runs the searches over the lanes, each lane one search at a time: clear
    // the entry (the hint shows at once), type the first half of the text,
    // the whole text some milliseconds later (within the debounce, so only
    // the whole text is sent), then wait for the list to change from the
    // hint and compare it with the expected row.
    void run_searches(std::vector<std::unique_ptr<Lane>>& lanes,
                      const std::vector<Search>& searches, Lcg& random) {
        std::size_t next = 0;
        std::size_t done = 0;
        const bool finished = gui_test::run_until(
            [&] {
                const auto now = Clock::now();
                for (auto& lane : lanes) {
                    switch (lane->step) {
                        case Lane::Step::Idle:
                            if (next == searches.size()) {
                                break;
                            }
                            lane->search = &searches[next++];
                            lane->type("");
                            if (lane->shown() != window::HINT_TEXT) {
                                ADD_FAILURE()
                                    << "clearing did not show the hint: " << lane->shown();
                            }
                            lane->type(lane->search->text.substr(0, lane->search->text.size() / 2));
                            lane->due = now + std::chrono::milliseconds(random.next(100));
                            lane->step = Lane::Step::Prefix;
                            break;
                        case Lane::Step::Prefix:
                            if (now >= lane->due) {
                                lane->type(lane->search->text);
                                lane->due = now + 10s;
                                lane->step = Lane::Step::Waiting;
                            }
                            break;
                        case Lane::Step::Waiting: {
                            const std::string shown = lane->shown();
                            if (shown == window::HINT_TEXT && now < lane->due) {
                                break;
                            }
                            if (shown != lane->search->expected && failures_++ < 20) {
                                ADD_FAILURE()
                                    << "search \"" << lane->search->text << "\" ended in \""
                                    << shown << "\", expected \"" << lane->search->expected << "\"";
                            }
                            lane->step = Lane::Step::Idle;
                            ++done;
                            break;
                        }
                    }
                }
                return done == searches.size();
            },
            120s);
        ASSERT_TRUE(finished) << done << " of " << searches.size() << " searches ended";
    }

    int failures_ = 0;
};

TEST_F(Soak, ThousandSearchesEndInTheirRowsAndLeaveNothingBehind) {
    const auto started = Clock::now();
    gui_test::TempDir dir;
    Daemon daemon(dir.path());
    std::vector<std::unique_ptr<Lane>> lanes;
    for (int i = 0; i < LANES; ++i) {
        lanes.push_back(std::make_unique<Lane>(dir.path(), EXCHANGE_TIMEOUT));
    }
    Lcg random{20261208};
    Heartbeat heartbeat(10ms);

    // Warm-up: every kind of answer once, all lanes at once, so that lazily
    // created state (malloc arenas, cached thread stacks, GTK's type and
    // style data, the decoder's tables) exists before the first count.
    std::vector<Search> warm_up;
    std::multiset<std::string> sent;
    // One pick from each kind's range of weights, then quick ones.
    const unsigned picks[LANES] = {0, 35, 55, 65, 75, 80, 85, 86, 87, 90, 95, 1};
    for (int i = 0; i < LANES; ++i) {
        warm_up.push_back(daemon_search(SEARCHES + i, picks[i], 30));
        sent.insert(warm_up.back().text);
    }

    // The plan: ten blocks of 100 searches; in block 3 the daemon is gone
    // with its socket, in block 7 its socket is left behind with nobody
    // listening. Elsewhere the mix of answers above.
    std::vector<Search> plan;
    std::map<std::string, int> kinds;
    for (int n = 0; n < SEARCHES; ++n) {
        const int block = n / BLOCK;
        Search search;
        if (block == 3) {
            search = {"absent " + std::to_string(n),
                      client_error_row("No such file or directory (os error 2)")};
        } else if (block == 7) {
            search = {"refused " + std::to_string(n),
                      client_error_row("Connection refused (os error 111)")};
        } else {
            search = daemon_search(n, random.next(100), 5 + random.next(120));
            sent.insert(search.text);
        }
        ++kinds[search.text.substr(0, search.text.find(' '))];
        plan.push_back(std::move(search));
    }
    const std::vector<std::string> answered(sent.begin(), sent.end());
    daemon.start_server(answered);

    run_searches(lanes, warm_up, random);
    ASSERT_EQ(failures_, 0);
    // GtkSearchEntry's own delayed "search-changed" timers and the workers
    // that have delivered but not yet ended settle within a few hundred ms.
    gui_test::run_for(500ms);
    const Resources before = resources();

    heartbeat.restart();
    const auto soak_started = Clock::now();
    for (int block = 0; block < SEARCHES / BLOCK; ++block) {
        if (block == 3) {
            daemon.stop(/*remove_socket=*/true);
        } else if (block == 7) {
            daemon.stop();
        } else if (block == 4 || block == 8) {
            daemon.start_server(answered);
        }
        const std::vector<Search> searches(plan.begin() + block * BLOCK,
                                           plan.begin() + (block + 1) * BLOCK);
        run_searches(lanes, searches, random);
        if (HasFatalFailure()) {
            return;
        }
    }
    const auto soak_time = Clock::now() - soak_started;
    const auto longest_gap = heartbeat.longest_gap;
    EXPECT_EQ(failures_, 0);

    // Every search the daemon could see went out once with its whole text,
    // and no half-typed text ever did.
    const auto received = daemon.queries();
    EXPECT_EQ(std::multiset<std::string>(received.begin(), received.end()), sent);

    // Workers that delivered may still be on their way out, and the
    // entries' own delayed signals still pending; give them a deadline.
    Resources after;
    gui_test::run_until(
        [&] {
            after = resources();
            return after.unnamed_threads <= before.unnamed_threads &&
                   after.threads <= before.threads && after.fds <= before.fds &&
                   after.sources <= before.sources;
        },
        5s);
    std::printf(
        "soak: %d searches on %d lanes in %ld ms (whole test so far %ld ms), longest main-loop "
        "gap %ld ms\n",
        SEARCHES, LANES, ms(soak_time), ms(Clock::now() - started), ms(longest_gap));
    for (const auto& [kind, count] : kinds) {
        std::printf("soak:   %-8s %d\n", kind.c_str(), count);
    }
    std::printf(
        "soak: before/after threads %ld/%ld (unnamed %ld/%ld) fds %ld/%ld posix timers %ld/%ld "
        "sources %ld/%ld VmRSS %ld/%ld KiB\n",
        before.threads, after.threads, before.unnamed_threads, after.unnamed_threads, before.fds,
        after.fds, before.posix_timers, after.posix_timers, before.sources, after.sources,
        before.rss_kib, after.rss_kib);
    RecordProperty("threads", std::to_string(before.threads) + "/" + std::to_string(after.threads));
    RecordProperty("unnamed_threads", std::to_string(before.unnamed_threads) + "/" +
                                          std::to_string(after.unnamed_threads));
    RecordProperty("fds", std::to_string(before.fds) + "/" + std::to_string(after.fds));
    RecordProperty("posix_timers",
                   std::to_string(before.posix_timers) + "/" + std::to_string(after.posix_timers));
    RecordProperty("sources", std::to_string(before.sources) + "/" + std::to_string(after.sources));
    RecordProperty("vmrss_kib",
                   std::to_string(before.rss_kib) + "/" + std::to_string(after.rss_kib));
    RecordProperty("soak_ms", std::to_string(ms(soak_time)));
    RecordProperty("longest_gap_ms", std::to_string(ms(longest_gap)));

    // Every worker has ended. A GLib helper thread that was idle at the
    // first count (an idle "pool" thread) may have ended since; none may
    // have been added.
    EXPECT_EQ(after.unnamed_threads, before.unnamed_threads);
    EXPECT_LE(after.threads, before.threads);
    EXPECT_EQ(after.fds, before.fds);
    EXPECT_EQ(after.posix_timers, before.posix_timers);
    EXPECT_EQ(after.sources, before.sources);
    for (const auto& lane : lanes) {
        EXPECT_EQ(lane->slot->timer, 0u);
    }
    // Every poll and every pending search let go of its list: once the
    // windows are destroyed the lists and entries are finalized.
    std::vector<GWeakRef> gone(2 * lanes.size());
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        g_weak_ref_init(&gone[2 * i], lanes[i]->list);
        g_weak_ref_init(&gone[2 * i + 1], lanes[i]->entry);
    }
    lanes.clear();
    gui_test::run_for(50ms);
    for (auto& ref : gone) {
        GObject* object = static_cast<GObject*>(g_weak_ref_get(&ref));
        EXPECT_EQ(object, nullptr) << "a list or entry outlived its window";
        if (object != nullptr) {
            g_object_unref(object);
        }
        g_weak_ref_clear(&ref);
    }
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine (256 MiB by
    // default), so resident memory grows with everything freed; only the
    // counts above mean anything there.
#else
    EXPECT_LT(after.rss_kib - before.rss_kib, RSS_GROWTH_KIB);
#endif
}

// While an exchange hangs, the main loop goes on: a 10 ms timer keeps
// firing, a change of the text is taken and its search dispatched and
// rendered, and the hanging search ends at its time-out with its worker.
TEST_F(Soak, MainLoopServesWhileTheDaemonHangs) {
    constexpr auto timeout = 3s;
    gui_test::TempDir dir;
    Daemon daemon(dir.path());
    daemon.start_standin(
        {{{"hang", true}},
         {{"reply",
           nlohmann::json{
               {"type", "hits"},
               {"hits",
                {{{"title", "T"}, {"path", "/second"}, {"snippet", ""}, {"score", 0.5}}}}}}}});
    Lane lane(dir.path(), timeout);
    Heartbeat heartbeat(10ms);
    gui_test::run_for(100ms);
    const long threads = count_entries("/proc/self/task");

    // The heartbeat counts from the change on, so it also sees a dispatch
    // that would wait for the daemon on the main loop.
    lane.type("first");
    heartbeat.restart();
    ASSERT_TRUE(gui_test::run_until([&] { return daemon.queries().size() == 1; }));
    const auto hang_started = Clock::now();
    gui_test::run_for(300ms);
    EXPECT_EQ(count_entries("/proc/self/task"), threads + 1) << "no worker waits on the daemon";

    lane.type("second");
    EXPECT_NE(lane.slot->timer, 0u) << "the change was not taken";
    ASSERT_TRUE(gui_test::run_until([&] { return lane.shown() == "/second"; }, 10s))
        << lane.shown();
    const auto second_shown = Clock::now() - hang_started;
    EXPECT_LT(second_shown, timeout) << "the second search waited for the first";
    EXPECT_EQ(daemon.queries(), (std::vector<std::string>{"first", "second"}));

    // The first exchange times out; its outcome is older than the list's and
    // is dropped, and its worker ends.
    ASSERT_TRUE(gui_test::run_until([&] { return count_entries("/proc/self/task") <= threads; },
                                    timeout + 5s))
        << "the hanging worker did not end";
    const auto hang_ended = Clock::now() - hang_started;
    const auto longest_gap = heartbeat.longest_gap;
    const long beats = heartbeat.beats;
    gui_test::run_for(100ms);
    EXPECT_EQ(lane.shown(), "/second");
    EXPECT_GE(hang_ended, timeout - 400ms);

    std::printf(
        "hang: second search shown after %ld ms, hanging worker ended after %ld ms; "
        "%ld heartbeats of 10 ms, longest gap %ld ms\n",
        ms(second_shown), ms(hang_ended), beats, ms(longest_gap));
    RecordProperty("hang_longest_gap_ms", std::to_string(ms(longest_gap)));
    // The bounds only tell a loop that kept running from one that sat in
    // the exchange (a gap of seconds); they leave room for a loaded machine.
    EXPECT_LT(longest_gap, 500ms);
    EXPECT_GE(beats, ms(hang_ended) / 10 / 4);
}

// A resident's window shown and hidden 1,000 times, a search typed at each
// show: every tenth ends in its rows, every tenth is in flight when the
// window hides (its outcome must be dropped), the rest are still in their
// delay. Nothing may pile up across the shows.
TEST_F(Soak, ThousandShowsOfAResidentLeaveNothingBehind) {
    gui_test::TempDir dir;
    Daemon daemon(dir.path());
    std::vector<std::string> shown_queries;
    for (int n = -20; n < 1000; ++n) {
        shown_queries.push_back("hits " + std::to_string(n < 0 ? 5000 + n : n));
    }
    daemon.start_server(shown_queries);
    GtkApplication* app = gui_test::test_application();
    window::LauncherState state;
    state.slot = std::make_shared<PendingSearchSlot>();
    state.slot->socket_path = (dir.path() / "flintmill.sock").string();
    state.user_css = (dir.path() / "style.css").string();
    state.resident = true;
    window::build_launcher_window(app, state);
    GtkWindow* win = window::find_launcher_window(app);
    ASSERT_NE(win, nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(win))) << "a resident starts hidden";
    GtkWidget* content = gtk_window_get_child(win);
    GtkWidget* entry = gtk_widget_get_first_child(content);
    GtkListBox* list = nullptr;
    for (GtkWidget* w = gtk_widget_get_last_child(content); w != nullptr && list == nullptr;
         w = gtk_widget_get_first_child(w)) {
        list = GTK_IS_LIST_BOX(w) ? GTK_LIST_BOX(w) : nullptr;
    }
    ASSERT_NE(list, nullptr);

    const std::string hint(window::HINT_TEXT);
    Resources before;
    std::size_t queries = 0;
    for (int n = -20; n < 1000; ++n) {  // twenty warm-up shows first
        if (n == 0) {
            gui_test::run_for(500ms);
            before = resources();
        }
        SCOPED_TRACE("show " + std::to_string(n));
        window::show_launcher(win, state.user_css);
        ASSERT_TRUE(gui_test::run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(win)); }));
        ASSERT_EQ(gui_test::shown_rows(list), hint) << "each show starts from the hint row";
        ASSERT_EQ(gtk_editable_get_text(GTK_EDITABLE(entry)), std::string());
        const int id = n < 0 ? 5000 + n : n;
        gtk_editable_set_text(GTK_EDITABLE(entry), ("hits " + std::to_string(id)).c_str());
        if (id % 10 == 0) {
            ASSERT_TRUE(gui_test::run_until(
                [&] { return gui_test::shown_rows(list).starts_with("/soak/"); }));
        } else if (id % 10 == 1) {
            ASSERT_TRUE(gui_test::run_until([&] { return daemon.queries().size() > queries; }));
        }
        queries = daemon.queries().size();
        window::hide_launcher(win);
        ASSERT_TRUE(gui_test::run_until([&] { return !gtk_widget_get_mapped(GTK_WIDGET(win)); }));
    }
    // What was in flight arrives, and is dropped.
    gui_test::run_for(500ms);
    EXPECT_EQ(gui_test::shown_rows(list), hint);
    Resources after;
    gui_test::run_until(
        [&] {
            after = resources();
            return after.threads <= before.threads && after.fds <= before.fds &&
                   after.sources <= before.sources;
        },
        10s);
    std::printf("resident: threads %ld/%ld fds %ld/%ld sources %ld/%ld VmRSS %ld/%ld KiB\n",
                before.threads, after.threads, before.fds, after.fds, before.sources, after.sources,
                before.rss_kib, after.rss_kib);
    EXPECT_LE(after.threads, before.threads);  // a GLib helper thread may have ended
    EXPECT_EQ(after.fds, before.fds);
    EXPECT_EQ(after.sources, before.sources);
#if !defined(__SANITIZE_ADDRESS__)  // freed memory sits in quarantine there
    EXPECT_LT(after.rss_kib - before.rss_kib, RSS_GROWTH_KIB);
#endif
    gtk_window_destroy(win);
}

}  // namespace
}  // namespace flintsearch::client
