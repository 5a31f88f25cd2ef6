#include <gtest/gtest.h>

#include <string>

#include "lib/commands/progress_json.h"

namespace tally::commands {
namespace {

using executor::ExecutionResult;
using executor::ProgressPayload;
using executor::ProgressStatus;

TEST(ProgressJson, PayloadMembersInOrderWithEscapesAndNull) {
  ProgressPayload payload{
      .charity_index = 1,
      .charity_name = "Caf\u00e9 \"Quote\"\n\u2019s\x01",
      .screen_index = 4,
      .screen_name = "Tab\there",
      .total_charities = 2,
      .total_screens = 7,
      .status = ProgressStatus::Skipped,
      .message = std::nullopt,
  };
  EXPECT_EQ(progress_payload_to_json(payload),
            "{\"charityIndex\":1,\"charityName\":\"Caf\u00e9 \\\"Quote\\\"\\n\u2019s\\u0001\",\"screenIndex\":4,"
            "\"screenName\":\"Tab\\there\",\"totalCharities\":2,\"totalScreens\":7,\"status\":\"skipped\","
            "\"message\":null}");
  payload.status = ProgressStatus::Starting;
  payload.message = "Total of all cash gifts";
  EXPECT_EQ(progress_payload_to_json(payload).substr(progress_payload_to_json(payload).find("\"status\"")),
            "\"status\":\"starting\",\"message\":\"Total of all cash gifts\"}");
}

TEST(ProgressJson, StatusTexts) {
  const std::pair<ProgressStatus, std::string_view> cases[] = {{ProgressStatus::Starting, "starting"},
                                                               {ProgressStatus::Completed, "completed"},
                                                               {ProgressStatus::Skipped, "skipped"},
                                                               {ProgressStatus::Failed, "failed"}};
  for (const auto& [status, text] : cases) {
    EXPECT_EQ(progress_status_text(status), text);
  }
}

TEST(ProgressJson, ExecutionResultAlwaysWritesEveryMember) {
  ExecutionResult complete;
  complete.succeeded = 3;
  complete.total = 3;
  EXPECT_EQ(execution_result_to_json(complete),
            "{\"succeeded\":3,\"failed\":0,\"total\":3,\"error\":null,\"debugBundleDir\":null,"
            "\"incompleteScreens\":[]}");
  EXPECT_EQ(execution_result_to_json(ExecutionResult{.succeeded = 0,
                                                     .failed = 1,
                                                     .total = 18446744073709551615u,
                                                     .error = "it's \\ broken",
                                                     .debug_bundle_dir = "/p/debug-bundles/17",
                                                     .incomplete_screens = {}}),
            "{\"succeeded\":0,\"failed\":1,\"total\":18446744073709551615,\"error\":\"it's \\\\ broken\","
            "\"debugBundleDir\":\"/p/debug-bundles/17\",\"incompleteScreens\":[]}");
}

TEST(ProgressJson, IncompleteScreensInOrderAfterTheBundle) {
  ExecutionResult result;
  result.succeeded = 1;
  result.total = 3;
  result.debug_bundle_dir = "/p/debug-bundles/18";
  result.incomplete_screens = {
      {.charity_index = 0, .charity_name = "Red \"Cross\"", .screen_index = 2, .screen_name = "Cash", .error = "a\nb"},
      {.charity_index = 2, .charity_name = "Caf\u00e9", .screen_index = 0, .screen_name = "Name", .error = "x"},
  };
  EXPECT_EQ(execution_result_to_json(result),
            R"({"succeeded":1,"failed":0,"total":3,"error":null,"debugBundleDir":"/p/debug-bundles/18",)"
            R"("incompleteScreens":[{"charityIndex":0,"charityName":"Red \"Cross\"","screenIndex":2,)"
            R"("screenName":"Cash","error":"a\nb"},{"charityIndex":2,"charityName":"Café","screenIndex":0,)"
            R"("screenName":"Name","error":"x"}]})");
}

}  // namespace
}  // namespace tally::commands
