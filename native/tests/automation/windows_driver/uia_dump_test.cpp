#include "automation/windows_driver/uia_dump.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver_fixture.h"
#include "support/case_name.h"
#include "text/utf.h"

namespace tally::driver {
namespace {

using namespace testing_support;
using platform::ComError;
using platform::ComResult;
using platform::Ref;

// A hand-made element tree for the line format: every property can be missing.
struct Node {
  std::optional<std::u16string> name;
  std::optional<platform::ControlType> control_type;
  std::optional<platform::Rect> rect;
  std::optional<std::u16string> automation_id;
  std::optional<std::u16string> class_name;
  std::optional<std::u16string> localized;
  std::vector<Node> children;
  const Node* parent = nullptr;
  std::size_t index = 0;

  void link() {
    for (std::size_t i = 0; i < children.size(); ++i) {
      children[i].parent = this;
      children[i].index = i;
      children[i].link();
    }
  }
};

template <class T>
ComResult<T> or_fail(const std::optional<T>& value) {
  if (value) {
    return *value;
  }
  return std::unexpected(ComError{platform::kE_FAIL, "gone"});
}

class NodeElement final : public platform::UiaElement {
 public:
  explicit NodeElement(const Node& node) : node_(node) {}
  const Node& node() const { return node_; }

  ComResult<Ref<platform::UiaElementArray>> find_all(platform::TreeScope, const platform::UiaCondition&) const override {
    return std::unexpected(ComError{platform::kE_FAIL, std::nullopt});
  }
  ComResult<Ref<platform::UiaElement>> find_first(platform::TreeScope, const platform::UiaCondition&) const override {
    return std::unexpected(ComError{platform::kE_FAIL, std::nullopt});
  }
  ComResult<platform::Variant> get_current_property_value(std::int32_t) const override { return platform::Variant{}; }
  ComResult<Ref<platform::UiaInvokePattern>> get_invoke_pattern() const override {
    return std::unexpected(ComError{platform::kE_FAIL, std::nullopt});
  }
  ComResult<Ref<platform::UiaValuePattern>> get_value_pattern() const override {
    return std::unexpected(ComError{platform::kE_FAIL, std::nullopt});
  }
  ComResult<Ref<platform::UiaTogglePattern>> get_toggle_pattern() const override {
    return std::unexpected(ComError{platform::kE_FAIL, std::nullopt});
  }
  ComResult<std::u16string> current_name() const override { return or_fail(node_.name); }
  ComResult<platform::ControlType> current_control_type() const override { return or_fail(node_.control_type); }
  ComResult<std::u16string> current_localized_control_type() const override { return or_fail(node_.localized); }
  ComResult<platform::Rect> current_bounding_rectangle() const override { return or_fail(node_.rect); }
  ComResult<std::u16string> current_automation_id() const override { return or_fail(node_.automation_id); }
  ComResult<std::u16string> current_class_name() const override { return or_fail(node_.class_name); }
  ComResult<std::u16string> current_aria_role() const override { return u""; }
  ComResult<std::vector<std::int32_t>> get_runtime_id() const override {
    return std::unexpected(ComError{platform::kE_FAIL, std::nullopt});
  }

