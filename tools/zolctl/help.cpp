#include "help.h"

#include <string.h>

namespace zolctl {

const OptionHelp kOptions[] = {
    {kOptLibrary, "--library", "PATH",
     "the library to load (default: zolproxy.so beside zolctl, or in the SDK's library folder once installed)"},
    {kOptNoDriver, "--no-driver", nullptr, "do not install the reference driver in zolctl's own process"},
    {kOptTrace, "--trace", "FILE",
     "the library records every request and reply of the client in FILE (sets ZOLPROXY_TRACE for it)"},
    {kOptLeaks, "--leaks", nullptr,
     "list every object the client left holding references, and its advises; exit status 3 if there are any"},
    {kOptDriver, "--driver", "PATH",
     "the driver module to install in the client's process instead of the reference driver (or the replay's)"},
    {kOptOffsets, "--offsets", nullptr, "show each field's byte offset in the request or reply (@12)"},
};
const size_t kOptionCount = sizeof kOptions / sizeof kOptions[0];

const CommandHelp kCommands[] = {
    {"run", Operands::kClient, kOptLeaks | kOptTrace | kOptDriver | kOptLibrary, "-- CLIENT [ARGS...]",
     "run a client against the reference driver and say what it left behind",
     "Starts CLIENT with ARGS, unchanged, in a process of its own: the library is registered for it (in the "
     "registry file ZOLHOST_REGISTRY names, registering it there if needed, or in a temporary one) and the "
     "reference driver is installed in its process. When the client exits, the driver reports the references "
     "and registrations it left behind; with --leaks, every object by kind and handle.\n\n"
     "The exit status is the client's, 128 + the number of the signal that killed it, or 3 when the client "
     "succeeded but left something behind (--leaks)."},
    {"replay", Operands::kFileAndClient, kOptTrace | kOptDriver | kOptLibrary, "FILE -- CLIENT [ARGS...]",
     "run a client against a recorded trace instead of the driver",
     "Answers the client's requests from the recording of FILE's last process and holds the worker's waits "
     "where they were answered. Each request must be the recorded one; the first that differs ends the "
     "replay and is reported: the operation sent and the one expected, the field that differs with its byte "
     "offset, and both values. Words that carry client addresses (result slots, list cursors) are not "
     "compared.\n\n"
     "The exit status is the client's, 128 + the signal, or 3 when the requests differ from the recording or "
     "stop short of it."},
    {"demo", Operands::kNone, kOptLibrary, "", "walk through a typical session against the reference driver",
     "Creates the manager, reaches a plug-in, its ports and its engine, advises a sink and starts the engine, "
     "and prints each request and reply decoded by name."},
    {"trace", Operands::kFile, kOptOffsets, "FILE", "decode a trace by the names of the protocol table",
     "Decodes a file written by the library (ZOLPROXY_TRACE=FILE, on Windows as on the host) or by the host's "
     "device (ZOLHOST_TRACE=FILE): one section per process, each request in the order it was sent with its "
     "fields and its reply's. A wait answered later is marked with the request after which its reply came. "
     "With --offsets each field shows its byte offset, as replay names them."},
    {"sync", Operands::kNone, kOptLibrary | kOptNoDriver, "", "call the library's ZOL_SyncWithLibrarian",
     "Loads the library with the reference driver installed (unless --no-driver) and calls "
     "ZOL_SyncWithLibrarian. Exits 0 when the request was sent, 1 when the driver's device could not be "
     "opened."},
    {"register", Operands::kNone, kOptLibrary | kOptNoDriver, "",
     "register the library's COM class in the host registry file",
     "Calls the library's DllRegisterServer; the registration is kept in the file ZOLHOST_REGISTRY names, "
     "which must be set."},
    {"unregister", Operands::kNone, kOptLibrary | kOptNoDriver, "", "remove that registration again",
     "Calls the library's DllUnregisterServer on the file ZOLHOST_REGISTRY names, which must be set."},
    {"help", Operands::kTopic, 0, "[COMMAND]", "show this overview, or a command's own help",
     "Without COMMAND, the overview; with one, its synopsis, what it does and its options "
     "(the same as zolctl COMMAND --help)."},
};
const size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

const Pair kEnvironment[] = {
    {"ZOLHOST_REGISTRY", "the host registry file: register and unregister work on it; run and replay use it when set"},
    {"ZOLPROXY_TRACE", "the library records every request and reply in this file (run --trace sets it)"},
    {"ZOLPROXY_TRACE_APPEND", "1: the first section of a process appends instead of truncating the file"},
    {"ZOLHOST_TRACE", "the host layer records every request at the device instead, whoever sends it"},
    {"ZOLHOST_DRIVER", "the driver module the host layer loads as a process starts (run sets it for the client)"},
};
const size_t kEnvironmentCount = sizeof kEnvironment / sizeof kEnvironment[0];

const Pair kExitStatus[] = {
    {"0", "success"},
    {"1", "the command failed (the library or a file could not be loaded, the driver refused, ...)"},
    {"2", "usage error: an unknown command or option, or a missing or unexpected argument"},
    {"3", "run, replay: the client succeeded but left something behind (--leaks) or differed from the recording"},
    {"other", "run, replay: the client's own status, or 128 + the signal that killed it"},
};
const size_t kExitStatusCount = sizeof kExitStatus / sizeof kExitStatus[0];

const CommandHelp* FindCommand(const std::string& name) {
  for (const CommandHelp& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

const OptionHelp* FindOption(const std::string& name) {
  for (const OptionHelp& o : kOptions)
    if (name == o.name) return &o;
  return nullptr;
}

namespace {

// Words of `text` on lines of at most `width` columns, each after `indent`.
std::string Wrap(const std::string& text, size_t indent, size_t width = 100) {
  std::string out, line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += std::string(indent, ' ') + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    at = end + 1;
  }
  if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
  return out;
}

std::string OptionSpelling(const OptionHelp& o) {
  return std::string(o.name) + (o.argument ? std::string(" ") + o.argument : "");
}

// "  --trace FILE         text", the text wrapped under itself.
std::string Entry(const std::string& name, const std::string& text) {
  const size_t column = 24;
  std::string body = Wrap(text, column);
  std::string head = "  " + name;
  if (head.size() + 1 < column) return head + body.substr(head.size());
  return head + "\n" + body;
}

// roff: a backslash and a minus sign written as such; a line never starts with a dot or a quote.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

}  // namespace

std::string Synopsis(const CommandHelp& command) {
  std::string s = std::string("zolctl ") + command.name;
  for (const OptionHelp& o : kOptions)
    if (command.options & o.bit) s += " [" + OptionSpelling(o) + "]";
  if (*command.operandText) s += std::string(" ") + command.operandText;
  return s;
}

std::string Overview() {
  std::string s =
      "usage: zolctl COMMAND [OPTIONS] [ARGS...] [-- CLIENT ARGS...]\n       zolctl help COMMAND\n\nCommands:\n";
  for (const CommandHelp& c : kCommands) {
    std::string name = c.name;
    if (*c.operandText) name += std::string(" ") + c.operandText;
    s += Entry(name, c.summary);
  }
  s += "\nOptions (each command takes those its help lists):\n";
  for (const OptionHelp& o : kOptions) s += Entry(OptionSpelling(o), o.text);
  s += Entry("--version", "print the version");
  s += Entry("-h, --help", "this help; after a command, that command's");
  s += "\nAn option's value is the next argument or follows '=' (--trace=FILE); a value starting with '-' needs '='.\n";
  s += "\nEnvironment:\n";
  for (size_t i = 0; i < kEnvironmentCount; ++i) s += Entry(kEnvironment[i].name, kEnvironment[i].text);
  s += "\nExit status:\n";
  for (size_t i = 0; i < kExitStatusCount; ++i) s += Entry(kExitStatus[i].name, kExitStatus[i].text);
  s += "\nSee zolctl(1).\n";
  return s;
}

std::string CommandText(const CommandHelp& command) {
  std::string s = "usage: " + Synopsis(command) + "\n\n";
  std::string text = command.text;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\n\n", at);
    if (end == std::string::npos) end = text.size();
    s += Wrap(text.substr(at, end - at), 0) + "\n";
    at = end + 2;
  }
  if (command.options) {
    s += "Options:\n";
    for (const OptionHelp& o : kOptions)
      if (command.options & o.bit) s += Entry(OptionSpelling(o), o.text);
    s += "\n";
  }
  s += "Usage errors exit with status 2.\n";
  return s;
}

std::string ManualPage(const char* version) {
  std::string s = ".\\\" Generated from zolctl's own help (tools/zolctl/help.cpp): edit that.\n";
  s += std::string(".TH ZOLCTL 1 \"\" \"zolctl ") + version + "\" \"zolproxy\"\n";
  s += ".SH NAME\nzolctl \\- run, trace and replay zolproxy clients on the host\n";
  s += ".SH SYNOPSIS\n";
  for (const CommandHelp& c : kCommands) s += ".B " + Roff(Synopsis(c)) + "\n.br\n";
  s += ".SH DESCRIPTION\n"
       "zolctl is the command-line companion of zolproxy, the in-process COM server of the class PluginManager, "
       "built for a 32\\-bit x86 Linux host. It runs clients, unchanged, against the reference driver, records "
       "and decodes the requests they send, and replays a recording in place of the driver, so that a session "
       "recorded on one machine runs again on another without the hardware.\n";
  s += ".SH COMMANDS\n";
  for (const CommandHelp& c : kCommands) {
    s += ".TP\n.B " + Roff(Synopsis(c)) + "\n";
    std::string text = c.text;
    bool first = true;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find("\n\n", at);
      if (end == std::string::npos) end = text.size();
      s += (first ? "" : ".IP\n") + Roff(text.substr(at, end - at)) + "\n";
      first = false;
      at = end + 2;
    }
  }
  s += ".SH OPTIONS\n";
  for (const OptionHelp& o : kOptions) {
    s += ".TP\n.B " + Roff(o.name) + (o.argument ? std::string(" \\fI") + o.argument + "\\fR" : "") + "\n";
    std::string users;
    for (const CommandHelp& c : kCommands)
      if (c.options & o.bit) users += (users.empty() ? "" : ", ") + std::string(c.name);
    s += Roff(std::string(o.text) + " (" + users + ").") + "\n";
  }
  s += ".TP\n.B \\-\\-version\nPrint the version.\n.TP\n.BR \\-h \", \" \\-\\-help\n"
       "Print the overview; after a command, that command's help.\n";
  s += ".PP\nAn option's value is the next argument or follows \\(aq=\\(aq (\\fB\\-\\-trace=\\fIFILE\\fR); "
       "a value that starts with \\(aq\\-\\(aq must be given with \\(aq=\\(aq. Everything after \\fB\\-\\-\\fR is the "
       "client's command line.\n";
  s += ".SH ENVIRONMENT\n";
  for (size_t i = 0; i < kEnvironmentCount; ++i)
    s += ".TP\n.B " + Roff(kEnvironment[i].name) + "\n" + Roff(std::string(kEnvironment[i].text) + ".") + "\n";
  s += ".SH EXIT STATUS\n";
  for (size_t i = 0; i < kExitStatusCount; ++i)
    s += ".TP\n.B " + Roff(kExitStatus[i].name) + "\n" + Roff(std::string(kExitStatus[i].text) + ".") + "\n";
  s += ".SH EXAMPLES\n.nf\n"
       "zolctl run \\-\\-leaks \\-\\- ./client\n"
       "zolctl run \\-\\-trace /tmp/session.trace \\-\\- ./client\n"
       "zolctl trace \\-\\-offsets /tmp/session.trace\n"
       "zolctl replay /tmp/session.trace \\-\\- ./client\n"
       "ZOLHOST_REGISTRY=$HOME/.zolhost\\-registry zolctl register\n"
       ".fi\n";
  s += ".SH SEE ALSO\nThe SDK's headers zolproxy.h and zoldriver.h, and its README.\n";
  return s;
}

