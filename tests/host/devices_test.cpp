/* Handles, the device interface and the device trace. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zolhost/zolhost.h"

namespace {

// Drives CreateFileA, DeviceIoControl and CloseHandle against a fake driver, and reads back the
// trace file that control requests leave. The fixture installs the fake under one path with its
// own address as context, so the static callbacks record into the object that the test then
// inspects. The request code selects what the fake does: copy, fail, or wait for another thread.
// Trace tests name a file to start recording, send requests, and parse the result with ReadTrace.
constexpr const char* DevicePath = "\\\\.\\HOSTTEST\\Device";
constexpr DWORD EchoCode = 0x10;       /* copies the input to the output */
constexpr DWORD RendezvousCode = 0x20; /* waits until two callers are inside */
constexpr DWORD FailCode = 0x30;       /* answers FALSE */
constexpr DWORD HoldCode = 0x40;       /* held until a ReleaseCode request comes */
constexpr DWORD ReleaseCode = 0x50;

/* A driver substitute that records what reaches it. */
struct FakeDevice {
  // Open and Close take this lock for the fields they write. Control does not, since a request
  // waiting inside would then keep other callbacks out.
  std::mutex lock;
  bool accept = true;
  std::string path;
  uint32_t access = 0, share = 0, disposition = 0, flags = 0;
  // The open count also supplies the connection values. The inside count is never lowered.
  std::atomic<int> opens{0}, closes{0}, inside{0};
  // The first flag tells the test that a HoldCode request has arrived, the second lets that
  // request leave.
  std::atomic<bool> held{false}, released{false};
  std::vector<void*> closed;

  // Answers 1 to accept and 0 to refuse. The arguments are stored before the decision, so a
  // refused open is recorded too. The connection is the new open count, 1 for the first handle and
  // 2 for the second, which lets Close show which handle it was called for.
  static int Open(void* context, const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                  uint32_t flags, void** connection) {
    auto* d = static_cast<FakeDevice*>(context);
    std::lock_guard<std::mutex> guard(d->lock);
    d->path = path;
    d->access = access, d->share = share, d->disposition = disposition, d->flags = flags;
    if (!d->accept) return 0;
    *connection = reinterpret_cast<void*>(uintptr_t(++d->opens));
    return 1;
  }

  // The connection is ignored, so requests on different handles share the same state. ReleaseCode
  // sets its flag and then goes on to the copy, answering just as EchoCode does.
  static int Control(void* context, void*, uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                     uint32_t* bytesReturned) {
    auto* d = static_cast<FakeDevice*>(context);
    if (code == FailCode) return 0;
    if (code == HoldCode) {
      d->held = true;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      // The five second limit ends the wait even if no release comes, so a broken host gives a
      // failed test and not a hang.
      while (!d->released.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      *bytesReturned = 0;
      return 1;
    }
    if (code == ReleaseCode) d->released = true;
    if (code == RendezvousCode) {
      d->inside++;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      // Each caller has counted itself in before it waits. If the host ran the calls one after the
      // other, the first would see 1 until the deadline and answer 0. As the count stays at 2, the
      // slower caller still passes after the other has left.
      while (d->inside.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return d->inside.load() >= 2;
    }
    // The shorter buffer sets the length: 3 bytes in and room for 2 copies 2 and reports 2.
    uint32_t n = inSize < outSize ? inSize : outSize;
    memcpy(out, in, n);
    *bytesReturned = n;
    return 1;
  }

  static void Close(void* context, void* connection) {
    auto* d = static_cast<FakeDevice*>(context);
    std::lock_guard<std::mutex> guard(d->lock);
    d->closes++;
    d->closed.push_back(connection);
  }
};

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The context is the address of the fixture's member, so handles have to be closed before the
    // fixture goes away.
    ZolHostDevice callbacks = {&device, FakeDevice::Open, FakeDevice::Control, FakeDevice::Close};
    ASSERT_TRUE(ZolHostInstallDevice(DevicePath, &callbacks));
  }
  // The result is not checked, because one test has already removed the device by then.
  void TearDown() override { ZolHostRemoveDevice(DevicePath); }

  HANDLE Open(const char* path = DevicePath, DWORD disposition = OPEN_EXISTING) {
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, disposition, 0, nullptr);
  }

  FakeDevice device;
};

