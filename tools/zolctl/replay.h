// Answering a client's requests from a recorded trace (`zolctl replay`).
//
// The recording is one process's requests: the sections the file's last
// process wrote, each in the order the requests were sent.
// The worker's waits are a stream of their own: a wait is answered, with its
// recorded reply, once the replay has answered every request that was
// answered before it in the recording, so notifications arrive where they
// did; a wait a stop ended, no sooner than that stop. Every other request must equal the next recorded one, byte for
// byte and in its reply offer; the first that does not ends the replay, and it and everything after it is refused.
// Words that carry client addresses (result slots, list cursors, the control request's address) are not compared: the
// client's memory lies elsewhere in every run. A reply's cursor keeps its distance from the request's.
#ifndef ZOLCTL_REPLAY_H
#define ZOLCTL_REPLAY_H

#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "trace.h"

namespace zolctl {

struct Recording {
  TraceSection process;  // the process replayed
  uint32_t sections = 0;
  std::vector<TraceRecord> calls;  // every request but the waits, in the order sent
  struct Wait {
    TraceRecord record;
    size_t callsBefore;  // calls answered before it in the recording
  };
  std::vector<Wait> waits;  // in the order sent

  // False, with the reason in *error, when the file cannot be read whole.
  static bool Load(const std::string& path, Recording* recording, std::string* error);
};

class Replayer {
 public:
  explicit Replayer(Recording recording) : recording_(std::move(recording)) {}

  // A request as DeviceIoControl gives it: the answer is DeviceIoControl's BOOL.
  // Blocks for a wait until its turn comes.
  bool Serve(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t* returned);
  // Releases every held wait, refused: the process is ending.
  void Shutdown();

  bool diverged();
  // "matched", or the first difference, or what the client did not send; several lines.
  std::string Report();

 private:
  static size_t FirstDifference(const TraceRecord& expected, const uint8_t* in, uint32_t inSize);
  bool Differs(const TraceRecord& expected, uint32_t code, const uint8_t* in, uint32_t inSize, uint32_t outSize);
  bool Answer(const TraceRecord& record, const uint8_t* in, void* out, uint32_t outSize, uint32_t* returned);
  bool Refuse(void* out, uint32_t outSize, uint32_t* returned);

  Recording recording_;
  std::mutex lock_;
  std::condition_variable changed_;
  size_t nextCall_ = 0, nextWait_ = 0;
  uint32_t served_ = 0;  // requests the client sent
  bool diverged_ = false, shutdown_ = false;
  std::string difference_;
};

}  // namespace zolctl

#endif
