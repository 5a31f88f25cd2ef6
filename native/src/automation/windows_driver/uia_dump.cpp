#include "automation/windows_driver/uia_dump.h"

#include <fmt/format.h>

#include <map>
#include <variant>

#include "automation/windows_driver/internal.h"
#include "automation/windows_driver/snapshot.h"
#include "files/files.h"
#include "lib/log/log.h"
#include "text/error_text.h"
#include "text/utf.h"

namespace tally::driver {

namespace {

constexpr std::int32_t kMaxDumpDepth = 12;
constexpr std::size_t kMaxNameChars = 60;
constexpr std::size_t kCutNameChars = 57;

std::string text_or_empty(const platform::ComResult<std::u16string>& value) {
  return value ? text::utf16_to_utf8(*value) : std::string();
}

// Names longer than 60 characters keep their first 57 and an ellipsis.
std::string dump_name(const std::string& name) {
  std::size_t chars = 0;
  std::size_t cut = name.size();
  for (std::size_t pos = 0; pos < name.size(); ++pos) {
    if ((static_cast<unsigned char>(name[pos]) & 0xC0u) != 0x80u) {
      if (chars == kCutNameChars) {
        cut = pos;
      }
      ++chars;
    }
  }
  if (chars <= kMaxNameChars) {
    return name;
  }
  return name.substr(0, cut) + "...";
}

}  // namespace

std::string_view dump_type_name(platform::ControlType control_type) {
  const std::string_view name = platform::control_type_name(control_type);
  return name.empty() ? "Unknown" : name;
}

Error raw_view_walker_error(const platform::ComError& error) {
  return automation_error("RawViewWalker failed: ", error);
}

namespace {

// The lines of dump_node, each handed to `put` as soon as it is made.
template <class Put>
void dump_lines(const platform::UiaTreeWalker& walker, const platform::UiaElement& element, int depth, Put& put) {
  if (depth > kMaxDumpDepth) {
    return;
  }
  const std::string name = text_or_empty(element.current_name());
  const auto control_type = element.current_control_type();
  const auto rect = element.current_bounding_rectangle().value_or(platform::Rect{});
  const std::string automation_id = text_or_empty(element.current_automation_id());
  const std::string class_name = text_or_empty(element.current_class_name());
  const std::string localized = localized_type_or_dash(element);

  const std::string_view type_name = control_type ? dump_type_name(*control_type) : "Unknown";
  const std::int64_t width = static_cast<std::int64_t>(rect.right) - rect.left;
  const std::int64_t height = static_cast<std::int64_t>(rect.bottom) - rect.top;
  put(fmt::format("{:{}}[{}] \"{}\"  bounds=({},{} {}x{})  aid=\"{}\"  class=\"{}\"  lct=\"{}\"\n", "",
                  static_cast<std::size_t>(depth) * 2, type_name, dump_name(name), rect.left, rect.top,
                  static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), automation_id, class_name,
                  localized));

  auto child = internal::take(walker.get_first_child_element(element));
  while (child) {
    dump_lines(walker, **child, depth + 1, put);
    auto sibling = internal::take(walker.get_next_sibling_element(**child));
    child = std::move(sibling);  // the previous child is released here
  }
}

}  // namespace

void dump_node(const platform::UiaTreeWalker& walker, const platform::UiaElement& element, int depth,
               std::ostream& out) {
  auto put = [&out](std::string_view line) { out << line; };
  dump_lines(walker, element, depth, put);
}

namespace internal {

namespace {

// The open dump file of either kind; finish() ends it on every path once it exists.
class OpenDumpFile {
 public:
  static std::expected<OpenDumpFile, std::error_code> create(const std::filesystem::path& path, DumpFile how) {
    if (how == DumpFile::kWhole) {
      auto file = files::ReplacementFile::create(path);
      if (!file) return std::unexpected(file.error());
      return OpenDumpFile(std::move(*file));
    }
    auto file = files::OutputFile::create(path);
    if (!file) return std::unexpected(file.error());
    return OpenDumpFile(std::move(*file));
  }
  void write(std::string_view piece) {
    std::visit([piece](auto& file) { (void)file.write(piece); }, file_);
  }
  // A whole file replaces the one at its path now, with what was written.
  std::expected<void, std::error_code> finish() {
    if (auto* whole = std::get_if<files::ReplacementFile>(&file_)) return whole->commit();
    return {};
  }

 private:
  explicit OpenDumpFile(std::variant<files::OutputFile, files::ReplacementFile> file) : file_(std::move(file)) {}
  std::variant<files::OutputFile, files::ReplacementFile> file_;
};

}  // namespace

Result<std::string> write_uia_dump_file(const WindowsDriver& driver, const std::filesystem::path& path,
                                        std::string_view shown_path, DumpFile how) {
  if (driver.uia() == nullptr) {
    return fail(ErrorCode::NotConnected, "Not connected");
  }
  auto root = root_element(driver);
  if (!root) {
    return std::unexpected(std::move(root.error()));
  }

  auto file = OpenDumpFile::create(path, how);
  if (!file) {
    return fail(ErrorCode::FileFailed,
                fmt::format("Cannot create dump file '{}': {}", shown_path, text::io_error_text(file.error())));
  }
  // A failed write loses its piece and the dump carries on; a whole file then
  // fails when it is finished.
  auto put = [&file](std::string_view piece) { file->write(piece); };
  // A failed dump keeps what it wrote before it failed.
  auto failed = [&file](Error error) -> Result<std::string> {
    (void)file->finish();
    return std::unexpected(std::move(error));
  };

  auto condition = take(driver.uia()->create_true_condition());
  if (!condition) {
    return failed(automation_error("CreateTrueCondition failed: ", condition.error()));
  }
  auto all = take((*root)->find_all(platform::TreeScope::Subtree, **condition));
  if (!all) {
    return failed(automation_error("FindAll(Subtree) failed: ", all.error()));
  }
  const platform::UiaElementArray& array = **all;
  const std::int32_t count = array.length().value_or(0);

  put("=== TT UIA Tree Dump ===\n");
  put(fmt::format("Total descendant elements (TreeScope_Subtree): {}\n", count));
  put("\n");

  std::map<std::string, std::size_t> histogram;  // ordered by the names' bytes
  for (std::int32_t index = 0; index < count; ++index) {
    auto element = take(array.get_element(index));
    if (!element) {
      continue;
    }
    const auto control_type = (*element)->current_control_type();
    ++histogram[std::string(control_type ? dump_type_name(*control_type) : "Unknown")];
  }
  put("=== ControlType histogram ===\n");
  for (const auto& [type_name, occurrences] : histogram) {
    put(fmt::format("  {}: {}\n", type_name, occurrences));
  }
  put("\n");

  auto walker = take(driver.uia()->raw_view_walker());
  if (!walker) {
    return failed(raw_view_walker_error(walker.error()));
  }
  put("=== Tree (depth-limited to 12) ===\n");
  dump_lines(**walker, **root, 0, put);
  if (auto finished = file->finish(); !finished) {
    return fail(ErrorCode::FileFailed, fmt::format("Cannot write dump file '{}': {}", shown_path,
                                                   text::io_error_text(finished.error())));
  }

  std::string summary = fmt::format("Dumped {} elements to {}", count, shown_path);
  log::info(log::kDriverTarget, "{}", summary);
  return summary;
}

}  // namespace internal

Result<std::string> write_uia_dump(const WindowsDriver& driver, std::string_view path) {
  return internal::write_uia_dump_file(driver, text::path_from_utf8(path), path);
}

}  // namespace tally::driver
