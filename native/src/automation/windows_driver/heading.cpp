#include "automation/windows_driver/heading.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "automation/windows_driver/snapshot.h"
#include "text/case.h"
#include "text/escape.h"
#include "text/utf.h"

namespace tally::driver {

namespace {

constexpr std::array<std::string_view, 7> kWeekdayPrefixes = {
    "Monday, ", "Tuesday, ", "Wednesday, ", "Thursday, ", "Friday, ", "Saturday, ", "Sunday, ",
};

// Texts of the digital assistant's panel, lower case.
constexpr std::array<std::string_view, 8> kAssistantPhrases = {
    "digital assistant", "turbotax help",    "turbotax's digital", "what can we help you with",
    "filing deadlines",  "help with a form", "prior-year return",  "connect to internet for better",
};

// Section names that the second pass never takes for a heading.
constexpr std::array<std::string_view, 6> kGenericSectionNames = {
    "state taxes", "help others", "personal info", "Select all that apply.", "federal refund", "live tax advice",
};

constexpr std::string_view kSelectAllThatApply = "Select all that apply.";

bool excluded_by_common_tests(const std::string& name) {
  return starts_with_weekday(name) || is_assistant_text(name) || text::contains(name, "(Qty:") ||
         std::count(name.begin(), name.end(), ',') > 3;
}

// A text of one pixel in either direction is there for screen readers only (a
// web page's visually hidden text) and is never the heading a user sees.
bool is_visually_hidden(const ElementInfo& info) { return info.width == 1 || info.height == 1; }

// The two passes' tests, split into what each needs of the element: its name, and
// its rectangle (the control type is Text in both).
bool first_pass_name(const std::string& name) {
  return name.size() >= 20 && name.size() <= 150 && !text::equals_ignore_ascii_case(name, kSelectAllThatApply) &&
         !excluded_by_common_tests(name);
}

bool first_pass_place(const ElementInfo& info) {
  return info.width != 0 && info.height != 0 && !is_visually_hidden(info);
}

bool is_generic_section_name(const std::string& name) {
  return std::any_of(kGenericSectionNames.begin(), kGenericSectionNames.end(),
                     [&](std::string_view generic) { return text::equals_ignore_ascii_case(name, generic); });
}

bool second_pass_name(const std::string& name) {
  return !name.empty() && name.size() >= 11 && name.size() <= 150 && !is_generic_section_name(name) &&
         !excluded_by_common_tests(name);
}

bool second_pass_place(const ElementInfo& info) { return info.width > 1 && info.height > 1; }

struct Pass {
  bool (*name)(const std::string&);
  bool (*place)(const ElementInfo&);
};
constexpr Pass kFirstPass{first_pass_name, first_pass_place};
constexpr Pass kSecondPass{second_pass_name, second_pass_place};

// Whether the element is a candidate of the pass, as far as what was read of it
// tells.
Match candidate_of(const Pass& pass, const ElementInfo& info) {
  Match match = type_match(info, ControlType::Text);
  if (match != Match::No) {
    if (!info.unread.name_known()) {
      match = Match::Maybe;
    } else if (!pass.name(info.name)) {
      match = Match::No;
    }
  }
  if (match != Match::No) {
    if (!info.unread.place_known()) {
      match = Match::Maybe;
    } else if (!pass.place(info)) {
      match = Match::No;
    }
  }
  return match;
}

// The topmost candidate of the pass; the earliest one among those sharing the top.
// An element not read whole that may be a candidate and may stand higher (or as
// high, earlier) leaves the choice unknown: `unread` is then that element.
struct Choice {
  const ElementInfo* chosen = nullptr;
  const ElementInfo* unread = nullptr;
};
Choice topmost(const Snapshot& snapshot, const Pass& pass) {
  Choice choice;
  std::size_t chosen_order = 0;
  std::vector<std::pair<const ElementInfo*, std::size_t>> doubts;
  std::size_t order = 0;
  visit_in_order(snapshot, [&](const ElementInfo& info, std::optional<std::size_t>) {
    const Match match = candidate_of(pass, info);
    if (match == Match::Yes && (choice.chosen == nullptr || info.top < choice.chosen->top)) {
      choice.chosen = &info;
      chosen_order = order;
    } else if (match == Match::Maybe) {
      doubts.emplace_back(&info, order);
    }
    ++order;
    return true;
  });
  for (const auto& [info, at] : doubts) {
    const bool higher = choice.chosen == nullptr || !info->unread.place_known() || info->top < choice.chosen->top ||
                        (info->top == choice.chosen->top && at < chosen_order);
    if (higher) {
      choice.unread = info;
      break;
    }
  }
  return choice;
}

// A name of 46 bytes or more, cut to 42 bytes at most between characters.
std::string shortened_name(const std::string& name) {
  if (name.size() < 46) {
    return name;
  }
  std::size_t cut = 42;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0u) == 0x80u) {
    --cut;
  }
  return name.substr(0, cut) + "...";
}

