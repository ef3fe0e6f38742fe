#pragma once
// Each qv command lives in its own file and registers itself with QV_COMMAND, so commands can be
// added without touching the dispatcher.

#include <functional>
#include <string>
#include <vector>

namespace qv {

struct Command {
  const char* name;
  const char* usage;  // arguments, e.g. "FILE PAGE"
  const char* help;   // one line
  int (*run)(const std::vector<std::string>& args);  // args after the command name
};

std::vector<Command>& registry();

struct Registrar {
  explicit Registrar(Command c) { registry().push_back(c); }
};

// Prints a ParseError-like message on standard error and returns exit status 1.
int fail(const std::string& message);

// The password given with --password before the command (empty when none), tried on encrypted
// files as the user and then the owner password.
std::string& password();

}  // namespace qv

#define QV_COMMAND(ident, name, usage, help, fn) \
  static ::qv::Registrar qv_registrar_##ident({name, usage, help, fn})
