// zolctl's commands, options, environment and exit statuses as data: the
// parser checks against them, --help and `zolctl help COMMAND` print them,
// and the manual page and the bash completion are generated from them
// (zolctl_man).
#ifndef ZOLCTL_HELP_H
#define ZOLCTL_HELP_H

#include <string>

namespace zolctl {

// Each option's bit; a command lists the ones it takes.
enum OptionBit : unsigned {
  kOptLibrary = 1u << 0,
  kOptNoDriver = 1u << 1,
  kOptTrace = 1u << 2,
  kOptLeaks = 1u << 3,
  kOptDriver = 1u << 4,
  kOptOffsets = 1u << 5,
};

struct OptionHelp {
  unsigned bit;
  const char* name;      // "--trace"
  const char* argument;  // "FILE", or nullptr for a flag
  const char* text;
};

enum class Operands {
  kNone,           // nothing but options
  kFile,           // exactly one FILE
  kClient,         // -- CLIENT ARGS...
  kFileAndClient,  // FILE -- CLIENT ARGS...
  kTopic,          // at most one COMMAND (help)
};

struct CommandHelp {
  const char* name;
  Operands operands;
  unsigned options;
  const char* operandText;  // "FILE -- CLIENT [ARGS...]", after the options in the synopsis
  const char* summary;      // one line, for the overview
  const char* text;         // paragraphs separated by "\n\n"
};

struct Pair {
  const char* name;
  const char* text;
};

extern const OptionHelp kOptions[];
extern const size_t kOptionCount;
extern const CommandHelp kCommands[];
extern const size_t kCommandCount;
extern const Pair kEnvironment[];
extern const size_t kEnvironmentCount;
extern const Pair kExitStatus[];
extern const size_t kExitStatusCount;

// The exit status of every usage error.
constexpr int kUsageError = 2;

const CommandHelp* FindCommand(const std::string& name);
const OptionHelp* FindOption(const std::string& name);

// "zolctl run [--leaks] [--trace FILE] ... -- CLIENT [ARGS...]"
std::string Synopsis(const CommandHelp& command);
// The overview --help prints.
std::string Overview();
// What `zolctl help COMMAND` and `zolctl COMMAND --help` print.
std::string CommandText(const CommandHelp& command);
// The manual page, in roff (man(7) macros).
std::string ManualPage(const char* version);
// The bash completion script: commands, each one's options, files where a
// command takes FILE or PATH, the client's own completion after --.
std::string BashCompletion();

}  // namespace zolctl

#endif
