#include "ledger.h"

#include <nlohmann/json.hpp>

namespace zirorez_demo {

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    text.push_back(digits[value >> 4]);
    text.push_back(digits[value & 0x0F]);
  }
  return text;
}

std::string to_json(const Statement& statement) {
  const nlohmann::json object = {
      {"name", statement.name},
      {"type", statement.type},
      {"size", statement.size},
      {"sha256", statement.sha256},
      {"page_sha256", statement.page_sha256},
      {"rows", statement.rows},
      {"first_date", statement.first_date},
      {"last_date", statement.last_date},
      {"total", statement.total},
  };
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

}  // namespace

std::string export_csv(const std::vector<Statement>& statements) {
  std::string csv = "name,type,size,sha256,rows,first_date,last_date,total\n";
  for (const Statement& s : statements) {
    csv += csv_field(s.name) + ',' + csv_field(s.type) + ',' + std::to_string(s.size) + ',' +
           s.sha256 + ',' + csv_field(s.rows) + ',' + csv_field(s.first_date) + ',' +
           csv_field(s.last_date) + ',' + csv_field(s.total) + '\n';
  }
  return csv;
}

void Ledger::add(Statement statement) {
  const std::lock_guard lock(mutex_);
  statements_.push_back(std::move(statement));
}

std::vector<Statement> Ledger::all() const {
  const std::lock_guard lock(mutex_);
  return statements_;
}

}  // namespace zirorez_demo
