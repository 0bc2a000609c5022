/*
 * Guards one IOImp, which does the file work, and hands it out as the ISave or ILoad of the
 * current record. Opening replaces the previous IOImp, and without one the calls answer null,
 * false or empty.
 */
#include "server/engine/session/Serializer.h"

Serializer::~Serializer()
{
    Close();
}

bool Serializer::OpenForWriting(const char* path, const Corvane::RemoteAPI::ClientHello& hello)
{
    delete _imp;
    _imp = new IOImp(_clock);
    return _imp->Create(path, hello);
}

bool Serializer::OpenForReading(const char* path)
{
    _readMode = true;
    delete _imp;
    _imp = new IOImp(_clock);
    return _imp->Open(path);
}

ISave* Serializer::BeginRecord(uint32_t type)
{
    // The result is _imp itself, not a new object: it is gone after Close or another open, and the
    // caller must not delete it.
    return _imp && !_readMode && _imp->BeginRecord(type) ? static_cast<ISave*>(_imp) : nullptr;
}

bool Serializer::EndRecord()
{
    return _imp && !_readMode && _imp->EndRecord();
}

ILoad* Serializer::ReadFirst(SessionRecordHeader* out)
{
    if (!_imp)
        return nullptr;
    // Back to just behind the file header, so reading can start over at any time.
    _imp->SetReadPosition(kSessionFileHeaderSize);
    return ReadNext(out);
}

ILoad* Serializer::ReadNext(SessionRecordHeader* out)
{
    return _imp && out && _imp->ReadHeader(out) ? static_cast<ILoad*>(_imp) : nullptr;
}

std::string Serializer::GetReadError() const
{
    return _imp ? _imp->GetReadError() : std::string();
}

const Corvane::RemoteAPI::ClientHello& Serializer::GetHello() const
{
    static const Corvane::RemoteAPI::ClientHello kNone = [] {
        Corvane::RemoteAPI::ClientHello hello;
        hello.marker = 0;
        return hello;
    }();
    return _imp ? _imp->GetHello() : kNone;
}

void Serializer::Close()
{
    delete _imp;
    _imp = nullptr;
}
