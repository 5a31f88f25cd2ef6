// Reading a large guide: our one-pass reader against two general JSON libraries,
// each of which parses into its own document and then fills the same records.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "guide/guide.h"
#include "json/writer.h"

namespace {

using tally::guide::Action;
using tally::guide::ActionType;
using tally::guide::Charity;
using tally::guide::Guide;
using tally::guide::Screen;

// About 10 MB: many charities, each with a handful of screens and actions, some
// escapes and non-ASCII text, a few unknown keys, blanks as a producer writes them.
const std::string& big_guide() {
  static const std::string text = [] {
    std::string out = R"({ "version": "2.4", "year": 2024, "generatedAt": "2025-02-11T18:42:07Z",)"
                      R"( "totalCharities": 9000, "totalScreens": 45000, "totalValue": 123456.78, "charities": [)";
    for (int c = 0; out.size() < 10'000'000; ++c) {
      if (c > 0) out += ',';
      out += fmt::format(R"(
  {{ "charityName": "Community Food Bank No. {0} \u2013 \"Downtown\"", "charityId": "{0:02}-{1:07}", "screens": [)",
                         c, c * 7919 % 10'000'000);
      for (int s = 0; s < 5; ++s) {
        if (s > 0) out += ',';
        out += fmt::format(R"j(
    {{ "screenName": "Tell us about your cash donations to charity {0} (step {1})", "actions": [
      {{ "type": "type", "fieldLabel": "Total cash donations", "value": "{2}.{3:02}" }},
      {{ "type": "type", "fieldLabel": "Date of donation", "value": "03/{4:02}/2024" }},
      {{ "type": "select", "fieldLabel": "State", "value": "Caf\u00e9 County", "x-hint": [1, 2.5, null] }},
      {{ "type": "check", "target": "Cash" }},
      {{ "type": "click", "target": "Continue" }} ], "notes": {5} }})j",
                           c, s, 10 + c % 990, c % 100, 1 + c % 28,
                           s == 0 ? "\"Starting with this charity\\nsee receipt\"" : "null");
      }
      out += " ] }";
    }
    out += "\n] }\n";
    return out;
  }();
  return text;
}

void BM_GuideFromJson(benchmark::State& state) {
  const std::string& text = big_guide();
  for (auto _ : state) {
    auto guide = tally::guide::guide_from_json(text);
    if (!guide) state.SkipWithError(guide.error().c_str());
    benchmark::DoNotOptimize(guide);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GuideFromJson)->Unit(benchmark::kMillisecond);

// ---- nlohmann::json ----

std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

Guide fill_from_nlohmann(const nlohmann::json& j) {
  Guide g;
  g.version = j.at("version").get<std::string>();
  g.year = j.at("year").get<std::uint32_t>();
  g.generated_at = j.at("generatedAt").get<std::string>();
  g.total_charities = j.at("totalCharities").get<std::uint64_t>();
  g.total_screens = j.at("totalScreens").get<std::uint64_t>();
  g.total_value = j.at("totalValue").get<double>();
  for (const auto& jc : j.at("charities")) {
    Charity& c = g.charities.emplace_back();
    c.charity_name = jc.at("charityName").get<std::string>();
    c.charity_id = optional_text(jc, "charityId");
    for (const auto& js : jc.at("screens")) {
      Screen& s = c.screens.emplace_back();
      s.screen_name = js.at("screenName").get<std::string>();
      s.notes = optional_text(js, "notes");
      for (const auto& ja : js.at("actions")) {
        Action& a = s.actions.emplace_back();
        a.type = *tally::guide::action_type_from_name(ja.at("type").get<std::string>());
        a.field_label = optional_text(ja, "fieldLabel");
        a.value = optional_text(ja, "value");
        a.target = optional_text(ja, "target");
      }
    }
  }
  return g;
}

void BM_Nlohmann(benchmark::State& state) {
  const std::string& text = big_guide();
  for (auto _ : state) {
    Guide g = fill_from_nlohmann(nlohmann::json::parse(text));
    benchmark::DoNotOptimize(g);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Nlohmann)->Unit(benchmark::kMillisecond);

// ---- simdjson DOM ----

std::optional<std::string> optional_text(simdjson::dom::object object, const char* key) {
  simdjson::dom::element e;
  if (object[key].get(e) != simdjson::SUCCESS || e.is_null()) return std::nullopt;
  return std::string(std::string_view(e));
}

Guide fill_from_simdjson(simdjson::dom::element doc) {
  Guide g;
  simdjson::dom::object root = doc;
  g.version = std::string(std::string_view(root["version"]));
  g.year = static_cast<std::uint32_t>(std::uint64_t(root["year"]));
  g.generated_at = std::string(std::string_view(root["generatedAt"]));
  g.total_charities = std::uint64_t(root["totalCharities"]);
  g.total_screens = std::uint64_t(root["totalScreens"]);
  g.total_value = double(root["totalValue"]);
  for (simdjson::dom::object jc : simdjson::dom::array(root["charities"])) {
    Charity& c = g.charities.emplace_back();
    c.charity_name = std::string(std::string_view(jc["charityName"]));
    c.charity_id = optional_text(jc, "charityId");
    for (simdjson::dom::object js : simdjson::dom::array(jc["screens"])) {
      Screen& s = c.screens.emplace_back();
      s.screen_name = std::string(std::string_view(js["screenName"]));
      s.notes = optional_text(js, "notes");
      for (simdjson::dom::object ja : simdjson::dom::array(js["actions"])) {
        Action& a = s.actions.emplace_back();
        a.type = *tally::guide::action_type_from_name(std::string_view(ja["type"]));
        a.field_label = optional_text(ja, "fieldLabel");
        a.value = optional_text(ja, "value");
        a.target = optional_text(ja, "target");
      }
    }
  }
  return g;
}

void BM_SimdjsonDom(benchmark::State& state) {
  const std::string& text = big_guide();
  const simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    Guide g = fill_from_simdjson(parser.parse(padded));
    benchmark::DoNotOptimize(g);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SimdjsonDom)->Unit(benchmark::kMillisecond);

// All three must fill the same Guide, or the comparison means nothing.
void BM_CheckSameGuide(benchmark::State& state) {
  const std::string& text = big_guide();
  const Guide ours = *tally::guide::guide_from_json(text);
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(text);
  if (!(fill_from_nlohmann(nlohmann::json::parse(text)) == ours) || !(fill_from_simdjson(parser.parse(padded)) == ours)) {
    state.SkipWithError("the readers disagree");
  }
  for (auto _ : state) {
  }
  state.counters["charities"] = static_cast<double>(ours.charities.size());
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_CheckSameGuide)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // glibc adapts its thresholds for returning memory to the system to the history
  // of the process, so the reader measured first or last would pay page faults the
  // others do not. Fixed thresholds keep every run on the same footing.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
