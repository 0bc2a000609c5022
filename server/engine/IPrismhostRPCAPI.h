#pragma once

#include <cstdint>

class IPrismhost;

// What the session endpoint offers the RPC plug-in.
class IPrismhostRPCAPI
{
public:
    virtual ~IPrismhostRPCAPI() = default;
    virtual IPrismhost* GetServer() = 0;
    // One message on the back channel; false without a connected client (so also during playback).
    virtual bool SendMessage(uint32_t type, const void* data, uint32_t length) = 0;
};
