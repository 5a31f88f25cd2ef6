#!/usr/bin/env python3
"""Writes the C++ Unicode tables of native/src/text from the Unicode Character Database.

Reads, from the data folder (Debian's unicode-data package puts them in /usr/share/unicode):
  UnicodeData.txt            general categories, simple upper- and lower-case mappings
  SpecialCasing.txt          the unconditional full case mappings
  DerivedCoreProperties.txt  Cased, Case_Ignorable
  PropList.txt               White_Space

Writes one C++ source that defines the tables declared in text/unicode_tables.h:
sorted, merged code point ranges for the properties, and sorted case-mapping entries
whose multi-character results live in a shared expansion table.

Usage: gen_unicode_tables.py DATA_DIR OUTPUT_CPP
"""

import os
import sys

MAX_CODE_POINT = 0x10FFFF
# Categories that a text shown to the user never carries as they are: controls,
# format characters, surrogates, unassigned code points, line and paragraph separators.
HIDDEN_CATEGORIES = {"Cc", "Cf", "Cs", "Cn", "Zl", "Zp"}
# The combining marks.
MARK_CATEGORIES = {"Mn", "Mc", "Me"}
# Space separators other than U+0020, and private-use characters: shown as they are
# in names, escaped only in the log file's quoted path.
BLANK_OR_PRIVATE_CATEGORIES = {"Zs", "Co"}
# Set in the `to` field of a mapping entry when it indexes the expansion table.
EXPANSION_FLAG = 0x80000000


def data_lines(path):
    """Yields the fields of every data line of a UCD file, comments stripped."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def parse_range(text):
    if ".." in text:
        first, last = text.split("..")
        return int(first, 16), int(last, 16)
    value = int(text, 16)
    return value, value


def read_unicode_data(path):
    """General category of every code point (Cn when unlisted) and the simple mappings."""
    categories = ["Cn"] * (MAX_CODE_POINT + 1)
    lower = {}
    upper = {}
    range_first = None
    for fields in data_lines(path):
        code = int(fields[0], 16)
        name = fields[1]
        category = fields[2]
        if name.endswith(", First>"):
            range_first = code
            continue
        if name.endswith(", Last>"):
            if range_first is None:
                raise ValueError(f"range end without start at {code:04X}")
            for c in range(range_first, code + 1):
                categories[c] = category
            range_first = None
            continue
        categories[code] = category
        if fields[12]:
            upper[code] = [int(fields[12], 16)]
        if fields[13]:
            lower[code] = [int(fields[13], 16)]
    if range_first is not None:
        raise ValueError("range start without end")
    return categories, lower, upper


def read_special_casing(path, lower, upper):
    """Applies the unconditional full mappings over the simple ones."""
    for fields in data_lines(path):
        # code; lower; title; upper; [conditions;]
        if len(fields) > 5 and fields[4]:
            continue  # language- or context-dependent; final sigma is coded by hand
        code = int(fields[0], 16)
        lower[code] = [int(x, 16) for x in fields[1].split()]
        upper[code] = [int(x, 16) for x in fields[3].split()]


def read_properties(path, wanted):
    """The code points of each wanted binary property."""
    found = {name: set() for name in wanted}
    for fields in data_lines(path):
        name = fields[1]
        if name in found:
            first, last = parse_range(fields[0])
            found[name].update(range(first, last + 1))
    for name, points in found.items():
        if not points:
            raise ValueError(f"property {name} not found in {path}")
    return found


def to_ranges(points):
    ranges = []
    for c in sorted(points):
        if ranges and ranges[-1][1] + 1 == c:
            ranges[-1][1] = c
        else:
            ranges.append([c, c])
    return ranges


def emit_ranges(out, name, points):
    ranges = to_ranges(points)
    out.append(f"constexpr Range k{name}Data[] = {{")
    for first, last in ranges:
        out.append(f"    {{0x{first:04X}, 0x{last:04X}}},")
    out.append("};")
    out.append(f"const std::span<const Range> k{name}{{k{name}Data}};")
    out.append("")


def emit_mappings(out, name, mapping, expansions, expansion_index):
    entries = []
    for code in sorted(mapping):
        result = mapping[code]
        if len(result) == 1:
            if result[0] == code:
                continue  # identity: nothing to store
            entries.append((code, f"0x{result[0]:04X}"))
        else:
            if not 2 <= len(result) <= 3:
                raise ValueError(f"unexpected mapping length at {code:04X}")
            key = tuple(result)
            if key not in expansion_index:
                expansion_index[key] = len(expansions)
                expansions.append(key)
            entries.append((code, f"kExpansionFlag | {expansion_index[key]}"))
    out.append(f"constexpr CaseMapping k{name}Data[] = {{")
    for code, to in entries:
        out.append(f"    {{0x{code:04X}, {to}}},")
    out.append("};")
    out.append(f"const std::span<const CaseMapping> k{name}{{k{name}Data}};")
    out.append("")


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    data_dir, output = argv[1], argv[2]
    categories, lower, upper = read_unicode_data(os.path.join(data_dir, "UnicodeData.txt"))
    read_special_casing(os.path.join(data_dir, "SpecialCasing.txt"), lower, upper)
    core = read_properties(os.path.join(data_dir, "DerivedCoreProperties.txt"), ["Cased", "Case_Ignorable"])
    white_space = read_properties(os.path.join(data_dir, "PropList.txt"), ["White_Space"])

    def of_categories(wanted):
        return {c for c in range(MAX_CODE_POINT + 1) if categories[c] in wanted and c != 0x20}

    out = [
        "// Generated by scripts/gen_unicode_tables.py from the Unicode Character Database.",
        "// Do not edit.",
        '#include "text/unicode_tables.h"',
        "",
        "namespace tally::text::detail {",
        "",
    ]
    expansions = []
    expansion_index = {}
    emit_mappings(out, "LowerMappings", lower, expansions, expansion_index)
    emit_mappings(out, "UpperMappings", upper, expansions, expansion_index)
    out.append("constexpr Expansion kExpansionsData[] = {")
    for e in expansions:
        padded = list(e) + [0] * (3 - len(e))
        out.append("    {{" + ", ".join(f"0x{c:04X}" for c in padded) + "}},")
    out.append("};")
    out.append("const std::span<const Expansion> kExpansions{kExpansionsData};")
    out.append("")
    emit_ranges(out, "Cased", core["Cased"])
    emit_ranges(out, "CaseIgnorable", core["Case_Ignorable"])
    emit_ranges(out, "WhiteSpace", white_space["White_Space"])
    emit_ranges(out, "Hidden", of_categories(HIDDEN_CATEGORIES))
    emit_ranges(out, "Mark", of_categories(MARK_CATEGORIES))
    emit_ranges(out, "BlankOrPrivate", of_categories(BLANK_OR_PRIVATE_CATEGORIES))
    out.append("}  // namespace tally::text::detail")
    out.append("")

    text = "\n".join(out)
    # Leave an unchanged file alone so that nothing rebuilds without need.
    if os.path.exists(output):
        with open(output, encoding="utf-8") as f:
            if f.read() == text:
                return 0
    tmp = output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
