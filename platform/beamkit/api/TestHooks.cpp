/*
 * Keeps the process-wide switches behind the bkTest entry points and answers the questions the
 * runtime asks of them. A test arms a switch through the extern "C" functions at the end, and the
 * runtime later calls the ShouldFail, Run, VersionString and MaxFilterTableSize functions, which
 * read the same globals. Plain numbers and the tile hook are atomics, while the frame hook pair
 * and the version text each have a mutex. The remaining entry points forward to settings in the vm
 * and rt code, or read the uniform values that a primitive holds for a program.
 */
#include "api/TestHooks.h"

#include "api/ApiCall.h"
#include "api/Primitive.h"
#include "api/Program.h"
#include "beamkit/bkTest.h"
#include "rt/HitTables.h"
#include "rt/TileWorker.h"
#include "vm/Jit.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace beamkit::api {
namespace {

// Failures still to be delivered, one counter per kind; 0 means the real operation runs.
std::atomic<int> g_failAllocations{0};
std::atomic<int> g_failCompiles{0};
std::atomic<int> g_failTextureImages{0};
// 0 stands for no lowered limit.
std::atomic<int> g_maxFilterTableSize{0};
// Guards the hook and its user pointer as a pair, so that a hook never runs with another hook's
// pointer.
std::mutex g_hookMutex;
BKtestFrameHook g_frameHook = nullptr;
void* g_frameHookUser = nullptr;
// Read in every tile of every frame: no lock there; the user pointer is stored before the hook.
std::atomic<BKtestTileHook> g_tileHook{nullptr};
std::atomic<void*> g_tileHookUser{nullptr};
// Guards the two flags below and the text together.
std::mutex g_versionMutex;
bool g_versionReplaced = false;
bool g_versionHidden = false;
// Kept until the next replacement, so the pointer bkGetString hands out stays valid meanwhile.
std::string g_version;

// The values a primitive holds for one program: null when it holds none.
const ProgramValues* HeldValues(Context& c, BKprimitive primitive, BKprogram program)
{
    // Both handles are resolved before use, so a null result also covers an unknown primitive or
    // program. The result points into the primitive's own table and is not a copy.
    const Primitive* prim = c.FindPrimitive(primitive);
    const Program* p = c.Lookup<Program>(program);
    if (!prim || !p)
        return nullptr;
    auto values = prim->values.find(p);
    return values == prim->values.end() ? nullptr : &values->second;
}

// Returns the number of values the uniform has, or -1 when there is nothing to read. The count is
// the full one even when fewer were copied: 16 values with a capacity of 4 copy 4 and return 16,
// so a first call with a null `out` can ask for the size.
template <class T>
BKint CopyUniform(const char* call, BKprimitive primitive, BKprogram program, const BKchar* name, BKsizei capacity,
                  T* out, std::vector<T> UniformValue::*member)
{
    return Call(call, BKint{-1}, [&](Context& c) -> BKint {
        const ProgramValues* held = HeldValues(c, primitive, program);
        if (!held || !name)
            return -1;
        // Needs no null check: HeldValues has just resolved the same handle.
        const Program& p = *c.Lookup<Program>(program);
        const int index = p.UniformIndex(name);
        if (index < 0 || static_cast<std::size_t>(index) >= p.valueSlots.size())
            return -1;
        // `member` picks the floats or the ints of the value, which lets one body serve both
        // getters.
        const std::vector<T> values = held->Read(p, static_cast<std::size_t>(index)).*member;
        // The capacity is tested before the cast, since a negative one would turn into a huge
        // unsigned count.
        if (out && capacity > 0)
            std::copy_n(values.begin(), std::min<std::size_t>(values.size(), static_cast<std::size_t>(capacity)), out);
        return static_cast<BKint>(values.size());
    });
}

// Takes one unit from the counter if any is left. With a count of 2, two calls return true and
// later ones false, also when several threads ask at once; the counter never drops below zero.
bool Consume(std::atomic<int>& counter)
{
    int n = counter.load();
    while (n > 0) {
        // A failed exchange, spurious or because another thread was faster, reloads `n`, so the
        // loop tests the current count again.
        if (counter.compare_exchange_weak(n, n - 1))
            return true;
    }
    return false;
}

}

bool ShouldFailAllocation()
{
    return Consume(g_failAllocations);
}

bool ShouldFailCompile()
{
    return Consume(g_failCompiles);
}

bool ShouldFailTextureImage()
{
    return Consume(g_failTextureImages);
}

void RunTileHook()
{
    // Seeing a hook through this acquire load also makes visible the user pointer stored before
    // it.
    if (BKtestTileHook hook = g_tileHook.load(std::memory_order_acquire))
        hook(g_tileHookUser.load(std::memory_order_acquire));
}

void RunFrameHook()
{
    BKtestFrameHook hook;
    void* user;
    {
        // The pair is copied under the lock and called after it is released, so a hook may itself
        // call bkTestSetFrameHook without deadlocking on the non-recursive mutex.
        std::lock_guard lock(g_hookMutex);
        hook = g_frameHook;
        user = g_frameHookUser;
    }
    if (hook)
        hook(user);
}

