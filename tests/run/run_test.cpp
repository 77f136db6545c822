// zolctl run and replay with a real client process: its exit, what it left
// behind, its trace, and a replay of that trace.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zolhost/zolhost.h>

#include "protocol/protocol.h"
#include "protocol/trace.h"
#include "replay.h"
#include "trace.h"

namespace {

// status is the exit code of the shell that ran the command, or -1 when the pipe could not be
// opened or the shell itself was ended by a signal.
struct Outcome {
  int status;
  std::string output;  // stdout and stderr together
};

// zolctl with `arguments`, environment assignments (NAME=value) first.
Outcome Zolctl(const std::string& arguments, const std::string& environment = "") {
  // The shell applies the assignments to this one command only. popen with "r" captures stdout
  // alone, so 2>&1 is what brings the error messages into output. The arguments are inserted as
  // they are, so callers must quote paths themselves.
  const std::string command = environment + " '" ZOLCTL_PATH "' " + arguments + " 2>&1";
  Outcome o{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return o;
  char buffer[4096];
  // Output is read to its end before pclose, so a command that prints more than the pipe holds can
  // still finish.
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) o.output.append(buffer, n);
  int status = pclose(pipe);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

// Carries its own quotes because it is pasted into shell command lines; a path with spaces stays
// one word.
const std::string kClient = "'" RUN_CLIENT_PATH "'";

// The process id keeps test processes that run at once apart. Within one process the same name
// gives the same path, so each test removes its own file.
std::string Temporary(const char* name) {
  return ::testing::TempDir() + "zolctl_run_" + std::to_string(getpid()) + "_" + name;
}

TEST(Run, ExitStatusAndWhatTheClientLeftBehind) {
  struct Case {
    const char* arguments;
    int status;
    std::vector<std::string> shown, hidden;
  } cases[] = {
      {"run --leaks -- CLIENT session 7", 0, {"ExchangeValue: 0x00000000, 2 notifications", "left nothing behind"}, {}},
      // What the README says of a null sink.
      {"run --leaks -- CLIENT nullsink",
       0,
       {"AdviseSink(NULL): 0x00000000, cookie given; UnadviseSink: 0x00000000", "2 notifications",
        "left nothing behind"},
       {}},
      {"run --leaks -- CLIENT leak",
       3,
       {"the client left 3 references on 3 objects and 1 registration", "  manager  0x4D", "  plug-in  0x50",
        "(plug-in 1): 1 reference", "  port     0x4F", "(port 0 of plug-in 1): 1 reference", "1 sink is still advised"},
       {}},
      // Without --leaks only the summary, and the client's own status.
      {"run -- CLIENT leak", 0, {"the client left 3 references on 3 objects and 1 registration"}, {"port     0x"}},
      {"run --leaks -- CLIENT exit 5", 5, {"the client exited with status 5", "left nothing behind"}, {}},
      {"run -- CLIENT crash", 128 + 6, {"killed by signal 6", "no report from the driver"}, {}},
      // A client's own client reports apart, on standard error.
      {"run --leaks -- CLIENT spawn", 0, {"left 3 references on 3 objects", "left nothing behind"}, {}},
      {"run -- /nonexistent/client", 127, {"cannot run /nonexistent/client"}, {"no report"}},
  };
  for (const Case& c : cases) {
    std::string arguments = c.arguments;
    if (size_t at = arguments.find("CLIENT"); at != std::string::npos) arguments.replace(at, 6, kClient);
    Outcome o = Zolctl(arguments);
    EXPECT_EQ(o.status, c.status) << c.arguments << "\n" << o.output;
    for (const std::string& text : c.shown)
      EXPECT_NE(o.output.find(text), std::string::npos) << c.arguments << ": no \"" << text << "\" in\n" << o.output;
    for (const std::string& text : c.hidden)
      EXPECT_EQ(o.output.find(text), std::string::npos) << c.arguments << ": \"" << text << "\" in\n" << o.output;
  }
}

// Every usage error exits 2 and says what is wrong; help goes to standard output with 0.
TEST(Run, UsageErrorsAndHelp) {
  struct Case {
    const char* arguments;
    int status;
    const char* shown;
  } cases[] = {
      {"", 2, "usage: zolctl COMMAND"},
      {"frobnicate", 2, "unknown command frobnicate"},
      {"run --bogus -- CLIENT exit 0", 2, "unknown option --bogus"},
      {"run --leaks", 2, "run needs a client"},
      {"run --", 2, "nothing after --"},
      {"run extra -- CLIENT exit 0", 2, "unexpected argument extra"},
      // An option's value is never the "--" that starts the client's command line.
      {"run --trace -- CLIENT exit 0", 2, "--trace needs a FILE"},
      {"run --trace", 2, "--trace needs a FILE"},
      {"run --leaks=yes -- CLIENT exit 0", 2, "--leaks takes no value"},
      {"run --offsets -- CLIENT exit 0", 2, "run takes no --offsets option"},
      {"replay -- CLIENT leak", 2, "replay takes exactly one FILE before --"},
      {"replay FILE", 2, "replay needs a client"},
      {"trace", 2, "trace takes exactly one FILE"},
      {"trace a b", 2, "trace takes exactly one FILE"},
      {"trace --leaks FILE", 2, "trace takes no --leaks option"},
      {"sync -- CLIENT", 2, "sync takes no client after --"},
      {"demo extra", 2, "unexpected argument extra"},
      {"help frobnicate", 2, "no command frobnicate"},
      {"--help", 0, "Exit status:"},
      {"help", 0, "  2     "},
      {"run --help", 0, "usage: zolctl run [--library PATH] [--trace FILE] [--leaks] [--driver PATH] -- CLIENT"},
      {"help replay", 0, "usage: zolctl replay [--library PATH] [--trace FILE] [--driver PATH] FILE -- CLIENT"},
      {"trace -h", 0, "--offsets"},
      {"--version", 0, "zolctl "},
  };
  for (const Case& c : cases) {
    std::string arguments = c.arguments;
    if (size_t at = arguments.find("CLIENT"); at != std::string::npos) arguments.replace(at, 6, kClient);
    Outcome o = Zolctl(arguments);
    EXPECT_EQ(o.status, c.status) << c.arguments << "\n" << o.output;
    EXPECT_NE(o.output.find(c.shown), std::string::npos) << c.arguments << ": no \"" << c.shown << "\" in\n"
                                                         << o.output;
  }
  // --trace=FILE spells a value that --trace FILE cannot.
  const std::string trace = Temporary("-dash.trace");
  Outcome o = Zolctl("run --trace='" + trace + "' -- " + kClient + " exit 0");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_EQ(access(trace.c_str(), F_OK), 0) << o.output;
  remove(trace.c_str());
}

// A registry file the user names is used, the library registered there when it is not yet.
TEST(Run, RegistersTheLibraryInTheUsersRegistryFile) {
  const std::string registry = Temporary("registry");
  // The first run must find no file, or it would have nothing to register.
  remove(registry.c_str());
  for (int run = 0; run < 2; ++run) {
    Outcome o = Zolctl("run --leaks -- " + kClient + " exit 0", "ZOLHOST_REGISTRY='" + registry + "'");
    EXPECT_EQ(o.status, 0) << o.output;
    // Compares two truth values: the message must appear in the first run and must be absent in
    // the second, which finds the library already registered.
    EXPECT_EQ(o.output.find("registering") != std::string::npos, run == 0) << o.output;
  }
  std::ifstream file(registry);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("ABA27940-E2DC-11D2-B0CA-0000E84E5B10"), std::string::npos) << text;
  remove(registry.c_str());
}

// Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
// After a failed read the caller still gets the records read so far.
std::vector<zolctl::TraceRecord> ReadTrace(const std::string& path, std::vector<zolctl::TraceSection>* sections) {
  zolctl::TraceReader reader(path);
  std::vector<zolctl::TraceRecord> records;
  EXPECT_EQ(reader.ReadNew(&records), zolctl::TraceReader::Status::kOk);
  EXPECT_EQ(reader.Pending(), 0);
  *sections = reader.sections();
  return records;
}

// The library's own trace: one section per run unless appending, every
// request with its order; decoded by name; replayed against the same client
// and against one that sends another value.
TEST(Run, TraceDecodeAndReplay) {
  const std::string trace = Temporary("trace");
  Outcome o = Zolctl("run --trace '" + trace + "' -- " + kClient + " session 7");
  ASSERT_EQ(o.status, 0) << o.output;
  o = Zolctl("run --trace '" + trace + "' -- " + kClient + " session 7");  // truncates
  ASSERT_EQ(o.status, 0) << o.output;

  std::vector<zolctl::TraceSection> sections;
  std::vector<zolctl::TraceRecord> records = ReadTrace(trace, &sections);
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].recorder, uint32_t(ZOLHOST_TRACE_BY_LIBRARY));
  EXPECT_NE(sections[0].program.find("run_client"), std::string::npos) << sections[0].program;
  std::vector<bool> seen(records.size() + 1, false);
  for (const zolctl::TraceRecord& r : records) {
    ASSERT_GE(r.order, 1u);
    ASSERT_LE(r.order, records.size());
    EXPECT_FALSE(seen[r.order]) << "order " << r.order << " twice";
    seen[r.order] = true;
    EXPECT_TRUE(r.ok);
  }

  o = Zolctl("trace '" + trace + "'");
  EXPECT_EQ(o.status, 0) << o.output;
  for (const char* text :
       {"== section 1: process", "recorded by the library on the host", "IPlugin.ExchangeValue (0xC5/3)",
        "ICallbackManager.WaitNotifications", "(held: answered after #", "in 1 section(s)"})
    EXPECT_NE(o.output.find(text), std::string::npos) << "no \"" << text << "\" in\n" << o.output;
  EXPECT_EQ(o.output.find("handle @8"), std::string::npos) << o.output;
  // With --offsets, each field where replay would name it.
  o = Zolctl("trace --offsets '" + trace + "'");
  EXPECT_EQ(o.status, 0) << o.output;
  for (const char* text : {"  > handle @8    0x", "  > value @12 ", "  < status @0 "})
    EXPECT_NE(o.output.find(text), std::string::npos) << "no \"" << text << "\" in\n" << o.output;

  o = Zolctl("replay '" + trace + "' -- " + kClient + " session 7");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("requests matched the recording"), std::string::npos) << o.output;
  EXPECT_NE(o.output.find("ExchangeValue: 0x00000000, 2 notifications"), std::string::npos) << o.output;

  o = Zolctl("replay '" + trace + "' -- " + kClient + " session 8");
  EXPECT_EQ(o.status, 3) << o.output;
  for (const char* text : {"differs from the recording", "sent      IPlugin.ExchangeValue (0xC5/3)",
                           "field     value, bytes 12-15 of IPlugin.ExchangeValue (0xC5/3)",
                           "at byte 12: expected 07 00 00 00, sent 08 00 00 00"})
    EXPECT_NE(o.output.find(text), std::string::npos) << "no \"" << text << "\" in\n" << o.output;

  o = Zolctl("replay '" + trace + "' -- " + kClient + " exit 0");
  EXPECT_EQ(o.status, 3) << o.output;
  EXPECT_NE(o.output.find("differs from the recording"), std::string::npos) << o.output;

  // Appending: a section per run; the replay takes the last process's.
  o = Zolctl("run --trace '" + trace + "' -- " + kClient + " exit 0", "ZOLPROXY_TRACE_APPEND=1");
  ASSERT_EQ(o.status, 0) << o.output;
  ReadTrace(trace, &sections);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_NE(sections[0].process, sections[1].process);
  o = Zolctl("replay '" + trace + "' -- " + kClient + " exit 0");
  EXPECT_EQ(o.status, 0) << o.output;
  remove(trace.c_str());
}

}  // namespace

