#pragma once

#include "server/engine/IPrismhostRPC.h"
#include "server/engine/session/IOImp.h"

// What the endpoint records into and the playback reads from: one session file at a time.
class Serializer : public IPlaybackSource
{
public:
    explicit Serializer(IOImp::Clock clock = {}) : _clock(std::move(clock)) {}
    ~Serializer() override;
    Serializer(const Serializer&) = delete;
    Serializer& operator=(const Serializer&) = delete;

    bool OpenForWriting(const char* path, const Corvane::RemoteAPI::ClientHello& hello);
    bool OpenForReading(const char* path);
    // The writer of a new record, or null (reading, no file, a failed write).
    ISave* BeginRecord(uint32_t type);
    bool EndRecord();
    ILoad* ReadFirst(SessionRecordHeader* out) override;
    ILoad* ReadNext(SessionRecordHeader* out) override;
    std::string GetReadError() const override;
    // The file's hello; all zero without a file.
    const Corvane::RemoteAPI::ClientHello& GetHello() const override;
    void Close();

private:
    bool _readMode = false;
    IOImp* _imp = nullptr;
    IOImp::Clock _clock;
};
