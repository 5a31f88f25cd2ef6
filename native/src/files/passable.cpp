/*
 * Checks paths and child-process texts before they reach the operating system and reports each
 * refusal as a std::error_code in a category of its own. A NUL is refused everywhere. On Windows a
 * path given as text must also be valid UTF-8, a native path must hold no unpaired UTF-16
 * surrogate, and a process text must be valid UTF-8. make_error_code, together with the
 * is_error_code_enum specialisation in the header, lets an Unpassable value convert straight into
 * std::error_code.
 */
#include "files/passable.h"

#include <string>

#include "text/utf.h"

namespace tally::files {

namespace {

class UnpassableCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "unpassable"; }
  // Any int converts to the enum here; a value outside the five reasons falls past the switch to
  // the generic text at the end.
  std::string message(int reason) const override {
    switch (static_cast<Unpassable>(reason)) {
      case Unpassable::kNulInPath:
        return "the path holds a NUL character, which cannot be passed to the system";
      case Unpassable::kUnpairedSurrogateInPath:
        return "the path holds an unpaired surrogate, which cannot be passed to the system as it stands";
      case Unpassable::kInvalidUtf8InPath:
        return "the path is not valid UTF-8, so it cannot be passed to the system as it stands";
      case Unpassable::kNulInProcessText:
        return "a program argument or environment value holds a NUL character, which cannot be passed to the "
               "system";
      case Unpassable::kInvalidUtf8InProcessText:
        return "a program argument or environment value is not valid UTF-8, so it cannot be passed to the system "
               "as it stands";
    }
    return "the text cannot be passed to the system as it stands";
  }
};

#ifdef _WIN32
// A UTF-8 text that holds the three-byte form of a surrogate (ED A0..BF 80..BF),
// which is how an unpaired surrogate arrives in a text that is otherwise UTF-8.
bool holds_encoded_surrogate(std::string_view text) {
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto second = static_cast<unsigned char>(text[i + 1]);
    const auto third = static_cast<unsigned char>(text[i + 2]);
    if (lead == 0xED && second >= 0xA0 && second <= 0xBF && third >= 0x80 && third <= 0xBF) {
      return true;
    }
  }
  return false;
}

// A high surrogate (D800..DBFF) directly followed by a low one (DC00..DFFF) is a pair, and both
// units are skipped; any other unit in D800..DFFF is unpaired. Example: D83D DE00 passes, while
// DE00 D83D fails at its first unit.
bool holds_unpaired_surrogate(std::wstring_view units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const wchar_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return true;
    }
  }
  return false;
}
#endif

}  // namespace

const std::error_category& unpassable_category() {
  // A single function-local instance, so every code made here refers to the same category object.
  static const UnpassableCategory category;
  return category;
}

std::error_code make_error_code(Unpassable reason) {
  return std::error_code(static_cast<int>(reason), unpassable_category());
}

std::optional<std::error_code> unpassable_path(const std::filesystem::path& path) {
  const auto& native = path.native();
  // native() is std::wstring on Windows and std::string elsewhere, so the NUL is searched for as
  // the path's own value_type.
  if (native.find(std::filesystem::path::value_type{0}) != native.npos) {
    return make_error_code(Unpassable::kNulInPath);
  }
#ifdef _WIN32
  if (holds_unpaired_surrogate(native)) {
    return make_error_code(Unpassable::kUnpairedSurrogateInPath);
  }
#endif
  return std::nullopt;
}

std::expected<std::filesystem::path, std::error_code> path_from_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(make_error_code(Unpassable::kNulInPath));
  }
#ifdef _WIN32
  if (!text::is_valid_utf8(text)) {
    // Invalid text is sorted further: the three-byte surrogate form gets its own reason, and every
    // other fault gets the general one.
    return std::unexpected(make_error_code(holds_encoded_surrogate(text) ? Unpassable::kUnpairedSurrogateInPath
                                                                         : Unpassable::kInvalidUtf8InPath));
  }
#endif
  // On POSIX the bytes are the path, whatever they are.
  return text::path_from_utf8(text);
}

// Unlike path_from_text, process texts are not sorted by fault: any invalid UTF-8 gets the one
// reason.
std::optional<std::error_code> unpassable_process_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return make_error_code(Unpassable::kNulInProcessText);
  }
#ifdef _WIN32
  if (!text::is_valid_utf8(text)) {
    return make_error_code(Unpassable::kInvalidUtf8InProcessText);
  }
#endif
  return std::nullopt;
}

}  // namespace tally::files