TEST_F(DeviceTest, OpenPassesArgumentsUnchangedAndMatchesPathWithoutCase) {
  // The path differs from the installed one in case alone, and the fake must receive it as the
  // caller spelled it.
  HANDLE h = CreateFileA("\\\\.\\hosttest\\DEVICE", 0xC0000000u, 2, nullptr, OPEN_ALWAYS, 0x80, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(device.path, "\\\\.\\hosttest\\DEVICE");
  EXPECT_EQ(device.access, 0xC0000000u);
  EXPECT_EQ(device.share, 2u);
  EXPECT_EQ(device.disposition, uint32_t(OPEN_ALWAYS));
  EXPECT_EQ(device.flags, 0x80u);
  EXPECT_TRUE(CloseHandle(h));

  /* A prefix of the installed path is another device. */
  SetLastError(0);
  EXPECT_EQ(Open("\\\\.\\HOSTTEST"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(DeviceTest, DispositionOutsideOneToFiveIsRefusedBeforeThePath) {
  for (DWORD disposition : {0u, 6u, 0xFFFFFFFFu}) {
    // The second path has no device and would otherwise give ERROR_FILE_NOT_FOUND. Getting
    // ERROR_INVALID_PARAMETER for it shows that the disposition is checked first.
    for (const char* path : {DevicePath, "\\\\.\\nothing"}) {
      SetLastError(0);
      EXPECT_EQ(Open(path, disposition), INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << disposition << " " << path;
    }
  }
  EXPECT_EQ(device.opens.load(), 0);
  // The named values run without a gap from 1 to 5, so the loop covers the whole accepted range.
  for (DWORD disposition = CREATE_NEW; disposition <= TRUNCATE_EXISTING; disposition++) {
    HANDLE h = Open(DevicePath, disposition);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << disposition;
    CloseHandle(h);
  }
}

TEST_F(DeviceTest, RefusedOpenAndMissingDeviceAnswerFileNotFound) {
  device.accept = false;
  // Clearing the error first means that the code read afterwards was set by this call.
  SetLastError(0);
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  SetLastError(0);
  EXPECT_EQ(Open("\\\\.\\NotInstalled"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  // A refused open yields no connection, so there is nothing for the host to close.
  EXPECT_EQ(device.closes.load(), 0);
}

TEST_F(DeviceTest, EachOpenIsADistinctHandleClosedOnce) {
  HANDLE a = Open(), b = Open();
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  EXPECT_NE(a, b);

  char in[4] = {'a', 'b', 'c', 'd'}, out[8] = {};
  // The echo of four bytes cannot report 99, so a 4 afterwards was written by the call.
  DWORD returned = 99;
  EXPECT_TRUE(DeviceIoControl(b, EchoCode, in, 4, out, 8, &returned, nullptr));
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(std::string(out, 4), "abcd");

  EXPECT_TRUE(CloseHandle(a));
  EXPECT_EQ(device.closes.load(), 1);
  // Handle a was opened first and so carries connection 1; closing it must not pass the connection
  // of b.
  EXPECT_EQ(device.closed.back(), reinterpret_cast<void*>(1));
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(a));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(DeviceIoControl(a, EchoCode, in, 4, out, 8, &returned, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(CloseHandle(b));
  EXPECT_EQ(device.closes.load(), 2);
}

TEST_F(DeviceTest, ControlCallsRunConcurrently) {
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BOOL results[2] = {};
  // Both threads use one handle, so calls must overlap even there. Each writes its own array
  // element, and the join comes before either result is read.
  std::thread other([&] { results[1] = DeviceIoControl(h, RendezvousCode, nullptr, 0, nullptr, 0, nullptr, nullptr); });
  results[0] = DeviceIoControl(h, RendezvousCode, nullptr, 0, nullptr, 0, nullptr, nullptr);
  other.join();
  EXPECT_TRUE(results[0]);
  EXPECT_TRUE(results[1]);
  CloseHandle(h);
}

TEST_F(DeviceTest, RemovedDeviceStaysUsableThroughOpenHandles) {
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Removal stops new opens, but the open handle keeps reaching the callbacks, and its close is
  // still delivered.
  ASSERT_TRUE(ZolHostRemoveDevice(DevicePath));
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  char in = 'x', out = 0;
  DWORD returned = 0;
  EXPECT_TRUE(DeviceIoControl(h, EchoCode, &in, 1, &out, 1, &returned, nullptr));
  EXPECT_EQ(out, 'x');
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(device.closes.load(), 1);
}

TEST(Handles, InvalidAndUnknownHandlesFail) {
  // The third value stands for a handle that was never handed out. All three must be refused by
  // the close, wait and control calls alike.
  for (HANDLE h : {INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(0x7654320)}) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_FALSE(DeviceIoControl(h, 0, nullptr, 0, nullptr, 0, nullptr, nullptr));
  }
  /* A handle of another kind is no device. */
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  EXPECT_FALSE(DeviceIoControl(mutex, 0, nullptr, 0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(CloseHandle(mutex));
}

// The nine numbers stand in file order, followed by the request bytes and then the reply. The
// outSize field is the room offered; the reply's length in the file is given by returned.
struct TraceRecord {
  uint32_t magic, process, serial, code, inSize, outSize, returned, result, order;
  std::string in, reply;
};

struct TraceSection {
  uint32_t process, recorder;
  std::string program;
};

/* Read by hand, as the documentation in zolhost.h gives the layout. */
std::vector<TraceRecord> ReadTrace(const std::string& path, std::vector<TraceSection>* sections = nullptr) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<TraceRecord> records;
  size_t at = 0;
  // Sections and records both start with a magic number, so four words are enough to tell them
  // apart. A section header is those 16 bytes, with the length of the program name in its last
  // word.
  while (at + 16 <= bytes.size()) {
    uint32_t w[9];
    memcpy(w, bytes.data() + at, 16);
    if (w[0] == ZOLHOST_TRACE_SECTION_MAGIC) {
      at += 16;
      if (sections) sections->push_back({w[1], w[2], bytes.substr(at, w[3])});
      at += w[3];
      continue;
    }
    // A record cut off in its fixed part ends the loop short of the end, which the check after the
    // loop reports.
    if (at + 36 > bytes.size()) break;
    // All nine words are read again from the record's start, 36 bytes. With 3 request bytes and 2
    // reply bytes the next entry begins 41 bytes further on.
    memcpy(w, bytes.data() + at, sizeof w);
    TraceRecord r{w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], {}, {}};
    at += 36;
    r.in = bytes.substr(at, r.inSize);
    at += r.inSize;
    r.reply = bytes.substr(at, r.returned);
    at += r.returned;
    records.push_back(r);
  }
  EXPECT_EQ(at, bytes.size()) << "trailing bytes";
  return records;
}

TEST_F(DeviceTest, TraceAppendsOneRecordPerControl) {
  // The process number keeps test runs that share the temporary directory from using the same
  // file.
  std::string path = ::testing::TempDir() + "host_trace_" + std::to_string(getpid()) + ".bin";
  remove(path.c_str());
  ZolHostTraceFile(path.c_str());
  HANDLE a = Open(), b = Open();
  char in[3] = {1, 2, 3}, out[2] = {};
  DWORD returned;
  DeviceIoControl(a, EchoCode, in, 3, out, 2, &returned, nullptr);
  DeviceIoControl(b, FailCode, in, 1, out, 2, &returned, nullptr);
  // A null path stops the trace, so the request after it must leave no record.
  ZolHostTraceFile(nullptr);
  DeviceIoControl(a, EchoCode, in, 3, out, 2, &returned, nullptr); /* not traced */
  CloseHandle(a);
  CloseHandle(b);

  std::vector<TraceSection> sections;
  std::vector<TraceRecord> records = ReadTrace(path, &sections);
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].process, uint32_t(getpid()));
  EXPECT_EQ(sections[0].recorder, ZOLHOST_TRACE_BY_HOST);
  EXPECT_NE(sections[0].program.find("host_tests"), std::string::npos) << sections[0].program;
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].magic, ZOLHOST_TRACE_MAGIC);
  EXPECT_EQ(records[0].process, uint32_t(getpid()));
  // The order counts from 1 within the section, whereas the serial is compared only with that of
  // the other record.
  EXPECT_EQ(records[0].order, 1u);
  EXPECT_EQ(records[1].order, 2u);
  EXPECT_EQ(records[1].serial, records[0].serial + 1);
  EXPECT_EQ(records[0].code, EchoCode);
  EXPECT_EQ(records[0].inSize, 3u);
  // The request was 3 bytes and the room 2, so the record keeps the whole request but a reply of 2
  // bytes.
  EXPECT_EQ(records[0].outSize, 2u);
  EXPECT_EQ(records[0].result, 1u);
  EXPECT_EQ(records[0].in, std::string("\1\2\3", 3));
  EXPECT_EQ(records[0].reply, std::string("\1\2", 2));
  EXPECT_EQ(records[1].code, FailCode);
  EXPECT_EQ(records[1].result, 0u);
  EXPECT_EQ(records[1].returned, 0u);
  EXPECT_EQ(records[1].in, std::string("\1", 1));
  remove(path.c_str());
}

TEST_F(DeviceTest, TraceRecordsFromManyThreadsStayWhole) {
  std::string path = ::testing::TempDir() + "host_trace_mt_" + std::to_string(getpid()) + ".bin";
  remove(path.c_str());
  ZolHostTraceFile(path.c_str());
  HANDLE h = Open();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([h, t] {
      // Length and letter both depend on the thread, so a record mixed from two threads would not
      // match itself. Thread 2 sends 102 times the letter c.
      std::string in(100 + t, char('a' + t));
      std::vector<char> out(in.size());
      DWORD returned;
      for (int i = 0; i < 50; i++)
        DeviceIoControl(h, EchoCode, in.data(), DWORD(in.size()), out.data(), DWORD(out.size()), &returned, nullptr);
    });
  }
  for (auto& t : threads) t.join();
  // The trace ends after the joins, so all 4 times 50 requests are in the file.
  ZolHostTraceFile(nullptr);
  CloseHandle(h);

  std::vector<TraceRecord> records = ReadTrace(path);
  ASSERT_EQ(records.size(), 200u);
  for (const TraceRecord& r : records) {
    ASSERT_EQ(r.magic, ZOLHOST_TRACE_MAGIC);
    // The letter is worked out from the length: 102 less 100 is 2, which gives c.
    ASSERT_EQ(r.in, std::string(r.inSize, char('a' + (r.inSize - 100))));
    ASSERT_EQ(r.reply, r.in);
  }
  remove(path.c_str());
}

/* A held request is written when its reply is there, with the order it was
   sent in; each start is a section of its own, truncating unless appending. */
TEST_F(DeviceTest, TraceKeepsSendingOrderAndStartsSections) {
  std::string path = ::testing::TempDir() + "host_trace_order_" + std::to_string(getpid()) + ".bin";
  ZolHostTraceFile(path.c_str());
  HANDLE h = Open();
  DWORD returned;
  char in[4] = {}, out[4] = {};
  // The holder blocks inside the fake, so it needs a thread of its own. It writes to out, while
  // the releasing request uses another buffer.
  std::thread holder([&] {
    DWORD n;
    DeviceIoControl(h, HoldCode, in, 4, out, 4, &n, nullptr);
  });
  while (!device.held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  char echoed[4] = {};
  // This is sent once the fake reports the held request, which fixes the sending order. The
  // release finishes first or the holder could not go on, yet it must carry order 2.
  DeviceIoControl(h, ReleaseCode, in, 4, echoed, 4, &returned, nullptr);
  holder.join();

  // The trace is still running here, so both records must have reached the file by the time their
  // calls returned.
  std::vector<TraceRecord> records = ReadTrace(path);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].code, ReleaseCode);
  EXPECT_EQ(records[0].order, 2u);
  EXPECT_EQ(records[1].code, HoldCode);
  EXPECT_EQ(records[1].order, 1u);

  /* Started again: truncated, then appended when asked. */
  for (const char* append : {"0", "1"}) {
    // The variable is set before the start that it governs. The start with 0 drops the hold and
    // release records, and the start with 1 adds a second section, leaving two echo records that
    // each have order 1.
    setenv("ZOLHOST_TRACE_APPEND", append, 1);
    ZolHostTraceFile(path.c_str());
    DeviceIoControl(h, EchoCode, in, 4, out, 4, &returned, nullptr);
  }
  unsetenv("ZOLHOST_TRACE_APPEND");
  ZolHostTraceFile(nullptr);
  CloseHandle(h);
  std::vector<TraceSection> sections;
  records = ReadTrace(path, &sections);
  EXPECT_EQ(sections.size(), 2u);
  ASSERT_EQ(records.size(), 2u);
  for (const TraceRecord& r : records) {
    EXPECT_EQ(r.code, EchoCode);
    EXPECT_EQ(r.order, 1u);
  }
  remove(path.c_str());
}

}  // namespace
