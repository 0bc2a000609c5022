/*
 * Stands in front of a set of runtime functions and logs the calls made to them. Each wrapper
 * finds the runtime's own definition on its first call, builds a record, hands it to the shared
 * recording step and then forwards its arguments unchanged. The flag and the list are globals, so
 * the log class and the wrappers see one common log, which is filled between a start and a stop.
 */
#include "entities/tests/RuntimeCallLog.h"

#include <dlfcn.h>

#include <cstdlib>

namespace Corvane::Entities::Testing {

namespace {

bool gRecording = false;
std::vector<RuntimeCall> gCalls;

// Looks the name up past this object in the loader's search order. A plain call by name would come
// back to the wrapper and recurse. A missing symbol aborts at once, so a wrapper has no null
// pointer to check.
template <class F>
F Next(const char* name)
{
    void* symbol = dlsym(RTLD_NEXT, name);
    if (!symbol)
        std::abort();
    return reinterpret_cast<F>(symbol);
}

void Record(RuntimeCall call)
{
    if (!gRecording)
        return;
    // Read before the wrapper forwards the call, so a bkBindPrimitive record carries the primitive
    // bound until then; the new one is in its arguments.
    call.primitive = bkGetPrimitive(BK_PRIMITIVE_BINDING);
    gCalls.push_back(std::move(call));
}

}

void RuntimeCallLog::Start()
{
    gCalls.clear();
    gRecording = true;
}

void RuntimeCallLog::Stop()
{
    // The calls recorded so far stay readable after this.
    gRecording = false;
}

const std::vector<RuntimeCall>& RuntimeCallLog::Calls()
{
    // This is the live list, which a later Start empties; Named gives copies instead.
    return gCalls;
}

std::vector<RuntimeCall> RuntimeCallLog::Named(const std::string& name)
{
    std::vector<RuntimeCall> named;
    for (const RuntimeCall& call : gCalls) {
        if (call.name == name)
            named.push_back(call);
    }
    return named;
}

}

using Corvane::Entities::Testing::Next;
using Corvane::Entities::Testing::Record;
using Corvane::Entities::Testing::RuntimeCall;

extern "C" {

void bkDrawVertexAttribIndices(BKenum mode, BKsizei count)
{
    static auto next = Next<decltype(&bkDrawVertexAttribIndices)>("bkDrawVertexAttribIndices");
    Record({"bkDrawVertexAttribIndices", {mode, count}});
    next(mode, count);
}

void bkVertexAttribBuffer(BKint location, BKint size, BKenum type, BKboolean normalized, BKsizei stride,
                          BKintptr offset)
{
    static auto next = Next<decltype(&bkVertexAttribBuffer)>("bkVertexAttribBuffer");
    RuntimeCall call{"bkVertexAttribBuffer", {location, size, type, normalized, stride, offset}};
    // The arguments hold just an offset, so the buffer it applies to is taken from the current
    // binding.
    call.buffer = bkGetBuffer(BK_ARRAY_BUFFER_BINDING);
    Record(std::move(call));
    next(location, size, type, normalized, stride, offset);
}

void bkVertexAttribIndicesBuffer(BKint location, BKenum type, BKsizei stride, BKintptr offset)
{
    static auto next = Next<decltype(&bkVertexAttribIndicesBuffer)>("bkVertexAttribIndicesBuffer");
    RuntimeCall call{"bkVertexAttribIndicesBuffer", {location, type, stride, offset}};
    call.buffer = bkGetBuffer(BK_ELEMENT_ARRAY_BUFFER_BINDING);
    Record(std::move(call));
    next(location, type, stride, offset);
}

void bkVertexAttrib3f(BKint location, BKfloat x, BKfloat y, BKfloat z)
{
    static auto next = Next<decltype(&bkVertexAttrib3f)>("bkVertexAttrib3f");
    // The log keeps integers, so fractions are cut toward zero: 0.5 is logged as 0 and -1.75 as
    // -1. The runtime still gets the floats.
    Record({"bkVertexAttrib3f", {location, static_cast<long long>(x), static_cast<long long>(y),
                                 static_cast<long long>(z)}});
    next(location, x, y, z);
}

void bkPrimitiveParameter1i(BKenum target, BKenum pname, BKint value)
{
    static auto next = Next<decltype(&bkPrimitiveParameter1i)>("bkPrimitiveParameter1i");
    Record({"bkPrimitiveParameter1i", {target, pname, value}});
    next(target, pname, value);
}

void bkPrimitiveParameterMatrixf(BKenum target, BKenum pname, const BKfloat* value)
{
    static auto next = Next<decltype(&bkPrimitiveParameterMatrixf)>("bkPrimitiveParameterMatrixf");
    RuntimeCall call{"bkPrimitiveParameterMatrixf", {target, pname}};
    // A null value leaves the matrix empty; otherwise the pointer must reach sixteen floats, which
    // are copied.
    if (value)
        call.matrix.assign(value, value + 16);
    Record(std::move(call));
    next(target, pname, value);
}

void bkFrontFace(BKenum mode)
{
    static auto next = Next<decltype(&bkFrontFace)>("bkFrontFace");
    Record({"bkFrontFace", {mode}});
    next(mode);
}

void bkBindPrimitive(BKenum target, BKprimitive primitive)
{
    static auto next = Next<decltype(&bkBindPrimitive)>("bkBindPrimitive");
    Record({"bkBindPrimitive", {target, primitive}});
    next(target, primitive);
}

}
