#include "text/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace tally::text {
namespace {

TEST(ErrorTextTest, ComErrorTextTrimsTheDescriptionAndWritesTheHresult) {
  struct Case {
    std::uint32_t hresult;
    const char* description;
    const char* text;
  };
  const Case cases[] = {
      {0x80004005u, "Unspecified error\r\n", "Unspecified error (0x80004005)"},
      {0x8007000Eu, "Not enough memory resources are available to complete this operation.\r\n",
       "Not enough memory resources are available to complete this operation. (0x8007000E)"},
      {0x80040201u, "  Element not available \u00A0", "  Element not available (0x80040201)"},
      {0x00000001u, "False", "False (0x00000001)"},
      {0x80004005u, "", "0x80004005"},
      {0x80004005u, " \r\n\t", "0x80004005"},
      {0u, "", "0x00000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(com_error_text(static_cast<std::int32_t>(c.hresult), c.description), c.text);
  }
}

TEST(ErrorTextTest, IoErrorTextAddsTheOsErrorCode) {
  EXPECT_EQ(io_error_text("Access is denied.", 5), "Access is denied. (os error 5)");
#ifndef _WIN32
  EXPECT_EQ(io_error_text(std::error_code(ENOENT, std::system_category())), "No such file or directory (os error 2)");
#else
  // The system's own message, which keeps its final full stop (the standard
  // library's message drops it).
  const std::string text = io_error_text(std::error_code(5, std::system_category()));
  EXPECT_TRUE(text.starts_with("Access")) << text;
  EXPECT_TRUE(text.ends_with(". (os error 5)")) << text;
#endif
}

}  // namespace
}  // namespace tally::text