 private:
  const Node& node_;
};

class NodeWalker final : public platform::UiaTreeWalker {
 public:
  ComResult<Ref<platform::UiaElement>> get_first_child_element(const platform::UiaElement& element) const override {
    const Node& node = static_cast<const NodeElement&>(element).node();
    if (node.children.empty()) {
      return std::unexpected(ComError{platform::kS_OK, std::nullopt});
    }
    return std::make_unique<NodeElement>(node.children.front());
  }
  ComResult<Ref<platform::UiaElement>> get_next_sibling_element(const platform::UiaElement& element) const override {
    const Node& node = static_cast<const NodeElement&>(element).node();
    if (node.parent == nullptr || node.index + 1 >= node.parent->children.size()) {
      return std::unexpected(ComError{platform::kS_OK, std::nullopt});
    }
    return std::make_unique<NodeElement>(node.parent->children[node.index + 1]);
  }
  ComResult<Ref<platform::UiaElement>> get_parent_element(const platform::UiaElement&) const override {
    return std::unexpected(ComError{platform::kE_FAIL, std::nullopt});
  }
};

Node named(std::u16string name, std::int32_t type, std::vector<Node> children = {}) {
  Node node;
  node.name = std::move(name);
  node.control_type = static_cast<platform::ControlType>(type);
  node.rect = platform::Rect{10, 20, 110, 45};
  node.automation_id = u"";
  node.class_name = u"";
  node.localized = u"thing";
  node.children = std::move(children);
  return node;
}

std::string dump_of(Node root) {
  root.link();
  std::ostringstream out;
  NodeWalker walker;
  NodeElement element(root);
  dump_node(walker, element, 0, out);
  return out.str();
}

TEST(DumpNode, WritesOneLinePerElementDepthFirst) {
  Node root = named(u"Tax \"program\"", 50032,
                    {named(u"Child one", 50033, {named(u"Grandchild", 50000)}), named(u"Child two", 50020)});
  root.rect = platform::Rect{-8, -8, 1912, 1072};
  root.automation_id = u"Main\"Id";
  root.class_name = u"Frame";
  Node& odd = root.children[1];
  odd.control_type = std::nullopt;  // unreadable type
  odd.rect = std::nullopt;
  odd.localized = std::nullopt;
  odd.automation_id = std::nullopt;
  odd.class_name = std::nullopt;
  root.children[0].children[0].localized = u"";
  root.children[0].children[0].name = std::nullopt;

  EXPECT_EQ(dump_of(root),
            "[Window] \"Tax \"program\"\"  bounds=(-8,-8 1920x1080)  aid=\"Main\"Id\"  class=\"Frame\"  lct=\"thing\"\n"
            "  [Pane] \"Child one\"  bounds=(10,20 100x25)  aid=\"\"  class=\"\"  lct=\"thing\"\n"
            "    [Button] \"\"  bounds=(10,20 100x25)  aid=\"\"  class=\"\"  lct=\"-\"\n"
            "  [Unknown] \"Child two\"  bounds=(0,0 0x0)  aid=\"\"  class=\"\"  lct=\"-\"\n");
}

TEST(DumpNode, CutsLongNamesByCharactersAndStopsBelowDepthTwelve) {
  // 60 characters (some of them two bytes) stand whole; 61 are cut to 57 and "...".
  std::u16string sixty;
  for (int i = 0; i < 60; ++i) {
    sixty.push_back(i % 2 == 0 ? u'\u00e9' : u'x');
  }
  const std::u16string sixty_one = sixty + u"y";
  std::string cut;
  for (int i = 0; i < 57; ++i) {
    cut += i % 2 == 0 ? "\u00e9" : "x";
  }
  const std::string dumped = dump_of(named(u"root", 50032, {named(sixty, 50020), named(sixty_one, 50020)}));
  EXPECT_NE(dumped.find("\"" + text::utf16_to_utf8(sixty) + "\""), std::string::npos);
  EXPECT_NE(dumped.find("\"" + cut + "...\""), std::string::npos) << dumped;

  Node chain = named(u"d14", 50026);
  for (int depth = 13; depth >= 0; --depth) {
    chain = named(u"d" + std::u16string(1, static_cast<char16_t>(u'a' + depth)), 50026, {chain});
  }
  std::istringstream lines(dump_of(chain));
  std::vector<std::size_t> indents;
  for (std::string line; std::getline(lines, line);) {
    indents.push_back(line.find('['));
  }
  ASSERT_EQ(indents.size(), 13u);  // depths 0 to 12
  for (std::size_t depth = 0; depth < indents.size(); ++depth) {
    EXPECT_EQ(indents[depth], depth * 2);
  }
}

TEST(ControlTypeName, NamesTheSdkIdsAndNothingElse) {
  const auto name = [](std::int32_t id) { return dump_type_name(static_cast<platform::ControlType>(id)); };
  EXPECT_EQ(name(50000), "Button");
  EXPECT_EQ(name(50004), "Edit");
  EXPECT_EQ(name(50020), "Text");
  EXPECT_EQ(name(50032), "Window");
  EXPECT_EQ(name(50040), "AppBar");
  EXPECT_EQ(name(49999), "Unknown");
  EXPECT_EQ(name(50041), "Unknown");
  EXPECT_EQ(name(0), "Unknown");
}

// The file, through the simulated desktop.
class WriteUiaDump : public testing::Test {
 protected:
  static std::string read(const std::string& path) { return read_file_text(path); }

