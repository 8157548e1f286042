// The handshake against real backends: small shell scripts whose standard
// output is exactly the bytes each case gives.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "backend_fixture.h"
#include "process_state.h"
#include "status/backend.h"
#include "status/status.h"
#include "supervisor/supervisor.h"

namespace zirorez::supervisor {
namespace {

using testing_support::SupervisorTest;
using Texts = std::vector<std::string>;

using testing_support::not_loopback;
using testing_support::not_one;
using testing_support::stopped;

struct HandshakeCase {
  std::string name;
  std::string output;
  std::optional<std::string> origin;  // recorded afterwards
  Texts navigations;                  // asked of the main window, in order
  Texts shown;                        // failure texts, in order
};

void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

const std::vector<HandshakeCase>& handshake_cases() {
  static const std::vector<HandshakeCase> all = {
      {"ready_adds_path",
       "ZIROREZ_READY http://127.0.0.1:8765\n",
       "http://127.0.0.1:8765",
       {"http://127.0.0.1:8765/"},
       {}},
      {"ready_spaces_and_crlf",
       "ZIROREZ_READY   http://127.0.0.1:8765/app  \r\n",
       "http://127.0.0.1:8765",
       {"http://127.0.0.1:8765/app"},
       {}},
      {"default_port_left_out",
       "ZIROREZ_READY http://127.0.0.1:80/x\n",
       "http://127.0.0.1",
       {"http://127.0.0.1/x"},
       {}},
      {"upper_case_scheme_short_ipv4",
       "ZIROREZ_READY HTTP://127.1:9000\n",
       "http://127.0.0.1:9000",
       {"http://127.0.0.1:9000/"},
       {}},
      {"ready_after_logs_without_lf_at_end",
       "log one\nlog two\nZIROREZ_READY http://127.0.0.1:5",
       "http://127.0.0.1:5",
       {"http://127.0.0.1:5/"},
       {}},
      {"unicode_white_space_trimmed",
       "ZIROREZ_READY \u3000http://127.0.0.1:7\u00A0\n",
       "http://127.0.0.1:7",
       {"http://127.0.0.1:7/"},
       {}},
      {"localhost",
       "ZIROREZ_READY http://localhost:8765\n",
       std::nullopt,
       {},
       {std::string(not_loopback)}},
      {"https",
       "ZIROREZ_READY https://127.0.0.1:8765\n",
       std::nullopt,
       {},
       {std::string(not_loopback)}},
      {"ipv6_loopback",
       "ZIROREZ_READY http://[::1]:8765\n",
       std::nullopt,
       {},
       {std::string(not_loopback)}},
      {"other_127_address",
       "ZIROREZ_READY http://127.0.0.2:8765\n",
       std::nullopt,
       {},
       {std::string(not_loopback)}},
      {"scheme_localhost",
       "ZIROREZ_READY localhost:8765\n",
       std::nullopt,
       {},
       {std::string(not_loopback)}},
      {"no_scheme", "ZIROREZ_READY 127.0.0.1:8765\n", std::nullopt, {}, {std::string(not_one)}},
      {"empty_address", "ZIROREZ_READY \n", std::nullopt, {}, {std::string(not_one)}},
      {"rejected_address_stops_reading",
       "ZIROREZ_READY http://localhost:1\nZIROREZ_READY http://127.0.0.1:2\n",
       std::nullopt,
       {},
       {std::string(not_loopback)}},
      {"lower_case_prefix_ignored",
       "zirorez_ready http://127.0.0.1:8765\n",
       std::nullopt,
       {},
       {std::string(stopped)}},
      {"leading_space_ignored",
       " ZIROREZ_READY http://127.0.0.1:8765\n",
       std::nullopt,
       {},
       {std::string(stopped)}},
      {"no_space_after_word_ignored",
       "ZIROREZ_READYhttp://127.0.0.1:8765\n",
       std::nullopt,
       {},
       {std::string(stopped)}},
      {"failure_reason_verbatim",
       "ZIROREZ_FAILED port 8765 is in use\n",
       std::nullopt,
       {},
       {"port 8765 is in use"}},
      {"failure_reason_with_markup_and_quotes",
       "ZIROREZ_FAILED  <b>\"C:\\x\"</b> \xC3\xBC\r\n",
       std::nullopt,
       {},
       {" <b>\"C:\\x\"</b> \xC3\xBC"}},
      {"failure_reason_empty", "ZIROREZ_FAILED \n", std::nullopt, {}, {""}},
      {"failure_word_without_space_ignored",
       "ZIROREZ_FAILED\n",
       std::nullopt,
       {},
       {std::string(stopped)}},
      {"failure_stops_reading",
       "ZIROREZ_FAILED first\nZIROREZ_FAILED second\n",
       std::nullopt,
       {},
       {"first"}},
      {"no_output", "", std::nullopt, {}, {std::string(stopped)}},
      {"only_log_lines", "booting\nstill booting\n", std::nullopt, {}, {std::string(stopped)}},
      {"invalid_utf8_before_ready",
       "log \xFF\nZIROREZ_READY http://127.0.0.1:8765\n",
       std::nullopt,
       {},
       {std::string(stopped)}},
      // The policy would refuse the second address, and asking for it
      // would cancel the first page's load: it is not asked for.
      {"second_ready_other_origin_not_navigated",
       "ZIROREZ_READY http://127.0.0.1:8765\nZIROREZ_READY http://127.0.0.1:9000/b\n",
       "http://127.0.0.1:8765",
       {"http://127.0.0.1:8765/"},
       {}},
      {"second_ready_same_origin_navigated",
       "ZIROREZ_READY http://127.0.0.1:8765\nZIROREZ_READY http://127.0.0.1:8765/b\n",
       "http://127.0.0.1:8765",
       {"http://127.0.0.1:8765/", "http://127.0.0.1:8765/b"},
       {}},
      {"ready_then_failure_line",
       "ZIROREZ_READY http://127.0.0.1:1\nZIROREZ_FAILED later\n",
       "http://127.0.0.1:1",
       {"http://127.0.0.1:1/"},
       {"later"}},
      {"invalid_utf8_after_ready_shows_nothing",
       "ZIROREZ_READY http://127.0.0.1:1\n\xC0\x80\n",
       "http://127.0.0.1:1",
       {"http://127.0.0.1:1/"},
       {}},
  };
  return all;
}

class Handshake : public SupervisorTest, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(Handshake, RecordsNavigatesAndShowsAsTheOutputSays) {
  const HandshakeCase& c = GetParam();
  supervise_output(c.output);
  if (c.origin) {
    EXPECT_EQ(status::backend_origin(), std::optional<std::string_view>(*c.origin));
  } else {
    EXPECT_EQ(status::backend_origin(), std::nullopt);
  }
  EXPECT_EQ(navigations(), c.navigations);
  EXPECT_EQ(shown(), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Backend, Handshake, ::testing::ValuesIn(handshake_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

// A window closed before the ready line: the origin is recorded and
// nothing is asked of the window; reading goes on to the end.
TEST_F(SupervisorTest, ReadyAfterTheWindowIsGoneRecordsOriginOnly) {
  window_->close();
  supervise_output("ZIROREZ_READY http://127.0.0.1:4242\nZIROREZ_FAILED late\n");
  EXPECT_EQ(status::backend_origin(), std::optional<std::string_view>("http://127.0.0.1:4242"));
  EXPECT_EQ(window_->navigations().size(), 0U);
  EXPECT_EQ(window_->scripts().size(), 0U);
}

// The page may reach the backend before the window is asked to go there.
TEST_F(SupervisorTest, ReadyWidensWhatThePageReachesBeforeNavigating) {
  supervise_output("ZIROREZ_READY http://127.0.0.1:8765/start\n");
  const auto changes = window_->allowed_addresses_changes();
  ASSERT_EQ(changes.size(), 1U);
  EXPECT_EQ(changes[0].after_navigations, 0U);
  EXPECT_EQ(changes[0].allowed,
            page::main_page_addresses(app_->asset_serving(), "http://127.0.0.1:8765"));
  EXPECT_EQ(navigations(), Texts{"http://127.0.0.1:8765/start"});
}

// Megabytes on both streams, before and after the ready line: the backend
// only gets to its end, and the handshake only returns, if the shell reads
// everything without pause.
TEST_F(SupervisorTest, BackendThatLogsMegabytesNeverBlocks) {
  supervise_script(
      "head -c 8000000 /dev/zero | tr '\\0' e >&2\n"
      "printf 'starting\\n'\n"
      "head -c 8000000 /dev/zero | tr '\\0' o\n"
      "printf '\\nZIROREZ_READY http://127.0.0.1:31337\\n'\n"
      "head -c 8000000 /dev/zero | tr '\\0' e >&2\n"
      "head -c 32000000 /dev/zero | tr '\\0' 'l'\n"
      "printf '\\nZIROREZ_READY http://127.0.0.1:31337/second\\n'\n"
      "exec >&-\n"
      "exec sleep 600\n");
  EXPECT_EQ(status::backend_origin(), std::optional<std::string_view>("http://127.0.0.1:31337"));
  EXPECT_EQ(navigations(), (Texts{"http://127.0.0.1:31337/", "http://127.0.0.1:31337/second"}));
  EXPECT_EQ(shown(), Texts{});
}

// After each way the handshake stops acting on lines, the backend goes on
// writing: every write completes, and the backend is still running.
struct GoingOnCase {
  std::string name;
  std::string output;  // up to and with the line that stops the handshake
  Texts shown;
};

void PrintTo(const GoingOnCase& c, std::ostream* os) { *os << c.name; }

const std::vector<GoingOnCase>& going_on_cases() {
  static const std::string ready = "ZIROREZ_READY http://127.0.0.1:4321\n";
  static const std::vector<GoingOnCase> all = {
      {"invalid_utf8_after_ready", ready + "opened caf\xE9.csv\n", {}},
      {"invalid_utf8_while_starting", "opened caf\xE9.csv\n", {std::string(stopped)}},
      {"failure_line_while_serving", ready + "ZIROREZ_FAILED disk full\n", {"disk full"}},
      {"refused_second_ready",
       ready + "ZIROREZ_READY http://localhost:1\n",
       {std::string(not_loopback)}},
      {"over_long_line",
       ready + "ZIROREZ_READY " + std::string(2 << 20, 'a') + "\n",
       {std::string(not_one)}},
  };
  return all;
}

class GoingOn : public SupervisorTest, public ::testing::WithParamInterface<GoingOnCase> {};

TEST_P(GoingOn, BackendWritesAMebibyteMoreAndRuns) {
  const GoingOnCase& c = GetParam();
  const auto output = dir_.path() / "output.bin";
  const auto pid_file = dir_.path() / "pid";
  const auto status_file = dir_.path() / "status";
  testing_support::write_file(output, c.output);
  // 1 MiB is far more than a pipe holds: it only gets through if the shell
  // reads it. Its standard output is then closed so the handshake returns,
  // and the backend stays until the test's end stops it.
  supervise_script("echo $$ > '" + pid_file.string() + "'\n" + "cat '" + output.string() +
                   "'\n"
                   "head -c 1048576 /dev/zero\n"
                   "echo $? > '" +
                   status_file.string() +
                   "'\n"
                   "exec >&-\n"
                   "exec sleep 60\n");
  ASSERT_TRUE(testing_support::wait_for_file(status_file));
  EXPECT_EQ(testing_support::read_file(status_file), "0\n");
  EXPECT_TRUE(test_support::is_running(std::stol(testing_support::read_file(pid_file))));
  EXPECT_EQ(shown(), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Stops, GoingOn, ::testing::ValuesIn(going_on_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace zirorez::supervisor
