// Kept apart so that programs built with another backend factory (the tests) do not
// need a platform backend linked in.
#include "shell/shell.h"

namespace tally::shell {

Builder::Builder() : Builder(BackendFactory(&make_platform_backend)) {}

}  // namespace tally::shell