std::string heading_level_text(const platform::UiaElement& element) {
  auto value = element.get_current_property_value(platform::kUIA_HeadingLevelPropertyId);
  if (!value) {
    return "?";
  }
  const auto* level = std::get_if<std::int32_t>(&*value);
  if (level == nullptr) {
    return "?";
  }
  if (*level == 0 || *level == platform::kHeadingLevel_None) {
    return "none";
  }
  return fmt::format("{}", static_cast<std::int64_t>(*level) - platform::kHeadingLevel_None);
}

std::string aria_role_or_dash(const platform::UiaElement& element) {
  auto role = element.current_aria_role();
  if (!role || role->empty()) {
    return "-";
  }
  return text::utf16_to_utf8(*role);
}

}  // namespace

bool starts_with_weekday(std::string_view text) {
  return std::any_of(kWeekdayPrefixes.begin(), kWeekdayPrefixes.end(),
                     [&](std::string_view prefix) { return text.starts_with(prefix); });
}

bool is_assistant_text(std::string_view text) {
  const std::string lowered = text::to_lower(text);
  return std::any_of(kAssistantPhrases.begin(), kAssistantPhrases.end(),
                     [&](std::string_view phrase) { return text::contains(lowered, phrase); });
}

Result<std::string> current_heading(const WindowsDriver& driver) {
  // Read whole: an element that fails for a moment is read again, and one that
  // stays unreadable and may be the heading fails the read rather than leave
  // another text to stand for the heading.
  auto snapshot = get_whole_elements(driver);
  if (!snapshot) {
    return std::unexpected(std::move(snapshot.error()));
  }
  for (const Pass& pass : {kFirstPass, kSecondPass}) {
    const Choice choice = topmost(*snapshot, pass);
    if (choice.unread != nullptr) {
      return std::unexpected(unread_error(*snapshot, *choice.unread));
    }
    if (choice.chosen != nullptr) {
      return choice.chosen->name;
    }
  }
  return std::string();
}

std::string heading_diagnostics(const WindowsDriver& driver) {
  auto snapshot = get_elements(driver);
  if (!snapshot) {
    return fmt::format("[diag: get_elements failed: {}]", snapshot.error().text);
  }
  std::vector<const ElementInfo*> texts = long_text_elements(*snapshot);
  const std::vector<std::string_view> buttons = button_link_names(*snapshot);

  std::string line = fmt::format("[diag: {} total elements, {} text>=10ch, {} buttons/links", snapshot->size(),
                                 texts.size(), buttons.size());
  line += " | text (y,h,w,hl,aria,lct): ";

  std::stable_sort(texts.begin(), texts.end(),
                   [](const ElementInfo* a, const ElementInfo* b) { return a->top < b->top; });
  const std::size_t described = std::min<std::size_t>(texts.size(), 8);
  for (std::size_t i = 0; i < described; ++i) {
    const ElementInfo& info = *texts[i];
    if (i > 0) {
      line += "; ";
    }
    std::string hl = "?";
    std::string aria = "-";
    std::string lct = "-";
    if (info.element) {
      hl = heading_level_text(*info.element);
      aria = aria_role_or_dash(*info.element);
      lct = localized_type_or_dash(*info.element);
    }
    line += fmt::format("\"{}\" y={} h={} w={} hl={} aria={} lct={}", shortened_name(info.name), info.top,
                        info.height, info.width, hl, aria, lct);
  }

  const std::vector<std::string_view> first_buttons(buttons.begin(),
                                                    buttons.begin() + std::min<std::ptrdiff_t>(
                                                                          static_cast<std::ptrdiff_t>(buttons.size()), 5));
  line += fmt::format(" | buttons: {}]", text::quoted_list(first_buttons));
  return line;
}

}  // namespace tally::driver
