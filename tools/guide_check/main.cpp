// guide_check: reads one guide text from standard input and prints one line,
// "OK " and the normalised guide, or "ERR " and the reader's error text.
// Exit code 0 for a guide that reads, 1 otherwise.
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "guide/guide.h"
#include "text/utf.h"

int main() {
#ifdef _WIN32
  // Positions count bytes: no line-ending translation.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::string text;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) text.append(buffer, n);
  std::string line;
  int rc = 1;
  if (!tally::text::is_valid_utf8(text)) {
    line = "ERR stream did not contain valid UTF-8";
  } else if (const auto guide = tally::guide::guide_from_json(text); !guide) {
    line = "ERR " + guide.error();
  } else {
    line = "OK " + tally::guide::guide_to_json(*guide);
    rc = 0;
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  return rc;
}
