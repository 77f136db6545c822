// Trace records are read whole or not at all: the host layer flushes each
// record in one piece, but a reader racing the writer may still see a record
// in halves, so a short read leaves the offset where the record starts.
#include "trace.h"

#include <stdlib.h>
#include <unistd.h>

#include <zolhost/zolhost.h>

#include "protocol/protocol.h"

namespace zolctl {

namespace {

constexpr size_t kRecordHeader = 28;
// Far above anything the protocol sends; a larger size means a damaged file.
constexpr uint32_t kPlausible = zolproto::kMaxTransfer * 4;

}  // namespace

TraceReader::~TraceReader()
{
    if (file_)
        fclose(file_);
}

bool TraceReader::Open()
{
    if (!file_)
        file_ = fopen(path_.c_str(), "rb");
    return file_ != nullptr;
}

TraceReader::Status TraceReader::ReadNew(std::vector<TraceRecord> *records)
{
    if (!Open())
        return Status::kCannotOpen;
    for (;;) {
        // Seeking also clears the end-of-file mark left by the previous call.
        if (fseek(file_, offset_, SEEK_SET) != 0)
            return Status::kOk;
        uint8_t head[kRecordHeader];
        if (fread(head, 1, sizeof head, file_) != sizeof head)
            return Status::kOk;
        uint32_t w[7];
        for (int i = 0; i < 7; ++i)
            w[i] = zolproto::Load32(head, uint32_t(4 * i));
        if (w[0] != ZOLHOST_TRACE_MAGIC)
            return Status::kBadMagic;
        uint32_t inSize = w[3], outSize = w[4], returned = w[5];
        if (inSize > kPlausible || returned > outSize || outSize > kPlausible)
            return Status::kImplausible;
        TraceRecord r{w[1], w[2], outSize, w[6] != 0, std::vector<uint8_t>(inSize), std::vector<uint8_t>(returned)};
        if (fread(r.in.data(), 1, inSize, file_) != inSize || fread(r.out.data(), 1, returned, file_) != returned)
            return Status::kOk;
        offset_ += long(kRecordHeader + inSize + returned);
        records->push_back(std::move(r));
    }
}

long TraceReader::Pending()
{
    if (!Open() || fseek(file_, 0, SEEK_END) != 0)
        return 0;
    return ftell(file_) - offset_;
}

TraceTap::TraceTap()
{
    const char *dir = getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/zolctl-trace-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0)
        return;
    close(fd);
    path_ = name.data();
    reader_ = new TraceReader(path_);
    ZolHostTraceFile(path_.c_str());
}

TraceTap::~TraceTap()
{
    if (!active())
        return;
    ZolHostTraceFile(nullptr);
    delete reader_;
    unlink(path_.c_str());
}

std::vector<TraceRecord> TraceTap::Take()
{
    std::vector<TraceRecord> records;
    if (reader_)
        reader_->ReadNew(&records);
    return records;
}

}  // namespace zolctl
