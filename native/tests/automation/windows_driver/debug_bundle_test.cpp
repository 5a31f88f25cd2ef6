#include "automation/windows_driver/debug_bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "automation/windows_driver/heading.h"
#include "files/files.h"
#include "driver_fixture.h"

namespace tally::driver {
namespace {

using namespace testing_support;
using ::testing::ElementsAre;

class CaptureDebugBundle : public testing::Test {
 protected:
  static std::string read(const std::filesystem::path& path) { return read_file_text(path); }

  static sim::Screen screen() {
    sim::Screen screen;
    screen.id = "main";
    screen.with_heading("Tell us about your donation");
    screen.add_button("Continue");
    return screen;
  }

  TempDir root_{"tally-bundle"};
  std::filesystem::path folder_ = root_.path() / "debug-bundles" / "1739199600";
};

TEST_F(CaptureDebugBundle, WritesTheTreeTheDiagnosticsAndTheErrorInThatOrder) {
  SimDriver sim{screen()};
  sim.connect_driver();
  const std::string expected_diagnostics = heading_diagnostics(sim.driver);
  sim.logs.clear();

  ASSERT_TRUE(capture_debug_bundle(sim.driver, folder_, "Timed out", "Failure in charity 1\nline two"));
  const std::string tree = read(folder_ / "uia-tree.txt");
  EXPECT_TRUE(tree.starts_with("=== TT UIA Tree Dump ===\n")) << tree;
  EXPECT_NE(tree.find("\"Continue\""), std::string::npos);
  EXPECT_EQ(read(folder_ / "heading-diagnostics.txt"), expected_diagnostics);  // no line break added
  EXPECT_EQ(read(folder_ / "error.txt"), "Error: Timed out\n\nContext:\nFailure in charity 1\nline two\n");

  const auto lines = sim.logs.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("INFO Dumped ")) << lines[0];
  EXPECT_EQ(lines[1], "INFO Debug bundle captured at " + folder_.string());
  EXPECT_TRUE(all_from_driver(sim.logs));
  sim.expect_no_leaks();
}

TEST_F(CaptureDebugBundle, ReplacesTheFilesOfAnEarlierBundleInTheSameFolder) {
  SimDriver sim{screen()};
  sim.connect_driver();
  ASSERT_TRUE(capture_debug_bundle(sim.driver, folder_, "first error with a long text", "first"));
  ASSERT_TRUE(capture_debug_bundle(sim.driver, folder_, "second", "ctx"));
  EXPECT_EQ(read(folder_ / "error.txt"), "Error: second\n\nContext:\nctx\n");
}

TEST_F(CaptureDebugBundle, AFailedDumpLeavesANoteAndTheOtherFiles) {
  SimDriver sim{screen()};
  sim.connect_driver();
  sim.desktop.close_program();
  ASSERT_TRUE(capture_debug_bundle(sim.driver, folder_, "boom", "ctx"));

  const std::string note = read(folder_ / "uia-tree.txt");
  ASSERT_TRUE(note.starts_with("UIA dump failed: Cannot get root element: ")) << note;
  EXPECT_TRUE(note.ends_with(")\n")) << note;
  const std::string dump_error = note.substr(17, note.size() - 18);
  EXPECT_EQ(read(folder_ / "heading-diagnostics.txt"), "[diag: get_elements failed: " + dump_error + "]");
  EXPECT_EQ(read(folder_ / "error.txt"), "Error: boom\n\nContext:\nctx\n");
  EXPECT_THAT(sim.logs.lines(), ElementsAre("WARN capture_debug_bundle: uia dump failed: " + dump_error,
                                            "INFO Debug bundle captured at " + folder_.string()));
}

TEST_F(CaptureDebugBundle, FailsOnlyWhenTheFolderCannotBeMade) {
  SimDriver sim{screen()};
  sim.connect_driver();
  { std::ofstream(root_.path() / "debug-bundles") << "a file in the way"; }
  auto captured = capture_debug_bundle(sim.driver, folder_, "boom", "ctx");
  ASSERT_FALSE(captured);
  EXPECT_TRUE(captured.error().text.starts_with("Cannot create bundle dir '" + folder_.string() + "': ")) << captured.error().text;
  EXPECT_TRUE(captured.error().text.ends_with(")")) << captured.error().text;
  EXPECT_NE(captured.error().text.find("(os error "), std::string::npos) << captured.error().text;
  EXPECT_TRUE(sim.logs.lines().empty());
  EXPECT_EQ(sim.count_calls("ElementFromHandle"), 0u);  // nothing was asked or written
}

TEST_F(CaptureDebugBundle, FilesThatCannotBeWrittenAreLoggedAndSkipped) {
  SimDriver sim{screen()};
  sim.connect_driver();
  std::filesystem::create_directories(folder_ / "heading-diagnostics.txt");
  std::filesystem::create_directories(folder_ / "error.txt");
  ASSERT_TRUE(capture_debug_bundle(sim.driver, folder_, "boom", "ctx"));
  const auto warnings = sim.logs.messages(log::Level::Warn);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(warnings[0].starts_with("capture_debug_bundle: heading diagnostics write failed: ")) << warnings[0];
  EXPECT_TRUE(warnings[1].starts_with("capture_debug_bundle: error.txt write failed: ")) << warnings[1];
  EXPECT_NE(warnings[1].find(" (os error "), std::string::npos) << warnings[1];
  EXPECT_TRUE(read(folder_ / "uia-tree.txt").starts_with("=== TT UIA Tree Dump ===\n"));
  EXPECT_EQ(sim.logs.messages(log::Level::Info).back(), "Debug bundle captured at " + folder_.string());
}

// What a fault leaves: each file of the bundle whole (the earlier bundle's of the
// same second, or the new one), no temporary file, a Warn line per file that was
// not written, the folder still returned, and a later capture that works once the
// fault is gone.
TEST_F(CaptureDebugBundle, FaultsLeaveWholeFilesAndLaterCapturesWork) {
  SimDriver sim{screen()};
  sim.connect_driver();
  const std::string tree_path = (folder_ / "uia-tree.txt").string();
  const std::string kept = "not a regular file, so it is left as it is";
  struct Row {
    const char* what;
    const char* fifo;  // a FIFO in place of this file, or none
    bool full_disk;
    std::vector<std::string> warnings;
  };
  const Row rows[] = {
      {"a full disk", nullptr, true,
       {"capture_debug_bundle: uia dump failed: Cannot write dump file '" + tree_path +
            "': No space left on device (os error 28)",
        "capture_debug_bundle: heading diagnostics write failed: No space left on device (os error 28)",
        "capture_debug_bundle: error.txt write failed: No space left on device (os error 28)"}},
      // A FIFO without a reader would block the run that opens it for writing.
      {"a FIFO for the tree", "uia-tree.txt", false,
       {"capture_debug_bundle: uia dump failed: Cannot create dump file '" + tree_path + "': " + kept}},
      {"a FIFO for the diagnostics", "heading-diagnostics.txt", false,
       {"capture_debug_bundle: heading diagnostics write failed: " + kept}},
      {"a FIFO for the error", "error.txt", false, {"capture_debug_bundle: error.txt write failed: " + kept}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(capture_debug_bundle(sim.driver, folder_, "earlier", "ctx"));
    const std::string earlier_tree = read(folder_ / "uia-tree.txt");
    const std::string earlier_diagnostics = read(folder_ / "heading-diagnostics.txt");
    if (row.fifo != nullptr) {
      std::filesystem::remove(folder_ / row.fifo);
      ASSERT_EQ(::mkfifo((folder_ / row.fifo).c_str(), 0600), 0);
    }
    sim.logs.clear();
    {
      std::optional<files::FullDiskForTesting> full;
      if (row.full_disk) full.emplace(folder_, 0);
      ASSERT_TRUE(capture_debug_bundle(sim.driver, folder_, "later", "ctx"));
    }
    EXPECT_EQ(sim.logs.messages(log::Level::Warn), row.warnings);
    EXPECT_EQ(sim.logs.messages(log::Level::Info).back(), "Debug bundle captured at " + folder_.string());
    // Every file is the earlier one, the new one, or the FIFO left as it was (never
    // read: that would block).
    const auto untouched = [&](const char* name) { return row.fifo != nullptr && std::string(row.fifo) == name; };
    if (row.full_disk) {
      EXPECT_EQ(read(folder_ / "uia-tree.txt"), earlier_tree);
      EXPECT_EQ(read(folder_ / "heading-diagnostics.txt"), earlier_diagnostics);
      EXPECT_EQ(read(folder_ / "error.txt"), "Error: earlier\n\nContext:\nctx\n");
    } else if (!untouched("error.txt")) {
      EXPECT_EQ(read(folder_ / "error.txt"), "Error: later\n\nContext:\nctx\n");
    }
    if (row.fifo != nullptr) {
      EXPECT_TRUE(std::filesystem::is_fifo(folder_ / row.fifo));
      std::filesystem::remove(folder_ / row.fifo);
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
    ASSERT_TRUE(capture_debug_bundle(sim.driver, folder_, "then", "ctx"));
    EXPECT_EQ(read(folder_ / "error.txt"), "Error: then\n\nContext:\nctx\n");
    EXPECT_TRUE(read(folder_ / "uia-tree.txt").starts_with("=== TT UIA Tree Dump ===\n"));
  }
}

}  // namespace
}  // namespace tally::driver
