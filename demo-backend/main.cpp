// zirorez-backend (demo): serves a small page on an ephemeral loopback port
// and announces it to the shell on standard output.
//
//   zirorez-backend [--record FILE]
//
// Prints "ZIROREZ_READY http://127.0.0.1:PORT/" once it listens, or
// "ZIROREZ_FAILED <reason>" if it cannot. Every statement the page receives
// is printed as a line "RECEIVED {json}" and, with --record, appended to
// FILE as one JSON line, so that tests can read back what arrived.
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include <httplib.h>

#include "ledger.h"
#include "page.h"

namespace {

using zirorez_demo::Ledger;
using zirorez_demo::Statement;

// A statement may be as large as the shell hands over (100 MiB), posted once.
constexpr std::size_t largest_statement = std::size_t{128} * 1024 * 1024;

// Standard output is shared by the announcement and the RECEIVED lines, and
// the record file by all worker threads.
std::mutex output_mutex;

void announce(const std::string& line) {
  const std::lock_guard lock(output_mutex);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

struct Options {
  std::string record_path;
  std::string error;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--record" && i + 1 < argc) {
      options.record_path = argv[++i];
    } else {
      options.error = "unknown argument " + std::string(argument);
    }
  }
  return options;
}

// Only requests addressed to this very origin are answered: a page on
// another origin, or a name that resolves here by DNS rebinding, gets 421.
void guard_host(httplib::Server& server, const std::string& own_host) {
  server.set_pre_routing_handler(
      [own_host](const httplib::Request& request, httplib::Response& response) {
        if (request.get_header_value("Host") == own_host) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        response.status = 421;
        response.set_content("Misdirected request\n", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
      });
}

void serve(httplib::Server& server, Ledger& ledger, const std::string& record_path) {
  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(zirorez_demo::page_html, "text/html; charset=utf-8");
  });

  // The page posts each statement's bytes; the summary fields come from the
  // page's own reading of it.
  server.Post("/api/statements",
              [&ledger, record_path](const httplib::Request& request, httplib::Response& response) {
                Statement statement{
                    .name = request.get_param_value("name"),
                    .type = request.get_param_value("type"),
                    .size = request.body.size(),
                    .sha256 = zirorez_demo::sha256_hex(request.body),
                    .page_sha256 = request.get_param_value("page_sha256"),
                    .rows = request.get_param_value("rows"),
                    .first_date = request.get_param_value("first_date"),
                    .last_date = request.get_param_value("last_date"),
                    .total = request.get_param_value("total"),
                };
                const std::string json = zirorez_demo::to_json(statement);
                announce("RECEIVED " + json);
                if (!record_path.empty()) {
                  const std::lock_guard lock(output_mutex);
                  std::ofstream record(record_path, std::ios::app | std::ios::binary);
                  record << json << '\n';
                }
                ledger.add(std::move(statement));
                response.set_content(json, "application/json");
              });

  server.Get("/api/statements", [&ledger](const httplib::Request&, httplib::Response& response) {
    std::string json = "[";
    for (const Statement& statement : ledger.all()) {
      if (json.size() > 1) json += ',';
      json += zirorez_demo::to_json(statement);
    }
    json += ']';
    response.set_header("Cache-Control", "no-store");
    response.set_content(json, "application/json");
  });

  server.Get("/api/export", [&ledger](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_header("Content-Disposition", "attachment; filename=\"zirorez-summary.csv\"");
    response.set_content(zirorez_demo::export_csv(ledger.all()), "text/csv; charset=utf-8");
  });
}

}  // namespace

int main(int argc, char** argv) {
  zirorez_demo::prepare_standard_output();

  const Options options = parse_options(argc, argv);
  if (!options.error.empty()) {
    announce("ZIROREZ_FAILED " + options.error);
    return 2;
  }

  httplib::Server server;
  server.set_payload_max_length(largest_statement);
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    announce("ZIROREZ_FAILED could not listen on 127.0.0.1");
    return 1;
  }
  const std::string own_host = "127.0.0.1:" + std::to_string(port);
  Ledger ledger;
  guard_host(server, own_host);
  serve(server, ledger, options.record_path);

  announce("ZIROREZ_READY http://" + own_host + "/");
  if (!server.listen_after_bind()) {
    announce("ZIROREZ_FAILED the server stopped listening");
    return 1;
  }
  return 0;
}
