#include "lib/commands/progress_json.h"

#include "json/writer.h"

namespace tally::commands {

namespace {

void write_key(std::string_view key, std::string& out) {
  json::write_string(out, key);
  out.push_back(':');
}

void write_u64_field(std::string_view key, std::uint64_t value, std::string& out) {
  write_key(key, out);
  json::write_u64(out, value);
}

void write_text_field(std::string_view key, std::string_view value, std::string& out) {
  write_key(key, out);
  json::write_string(out, value);
}

void write_optional_text_field(std::string_view key, const std::optional<std::string>& value, std::string& out) {
  write_key(key, out);
  json::write_optional_string(out, value);
}

}  // namespace

std::string_view progress_status_text(executor::ProgressStatus status) {
  using executor::ProgressStatus;
  switch (status) {
    case ProgressStatus::Starting:
      return "starting";
    case ProgressStatus::Completed:
      return "completed";
    case ProgressStatus::Skipped:
      return "skipped";
    case ProgressStatus::Failed:
      return "failed";
  }
  return "failed";
}

void write_progress_payload(const executor::ProgressPayload& payload, std::string& out) {
  out.push_back('{');
  write_u64_field("charityIndex", payload.charity_index, out);
  out.push_back(',');
  write_text_field("charityName", payload.charity_name, out);
  out.push_back(',');
  write_u64_field("screenIndex", payload.screen_index, out);
  out.push_back(',');
  write_text_field("screenName", payload.screen_name, out);
  out.push_back(',');
  write_u64_field("totalCharities", payload.total_charities, out);
  out.push_back(',');
  write_u64_field("totalScreens", payload.total_screens, out);
  out.push_back(',');
  write_text_field("status", progress_status_text(payload.status), out);
  out.push_back(',');
  write_optional_text_field("message", payload.message, out);
  out.push_back('}');
}

std::string progress_payload_to_json(const executor::ProgressPayload& payload) {
  std::string out;
  write_progress_payload(payload, out);
  return out;
}

std::string execution_result_to_json(const executor::ExecutionResult& result) {
  std::string out;
  out.push_back('{');
  write_u64_field("succeeded", result.succeeded, out);
  out.push_back(',');
  write_u64_field("failed", result.failed, out);
  out.push_back(',');
  write_u64_field("total", result.total, out);
  out.push_back(',');
  write_optional_text_field("error", result.error, out);
  out.push_back(',');
  write_optional_text_field("debugBundleDir", result.debug_bundle_dir, out);
  out.push_back(',');
  write_key("incompleteScreens", out);
  out.push_back('[');
  for (std::size_t i = 0; i < result.incomplete_screens.size(); ++i) {
    const executor::IncompleteScreen& screen = result.incomplete_screens[i];
    if (i > 0) {
      out.push_back(',');
    }
    out.push_back('{');
    write_u64_field("charityIndex", screen.charity_index, out);
    out.push_back(',');
    write_text_field("charityName", screen.charity_name, out);
    out.push_back(',');
    write_u64_field("screenIndex", screen.screen_index, out);
    out.push_back(',');
    write_text_field("screenName", screen.screen_name, out);
    out.push_back(',');
    write_text_field("error", screen.error, out);
    out.push_back('}');
  }
  out.push_back(']');
  out.push_back('}');
  return out;
}

}  // namespace tally::commands
