/*
 * Reads and writes the guide document as JSON, using the reader in json/reader.h and the writers
 * in json/writer.h. Each record has a traits struct giving its keys in declared order, which of
 * them are required, how a key maps to a field index and how each field reads. read_record drives
 * any of them and accepts an object keyed by name or an array ordered by position; read_list wraps
 * it for arrays of records. guide_from_json starts from GuideTraits, then requires the end of the
 * text. guide_to_json writes every key in declared order, with no blanks.
 */
#include "guide/guide.h"

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "json/reader.h"
#include "json/writer.h"

namespace tally::guide {
namespace {

using json::Error;
using json::Reader;
template <class T>
using Result = std::expected<T, Error>;

// The index in kSpellings equals the ActionType value, so spelling_index's result casts straight
// to the enum; kDebugNames keeps the same order.
constexpr std::array<std::string_view, 6> kSpellings = {"type", "click", "select", "check", "uncheck", "radio"};
constexpr std::array<std::string_view, 6> kDebugNames = {"Type", "Click", "Select", "Check", "Uncheck", "Radio"};

// The list of spellings is written out in this message, so it has to change along with kSpellings.
std::string unknown_variant_text(std::string_view name) {
  return fmt::format("unknown variant `{}`, expected one of `type`, `click`, `select`, `check`, `uncheck`, `radio`",
                     name);
}

// The match is exact and case-sensitive, and -1 means no match: "click" gives 1, while "Click"
// gives -1.
int spelling_index(std::string_view name) {
  for (std::size_t i = 0; i < kSpellings.size(); ++i) {
    if (kSpellings[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// ---- The records: keys in declared order, which are required, how each field reads ----

template <class Traits>
Result<void> read_record(Reader& r, typename Traits::Record& out);

// A list of records: "[" then records separated by commas, "]".
template <class Traits>
Result<void> read_list(Reader& r, std::vector<typename Traits::Record>& out) {
  // Anything other than '[' is reported as EOF or as the type actually found. Records are appended
  // to out one by one.
  const int c = r.peek();
  if (c != '[') {
    if (c < 0) return std::unexpected(r.error_after("EOF while parsing a value"));
    return std::unexpected(r.invalid_type("a sequence"));
  }
  r.bump();
  bool first = true;
  for (;;) {
    // next_element handles the commas, a trailing comma and the closing ']' without consuming it;
    // end_array then consumes the ']'.
    auto more = r.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    // The record is default-constructed in place and then filled. On failure it stays partly
    // filled, and guide_from_json discards the whole guide with the error.
    out.emplace_back();
    if (auto e = read_record<Traits>(r, out.back()); !e) return e;
  }
  return r.end_array();
}

// Accepts the kind either as a plain string, "click", or as a one-key object whose value is null,
// {"click":null}.
Result<void> read_action_type(Reader& r, ActionType& out) {
  const int c = r.peek();
  if (c < 0) return std::unexpected(r.error_after("EOF while parsing a value"));
  if (c != '"' && c != '{') return std::unexpected(r.error_after("expected value"));
  const bool object_form = c == '{';
  if (object_form) {
    r.bump();
    const int k = r.peek();
    if (k < 0) return std::unexpected(r.error_after("EOF while parsing a value"));
    // In the object form the key must be a string; any other value is described by invalid_type,
    // for example "invalid type: integer `3`, expected variant identifier".
    if (k != '"') return std::unexpected(r.invalid_type("variant identifier"));
  }
  auto name = r.read_string();
  if (!name) return std::unexpected(std::move(name.error()));
  const int index = spelling_index(*name);
  // An unknown name is reported at r.offset(), taken after the string has been read.
  if (index < 0) return std::unexpected(Error{unknown_variant_text(*name), r.offset()});
  out = static_cast<ActionType>(index);
  if (!object_form) return {};
  if (auto e = r.read_colon(); !e) return e;
  const int u = r.peek();
  if (u < 0) return std::unexpected(r.error_after("EOF while parsing a value"));
  // The object's value must be the literal null; a string or a number here is described as an
  // invalid type with "unit" expected.
  if (u != 'n') return std::unexpected(r.invalid_type("unit"));
  if (auto e = r.read_literal("null"); !e) return e;
  const int close = r.peek();
  if (close == '}') {
    r.bump();
    return {};
  }
  // Only '}' may follow the null. At the end of the text the object-EOF message is given; a second
  // key gives "expected value" at the cursor.
  if (close < 0) return std::unexpected(r.error_here("EOF while parsing an object"));
  return std::unexpected(r.error_here("expected value"));
}

// Only "type" is required; the three texts accept null or a string. kName and kLength appear in
// read_record's invalid-type and invalid-length messages.
struct ActionTraits {
  using Record = Action;
  static constexpr std::array<std::string_view, 4> kKeys = {"type", "fieldLabel", "value", "target"};
  static constexpr std::array<bool, 4> kRequired = {true, false, false, false};
  static constexpr std::string_view kName = "struct Action";
  static constexpr std::string_view kLength = "struct Action with 4 elements";
  // Switching on the length first leaves at most one string comparison per key; -1 marks an
  // unknown key, which read_record skips.
  static int field(std::string_view key) {
    switch (key.size()) {
      case 4: return key == "type" ? 0 : -1;
      case 10: return key == "fieldLabel" ? 1 : -1;
      case 5: return key == "value" ? 2 : -1;
      case 6: return key == "target" ? 3 : -1;
      default: return -1;
    }
  }
  // field comes from field() or from the array position and is always between 0 and 3, so default
  // is target.
  static Result<void> read(Reader& r, Action& a, int field) {
    switch (field) {
      case 0: return read_action_type(r, a.type);
      case 1: return r.read_optional_text(a.field_label);
      case 2: return r.read_optional_text(a.value);
      default: return r.read_optional_text(a.target);
    }
  }
};

// "screenName" and "actions" are required; "notes" may be null, absent or a string.
struct ScreenTraits {
  using Record = Screen;
  static constexpr std::array<std::string_view, 3> kKeys = {"screenName", "actions", "notes"};
  static constexpr std::array<bool, 3> kRequired = {true, true, false};
  static constexpr std::string_view kName = "struct Screen";
  static constexpr std::string_view kLength = "struct Screen with 3 elements";
  static int field(std::string_view key) {
    switch (key.size()) {
      case 10: return key == "screenName" ? 0 : -1;
      case 7: return key == "actions" ? 1 : -1;
      case 5: return key == "notes" ? 2 : -1;
      default: return -1;
    }
  }
  static Result<void> read(Reader& r, Screen& s, int field) {
    switch (field) {
      case 0: return r.read_text(s.screen_name);
      case 1: return read_list<ActionTraits>(r, s.actions);
      default: return r.read_optional_text(s.notes);
    }
  }
};

// Only "charityId" is optional; "screens" is read as a nested list of Screen records.
struct CharityTraits {
  using Record = Charity;
  static constexpr std::array<std::string_view, 3> kKeys = {"charityName", "charityId", "screens"};
  static constexpr std::array<bool, 3> kRequired = {true, false, true};
  static constexpr std::string_view kName = "struct Charity";
  static constexpr std::string_view kLength = "struct Charity with 3 elements";
  static int field(std::string_view key) {
    switch (key.size()) {
      case 11: return key == "charityName" ? 0 : -1;
      case 9: return key == "charityId" ? 1 : -1;
      case 7: return key == "screens" ? 2 : -1;
      default: return -1;
    }
  }
  static Result<void> read(Reader& r, Charity& c, int field) {
    switch (field) {
      case 0: return r.read_text(c.charity_name);
      case 1: return r.read_optional_text(c.charity_id);
      default: return read_list<ScreenTraits>(r, c.screens);
    }
  }
};

// All seven keys are required, so a guide lacking any of them fails with "missing field".
struct GuideTraits {
  using Record = Guide;
  static constexpr std::array<std::string_view, 7> kKeys = {
      "version", "year", "generatedAt", "totalCharities", "totalScreens", "totalValue", "charities"};
  static constexpr std::array<bool, 7> kRequired = {true, true, true, true, true, true, true};
  static constexpr std::string_view kName = "struct Guide";
  static constexpr std::string_view kLength = "struct Guide with 7 elements";
  // A plain scan over kKeys is used here instead of a switch on length; the index found is also
  // the field's position in the array form.
  static int field(std::string_view key) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (kKeys[i] == key) return static_cast<int>(i);
    }
    return -1;
  }
  static Result<void> read(Reader& r, Guide& g, int field) {
    switch (field) {
      case 0: return r.read_text(g.version);
      case 1: {
        // year is read as a 64-bit value first and refused above 4294967295 as an invalid value.
        auto v = r.read_u32("u32");
        if (!v) return std::unexpected(std::move(v.error()));
        g.year = *v;
        return {};
      }
      case 2: return r.read_text(g.generated_at);
      case 3:
      // The two counts share one reader and the field index picks the target; "usize" is only the
      // word shown in messages.
      case 4: {
        auto v = r.read_u64("usize");
        if (!v) return std::unexpected(std::move(v.error()));
        (field == 3 ? g.total_charities : g.total_screens) = *v;
        return {};
      }
      case 5: {
        // Any JSON number is taken, and integers become the nearest double.
        auto v = r.read_f64("f64");
        if (!v) return std::unexpected(std::move(v.error()));
        g.total_value = *v;
        return {};
      }
      default: return read_list<CharityTraits>(r, g.charities);
    }
  }
};

// One record in object form (by key) or array form (by position).
template <class Traits>
Result<void> read_record(Reader& r, typename Traits::Record& out) {
  // kCount is at most 7, so each field has its own bit in the unsigned mask seen.
  constexpr std::size_t kCount = Traits::kKeys.size();
  const int c = r.peek();
  if (c == '{') {
    r.bump();
    // seen records which known keys have appeared. A second appearance is refused, and after the
    // '}' every required bit is checked.
    unsigned seen = 0;
    bool first = true;
    std::string_view key;
    for (;;) {
      auto more = r.next_key(first, key);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      const int field = Traits::field(key);
      if (field >= 0) {
        const unsigned bit = 1u << field;
        if (seen & bit) {
          r.peek();  // the point is the first byte after the key that is not a blank
          return std::unexpected(
              Error{fmt::format("duplicate field `{}`", Traits::kKeys[static_cast<std::size_t>(field)]), r.offset()});
        }
        seen |= bit;
      }
      // Unknown keys still need their colon, and their values are walked in full by skip_value, so
      // a malformed value is refused even though it is ignored.
      if (auto e = r.read_colon(); !e) return e;
      if (field >= 0) {
        if (auto e = Traits::read(r, out, field); !e) return e;
      } else {
        if (auto e = r.skip_value(); !e) return e;
      }
    }
    if (auto e = r.end_object(); !e) return e;
    // Missing fields are checked in declared order after the '}' has been consumed, so the first
    // missing key is the one named, at the offset past the brace.
    for (std::size_t i = 0; i < kCount; ++i) {
      if (Traits::kRequired[i] && !(seen & (1u << i))) {
        return std::unexpected(Error{fmt::format("missing field `{}`", Traits::kKeys[i]), r.offset()});
      }
    }
    return {};
  }
  // In the array form fields come by position. When the array ends early and the first absent
  // position is required, the ']' is consumed and the error is "invalid length i, expected …"; for
  // example ["v",2024] for a Guide gives invalid length 2. Absent optional positions keep their
  // defaults.
  if (c == '[') {
    r.bump();
    bool first = true;
    for (std::size_t i = 0; i < kCount; ++i) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (*more) {
        if (auto e = Traits::read(r, out, static_cast<int>(i)); !e) return e;
      } else if (Traits::kRequired[i]) {
        if (auto e = r.end_array(); !e) return e;
        return std::unexpected(Error{fmt::format("invalid length {}, expected {}", i, Traits::kLength), r.offset()});
      }
    }
    // An array longer than kCount leaves a ',' here, which end_array reports as trailing
    // characters or as a trailing comma.
    return r.end_array();
  }
  if (c < 0) return std::unexpected(r.error_after("EOF while parsing a value"));
  // Neither '{' nor '[': the value found is described, for example "invalid type: string \"x\",
  // expected struct Guide".
  return std::unexpected(r.invalid_type(Traits::kName));
}

}  // namespace

// type must be one of the six enumerators, because its value indexes the array directly.
std::string_view action_type_spelling(ActionType type) {
  return kSpellings[static_cast<std::size_t>(type)];
}

std::string_view action_type_debug_name(ActionType type) {
  return kDebugNames[static_cast<std::size_t>(type)];
}

std::expected<ActionType, std::string> action_type_from_name(std::string_view name) {
  const int index = spelling_index(name);
  if (index < 0) return std::unexpected(unknown_variant_text(name));
  return static_cast<ActionType>(index);
}

std::expected<Guide, std::string> guide_from_json(std::string_view text) {
  Reader r(text);
  Guide guide;
  // Only the single top-level guide is read; end_document then refuses anything other than blanks
  // after it.
  auto read = read_record<GuideTraits>(r, guide);
  if (read) read = r.end_document();
  // The Error's byte offset is turned into a line and a column against the same text.
  if (!read) return std::unexpected(json::error_text(text, read.error()));
  return guide;
}

std::string guide_to_json(const Guide& guide) {
  std::string out;
  out.reserve(128);
  out += "{\"version\":";
  json::write_string(out, guide.version);
  out += ",\"year\":";
  // year widens to 64 bits for the writer.
  json::write_u64(out, guide.year);
  out += ",\"generatedAt\":";
  json::write_string(out, guide.generated_at);
  out += ",\"totalCharities\":";
  json::write_u64(out, guide.total_charities);
  out += ",\"totalScreens\":";
  json::write_u64(out, guide.total_screens);
  out += ",\"totalValue\":";
  json::write_f64(out, guide.total_value);
  out += ",\"charities\":[";
  for (std::size_t i = 0; i < guide.charities.size(); ++i) {
    const Charity& c = guide.charities[i];
    if (i > 0) out.push_back(',');
    out += "{\"charityName\":";
    json::write_string(out, c.charity_name);
    out += ",\"charityId\":";
    // Optional keys are written even when absent, in the form write_optional_string gives an empty
    // value; the reader takes null for each of them.
    json::write_optional_string(out, c.charity_id);
    out += ",\"screens\":[";
    for (std::size_t j = 0; j < c.screens.size(); ++j) {
      const Screen& s = c.screens[j];
      if (j > 0) out.push_back(',');
      out += "{\"screenName\":";
      json::write_string(out, s.screen_name);
      out += ",\"actions\":[";
      for (std::size_t k = 0; k < s.actions.size(); ++k) {
        const Action& a = s.actions[k];
        if (k > 0) out.push_back(',');
        out += "{\"type\":";
        // The kind is always written in the plain string form, never in the object form.
        json::write_string(out, action_type_spelling(a.type));
        out += ",\"fieldLabel\":";
        json::write_optional_string(out, a.field_label);
        out += ",\"value\":";
        json::write_optional_string(out, a.value);
        out += ",\"target\":";
        json::write_optional_string(out, a.target);
        out.push_back('}');
      }
      out += "],\"notes\":";
      json::write_optional_string(out, s.notes);
      out.push_back('}');
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

}  // namespace tally::guide