  TempDir folder_{"tally-dump"};
  std::string path_ = (folder_.path() / "dump.txt").string();
};

sim::Screen histogram_screen() {
  sim::Screen screen;
  screen.id = "main";
  using platform::ControlType;
  screen.controls = {sim::element(ControlType::AppBar, "bar"),
                     sim::element(ControlType::Table, "t"),
                     sim::element(ControlType::TabItem, "ti"),
                     sim::element(static_cast<ControlType>(50041), "odd"),
                     sim::element(ControlType::TreeItem, "leaf"),
                     sim::element(ControlType::List, "l"),
                     sim::element(ControlType::ListItem, "li")};
  return screen;
}

TEST_F(WriteUiaDump, WritesHeaderByteOrderedHistogramAndTree) {
  SimDriver sim{histogram_screen()};
  sim.connect_driver();
  auto summary = write_uia_dump(sim.driver, path_);
  ASSERT_TRUE(summary) << summary.error().text;

  const std::string dump = read(path_);
  const std::string header = "=== TT UIA Tree Dump ===\nTotal descendant elements (TreeScope_Subtree): ";
  ASSERT_TRUE(dump.starts_with(header)) << dump;
  const std::size_t count = std::stoul(dump.substr(header.size()));
  EXPECT_EQ(*summary, "Dumped " + std::to_string(count) + " elements to " + path_);
  EXPECT_THAT(sim.logs.lines(), ::testing::ElementsAre("INFO " + *summary));

  const std::string histogram_title = "\n\n=== ControlType histogram ===\n";
  const std::string tree_title = "\n\n=== Tree (depth-limited to 12) ===\n";
  const std::size_t histogram = dump.find(histogram_title);
  const std::size_t tree = dump.find(tree_title);
  ASSERT_NE(histogram, std::string::npos) << dump;
  ASSERT_NE(tree, std::string::npos) << dump;
  const std::size_t rows_start = histogram + histogram_title.size();
  std::istringstream rows(dump.substr(rows_start, tree + 1 - rows_start));
  std::vector<std::string> names;
  std::size_t counted = 0;
  for (std::string row; std::getline(rows, row);) {
    ASSERT_TRUE(row.starts_with("  ")) << row;
    names.push_back(row.substr(2, row.find(':') - 2));
    counted += std::stoul(row.substr(row.find(": ") + 2));
  }
  EXPECT_EQ(counted, count);  // the window's own element included
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << dump;
  auto position = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  EXPECT_LT(position("AppBar"), position("List"));
  EXPECT_LT(position("List"), position("ListItem"));
  EXPECT_LT(position("TabItem"), position("Table"));
  EXPECT_LT(position("TreeItem"), position("Unknown"));
  EXPECT_LT(position("Unknown"), position("Window"));
  EXPECT_NE(dump.find("[Unknown] \"odd\""), std::string::npos);
  EXPECT_TRUE(dump.substr(tree + tree_title.size()).starts_with("[Window] ")) << dump;  // depth 0 without indentation
  EXPECT_TRUE(dump.ends_with("\n"));
  sim.expect_no_leaks();
}

TEST_F(WriteUiaDump, RawViewWalkerFailureKeepsHeaderAndHistogram) {
  SimDriver sim{histogram_screen()};
  sim.connect_driver();
  sim.desktop.inject_fault(sim::Fault::once("RawViewWalker", platform::kE_FAIL, "Unspecified error"));
  EXPECT_EQ(write_uia_dump(sim.driver, path_).error().text, "RawViewWalker failed: Unspecified error (0x80004005)");
  const std::string dump = read(path_);
  EXPECT_NE(dump.find("=== ControlType histogram ===\n"), std::string::npos);
  EXPECT_TRUE(dump.ends_with("\n\n")) << dump;
  EXPECT_EQ(dump.find("=== Tree"), std::string::npos);
  sim.expect_no_leaks();
}

TEST_F(WriteUiaDump, ElementFailuresNeverFailTheDump) {
  SimDriver sim{histogram_screen()};
  sim.connect_driver();
  sim.desktop.inject_fault(sim::Fault::nth("GetElement", 2));
  sim.desktop.inject_fault(sim::Fault::always("CurrentControlType").on_element("bar"));
  sim.desktop.inject_fault(sim::Fault::always("GetFirstChildElement"));
  ASSERT_TRUE(write_uia_dump(sim.driver, path_));
  const std::string dump = read(path_);
  const std::size_t tree = dump.find("=== Tree (depth-limited to 12) ===\n");
  ASSERT_NE(tree, std::string::npos);
  // Only the window's own line: its children could not be fetched.
  EXPECT_EQ(std::count(dump.begin() + static_cast<std::ptrdiff_t>(tree), dump.end(), '\n'), 2);
  sim.expect_no_leaks();
}

struct DumpFault {
  sim::Fault fault;
  std::string error;
  bool file_created;
};

class WriteUiaDumpFaults : public WriteUiaDump, public testing::WithParamInterface<DumpFault> {};

TEST_P(WriteUiaDumpFaults, ReportTheirTextAndLeaveTheFileEmptyOrAbsent) {
  SimDriver sim{histogram_screen()};
  sim.connect_driver();
  sim.desktop.inject_fault(GetParam().fault);
  EXPECT_EQ(write_uia_dump(sim.driver, path_).error().text, GetParam().error);
  EXPECT_EQ(std::filesystem::exists(path_), GetParam().file_created);
  if (GetParam().file_created) {
    EXPECT_EQ(std::filesystem::file_size(path_), 0u);
  }
  sim.expect_no_leaks();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteUiaDumpFaults,
    testing::Values(
        DumpFault{sim::Fault::once("ElementFromHandle", platform::kE_FAIL, "Unspecified error"),
                  "Cannot get root element: Unspecified error (0x80004005)", false},
        DumpFault{sim::Fault::once("CreateTrueCondition", platform::kE_FAIL, "Unspecified error"),
                  "CreateTrueCondition failed: Unspecified error (0x80004005)", true},
        DumpFault{sim::Fault::once("FindAll", platform::kE_FAIL, "Unspecified error"),
                  "FindAll(Subtree) failed: Unspecified error (0x80004005)", true}),
    [](const auto& p) { return test_support::case_name(p.param.fault.call); });

TEST_F(WriteUiaDump, NeedsAConnectionAndAnExistingFolder) {
  SimDriver sim{histogram_screen()};
  EXPECT_EQ(write_uia_dump(sim.driver, path_).error().text, "Not connected");
  EXPECT_FALSE(std::filesystem::exists(path_));

  sim.connect_driver();
  const std::string missing = (folder_.path() / "no-such-folder" / "dump.txt").string();
  EXPECT_EQ(write_uia_dump(sim.driver, missing).error().text,
            "Cannot create dump file '" + missing + "': No such file or directory (os error 2)");
  sim.expect_no_leaks();
}

TEST_F(WriteUiaDump, ReplacesAnExistingFile) {
  { std::ofstream(path_) << "old content that is longer than nothing"; }
  SimDriver sim{histogram_screen()};
  sim.connect_driver();
  sim.desktop.inject_fault(sim::Fault::once("FindAll"));
  EXPECT_FALSE(write_uia_dump(sim.driver, path_));
  EXPECT_EQ(std::filesystem::file_size(path_), 0u);
}

}  // namespace
}  // namespace tally::driver