int MaxFilterTableSize(int own)
{
    const int lowered = g_maxFilterTableSize.load();
    // A test can lower the limit but not raise it: with `own` at 8, a setting of 4 gives 4, and 16
    // or 0 gives 8.
    return lowered > 0 && lowered < own ? lowered : own;
}

const char* VersionString(const char* own)
{
    std::lock_guard lock(g_versionMutex);
    // Hiding wins over a replacement, which is kept and shows again once hiding is turned off.
    if (g_versionHidden)
        return nullptr;
    return g_versionReplaced ? g_version.c_str() : own;
}

}

extern "C" {

void bkTestFailAllocations(BKint count)
{
    // A new count replaces what was left of the old one; zero or a negative count cancels the
    // pending failures.
    beamkit::api::g_failAllocations.store(count > 0 ? count : 0);
}

void bkTestFailCompiles(BKint count)
{
    beamkit::api::g_failCompiles.store(count > 0 ? count : 0);
}

void bkTestFailTextureImages(BKint count)
{
    beamkit::api::g_failTextureImages.store(count > 0 ? count : 0);
}

void bkTestSetFrameHook(BKtestFrameHook hook, void* user)
{
    std::lock_guard lock(beamkit::api::g_hookMutex);
    beamkit::api::g_frameHook = hook;
    beamkit::api::g_frameHookUser = user;
}

void bkTestSetTileHook(BKtestTileHook hook, void* user)
{
    // The hook is cleared first, so that a tile starting between these stores finds no hook
    // instead of the old one with the new user pointer.
    beamkit::api::g_tileHook.store(nullptr, std::memory_order_release);
    beamkit::api::g_tileHookUser.store(user, std::memory_order_release);
    beamkit::api::g_tileHook.store(hook, std::memory_order_release);
}

void bkTestSetVersionString(const BKchar* version)
{
    std::lock_guard lock(beamkit::api::g_versionMutex);
    // Null brings the runtime's own text back.
    beamkit::api::g_versionReplaced = version != nullptr;
    beamkit::api::g_version = version ? version : "";
}

void bkTestHideVersionString(BKboolean hide)
{
    std::lock_guard lock(beamkit::api::g_versionMutex);
    beamkit::api::g_versionHidden = hide != 0;
}

void bkTestSetMaxFilterTableSize(BKint size)
{
    beamkit::api::g_maxFilterTableSize.store(size > 0 ? size : 0);
}

void bkTestUseInterpreter(BKboolean on)
{
    // The sense is inverted: turning the interpreter on turns native code off.
    beamkit::vm::UseNativeCode(on == 0);
}

void bkTestFailNativeTranslations(BKint count)
{
    beamkit::vm::FailTranslations(count);
}

BKint bkTestNativeCodeRan(void)
{
    // Three answers: -1 when the processor cannot run native code, so a test can tell that from 0,
    // where it could but did not.
    if (!beamkit::vm::ProcessorRunsNativeCode())
        return -1;
    return beamkit::vm::NativeCodeRan() ? 1 : 0;
}

void bkTestUseHitTables(BKboolean on)
{
    beamkit::rt::HitTables::SetEnabled(on != 0);
}

void bkTestUseWideHitSteps(BKboolean on)
{
    beamkit::rt::TileWorker::SetWideHitSteps(on != 0);
}

void bkTestUseRecordedFaceAnswers(BKboolean on)
{
    beamkit::rt::TileWorker::SetRecordedFaceAnswers(on != 0);
}

void bkTestUseBoundingBalls(BKboolean on)
{
    beamkit::rt::TileWorker::SetBoundingBalls(on != 0);
}

void bkTestUseFootprintSplats(BKboolean on)
{
    beamkit::rt::TileWorker::SetFootprintSplats(on != 0);
}

void bkTestUseWidePacketHits(BKboolean on)
{
    beamkit::rt::TileWorker::SetWidePacketHits(on != 0);
}

void bkTestUseWideJoins(BKboolean on)
{
    beamkit::rt::TileWorker::SetWideJoins(on != 0);
}

BKint bkTestGetPrimitiveUniformfv(BKprimitive primitive, BKprogram program, const BKchar* name, BKsizei capacity,
                                  BKfloat* values)
{
    return beamkit::api::CopyUniform("bkTestGetPrimitiveUniformfv", primitive, program, name, capacity, values,
                                     &beamkit::api::UniformValue::floats);
}

BKint bkTestGetPrimitiveUniformiv(BKprimitive primitive, BKprogram program, const BKchar* name, BKsizei capacity,
                                  BKint* values)
{
    return beamkit::api::CopyUniform("bkTestGetPrimitiveUniformiv", primitive, program, name, capacity, values,
                                     &beamkit::api::UniformValue::ints);
}

BKbuffer bkTestGetPrimitiveUniformBlock(BKprimitive primitive, BKprogram program, BKint blockIndex)
{
    using namespace beamkit::api;
    return Call("bkTestGetPrimitiveUniformBlock", static_cast<BKbuffer>(nullptr), [&](Context& c) -> BKbuffer {
        const ProgramValues* held = HeldValues(c, primitive, program);
        // A negative index is refused before the cast to an unsigned type would make it a very
        // large one.
        if (!held || blockIndex < 0)
            return nullptr;
        return reinterpret_cast<BKbuffer>(held->Block(static_cast<std::size_t>(blockIndex)));
    });
}

}
