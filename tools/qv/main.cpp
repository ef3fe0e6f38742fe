// qv: a command-line inspector over the core library, for people who debug PDF files.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.hpp"

namespace qv {

// The function-local static is created on first call and shared by every caller. main searches it
// by name, and print_help lists it.
std::vector<Command>& registry() {
  static std::vector<Command> commands;
  return commands;
}

// main sets this from --password before running a command; otherwise it stays empty.
std::string& password() {
  static std::string value;
  return value;
}

// Prints the message on its own line to standard error and returns exit status 1, for a command to
// pass back from run.
int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

}  // namespace qv

namespace {

void print_help(std::FILE* out) {
  std::fputs(
      "usage: qv [--password PW] COMMAND ARGS...\n"
      "\n"
      "Inspect a PDF file with quorvane's own parser. Errors go to standard error with exit status 1.\n"
      "An encrypted file is opened with the --password given (user or owner password).\n"
      "\n"
      "commands:\n",
      out);
  // The list is copied, so sorting it for display leaves the registry's own order untouched.
  auto commands = qv::registry();
  std::sort(commands.begin(), commands.end(),
            [](const qv::Command& a, const qv::Command& b) { return std::strcmp(a.name, b.name) < 0; });
  for (const auto& c : commands) {
    std::string head = std::string(c.name) + " " + c.usage;
    // Name and usage are padded to 36 columns so that the help texts line up.
    std::fprintf(out, "  %-36s %s\n", head.c_str(), c.help);
  }
}

}  // namespace

// Exits with 2 on usage errors and 0 for help; otherwise it returns the command's own status.
int main(int argc, char** argv) {
  if (argc < 2) {
    print_help(stderr);
    return 2;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    print_help(stdout);
    return 0;
  }
  int first = 1;
  if (std::strcmp(argv[1], "--password") == 0) {
    // With --password, argv[1] and argv[2] are consumed and the command name is argv[3]. For
    // example, "qv --password pw" has argc 3 and so no command.
    if (argc < 4) {
      print_help(stderr);
      return 2;
    }
    qv::password() = argv[2];
    first = 3;
  }
  for (const auto& c : qv::registry()) {
    if (std::strcmp(c.name, argv[first]) == 0) {
      // Only the arguments after the command name reach run.
      std::vector<std::string> args(argv + first + 1, argv + argc);
      return c.run(args);
    }
  }
  std::fprintf(stderr, "qv: unknown command '%s' (see qv --help)\n", argv[first]);
  return 2;
}
