#include "api/TestHooks.h"

#include "beamkit/bkTest.h"
#include "rt/HitTables.h"
#include "vm/Jit.h"

#include <atomic>
#include <mutex>
#include <string>

namespace beamkit::api {
namespace {

std::atomic<int> g_failAllocations{0};
std::atomic<int> g_failCompiles{0};
std::atomic<int> g_maxFilterTableSize{0};
std::mutex g_hookMutex;
BKtestFrameHook g_frameHook = nullptr;
void* g_frameHookUser = nullptr;
std::mutex g_versionMutex;
bool g_versionReplaced = false;
bool g_versionHidden = false;
// Kept until the next replacement, so the pointer bkGetString hands out stays valid meanwhile.
std::string g_version;

bool Consume(std::atomic<int>& counter)
{
    int n = counter.load();
    while (n > 0) {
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

void RunFrameHook()
{
    BKtestFrameHook hook;
    void* user;
    {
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
    return lowered > 0 && lowered < own ? lowered : own;
}

const char* VersionString(const char* own)
{
    std::lock_guard lock(g_versionMutex);
    if (g_versionHidden)
        return nullptr;
    return g_versionReplaced ? g_version.c_str() : own;
}

}

extern "C" {

void bkTestFailAllocations(BKint count)
{
    beamkit::api::g_failAllocations.store(count > 0 ? count : 0);
}

void bkTestFailCompiles(BKint count)
{
    beamkit::api::g_failCompiles.store(count > 0 ? count : 0);
}

void bkTestSetFrameHook(BKtestFrameHook hook, void* user)
{
    std::lock_guard lock(beamkit::api::g_hookMutex);
    beamkit::api::g_frameHook = hook;
    beamkit::api::g_frameHookUser = user;
}

void bkTestSetVersionString(const BKchar* version)
{
    std::lock_guard lock(beamkit::api::g_versionMutex);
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
    beamkit::vm::UseNativeCode(on == 0);
}

void bkTestFailNativeTranslations(BKint count)
{
    beamkit::vm::FailTranslations(count);
}

BKint bkTestNativeCodeRan(void)
{
    if (!beamkit::vm::ProcessorRunsNativeCode())
        return -1;
    return beamkit::vm::NativeCodeRan() ? 1 : 0;
}

void bkTestUseHitTables(BKboolean on)
{
    beamkit::rt::HitTables::SetEnabled(on != 0);
}

}
