// qv: a command-line inspector over the core library, for people who debug PDF files.
#include <cstdio>
#include <cstring>
#include <string>

namespace {
constexpr const char* kHelp =
    "usage: qv COMMAND FILE [ARGS]\n"
    "\n"
    "Inspect a PDF file with quorvane's own parser.\n";
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kHelp, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  std::fprintf(stderr, "qv: unknown command '%s' (see qv --help)\n", argv[1]);
  return 2;
}