std::string BashCompletion() {
  std::string s =
      "# bash completion for zolctl, generated from its own help (tools/zolctl/help.cpp).\n"
      "_zolctl() {\n"
      "  local cur prev words cword\n"
      "  _init_completion || return\n"
      "  local i command=\"\"\n"
      "  for ((i = 1; i < cword; i++)); do\n"
      "    if [[ ${words[i]} == -- ]]; then\n"
      "      _command_offset $((i + 1))\n"
      "      return\n"
      "    fi\n"
      "    [[ -z $command && ${words[i]} != -* && ${words[i - 1]} != @(";
  std::string valued, commands;
  for (const OptionHelp& o : kOptions)
    if (o.argument) valued += (valued.empty() ? "" : "|") + std::string(o.name);
  for (const CommandHelp& c : kCommands) commands += (commands.empty() ? "" : " ") + std::string(c.name);
  s += valued + ") ]] && command=${words[i]}\n  done\n";
  s += "  case $prev in\n    " + valued + ")\n      _filedir\n      return\n      ;;\n  esac\n";
  s += "  local options\n  case $command in\n";
  for (const CommandHelp& c : kCommands) {
    std::string names = "--help";
    for (const OptionHelp& o : kOptions)
      if (c.options & o.bit) names += std::string(" ") + o.name;
    s += std::string("    ") + c.name + ") options=\"" + names + "\" ;;\n";
  }
  s += "    *) options=\"--help --version\" ;;\n  esac\n";
  s += "  if [[ $cur == -* ]]; then\n"
       "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
       "  elif [[ -z $command ]]; then\n"
       "    COMPREPLY=($(compgen -W \"" +
       commands +
       "\" -- \"$cur\"))\n"
       "  elif [[ $command == help ]]; then\n"
       "    COMPREPLY=($(compgen -W \"" +
       commands +
       "\" -- \"$cur\"))\n"
       "  elif [[ $command == @(trace|replay) ]]; then\n"
       "    _filedir\n"
       "  fi\n"
       "} &&\n  complete -F _zolctl zolctl\n";
  return s;
}

}  // namespace zolctl