// The worker may record the wait a stop ended before the client records the
// stop: the recording then places the wait before the stop. The replay still
// answers that wait only once the stop came, as the driver did; answered
// sooner, it would end a worker the client never stopped.
TEST(Run, AReplayAnswersAStoppedWaitOnlyAtItsStop) {
  const std::string trace = Temporary("stop-order.trace");
  ASSERT_EQ(Zolctl("run --trace '" + trace + "' -- " + kClient + " session 7").status, 0);
  std::ifstream in(trace, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();

  // Each piece of the file, a section or a request record, whole.
  auto word = [&](size_t at) { return zolproto::Load32(file.data(), uint32_t(at)); };
  struct Piece {
    size_t at, size;
  };
  std::vector<Piece> pieces;
  for (size_t at = 0; at + 4 <= file.size();) {
    const size_t size = word(at) == ZOL_TRACE_SECTION_MAGIC
                            ? ZOL_TRACE_SECTION_HEADER + word(at + 4 * ZOL_TRACE_SECTION_NAME_SIZE)
                            : ZOL_TRACE_REQUEST_HEADER + word(at + 4 * ZOL_TRACE_REQUEST_IN_SIZE) +
                                  word(at + 4 * ZOL_TRACE_REQUEST_RETURNED);
    ASSERT_LE(at + size, file.size());
    pieces.push_back({at, size});
    at += size;
  }
  auto callbackMethod = [&](const Piece& p) {
    const size_t request = p.at + ZOL_TRACE_REQUEST_HEADER;
    if (word(p.at) != ZOL_TRACE_REQUEST_MAGIC || word(request + zolproto::kHeaderCodeAt) != zolproto::kCodeCallback)
      return uint32_t(~0u);
    return word(request + zolproto::kHeaderMethodAt);
  };
  size_t stop = pieces.size(), wait = pieces.size();
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (callbackMethod(pieces[i]) == zolproto::kMethodStop && stop == pieces.size()) stop = i;
    if (callbackMethod(pieces[i]) == zolproto::kMethodWait) wait = i;  // the last: the one the stop ended
  }
  ASSERT_LT(stop, pieces.size());
  ASSERT_LT(wait, pieces.size());
  // Written again in the other order the two threads may write them, the wait's record just before the stop's
  // (unless this run wrote them so already).
  if (wait > stop) {
    std::vector<size_t> order;
    for (size_t i = 0; i < pieces.size(); ++i)
      if (i != wait) order.push_back(i);
    order.insert(order.begin() + long(stop), wait);
    std::ofstream out(trace, std::ios::binary | std::ios::trunc);
    for (size_t i : order) out.write(reinterpret_cast<const char*>(file.data() + pieces[i].at), long(pieces[i].size));
  }

  zolctl::Recording recording;
  std::string error;
  ASSERT_TRUE(zolctl::Recording::Load(trace, &recording, &error)) << error;
  ASSERT_FALSE(recording.waits.empty());
  const zolctl::Recording::Wait& last = recording.waits.back();
  ASSERT_GE(last.callsBefore, 1u);
  ASSERT_LE(last.callsBefore, recording.calls.size());
  EXPECT_EQ(recording.calls[last.callsBefore - 1].Word(zolproto::kHeaderMethodAt), zolproto::kMethodStop)
      << "the stopped wait is answered before its stop";

  Outcome o = Zolctl("replay '" + trace + "' -- " + kClient + " session 7");
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("requests matched the recording"), std::string::npos) << o.output;
}
