/*
 * Implements the host interfaces with objects that write down their calls and mostly answer
 * success. FakeWorldHost is the centre: it makes the camera, lighting, fog, material instances and
 * effects, and hands several of them pointers to logs or counters that live in the host itself. A
 * test can therefore read what happened after the object is destroyed. The host must outlive
 * whatever it made, because those objects write through the pointers, the counted ones even in
 * their destructors.
 */
#pragma once

// Stand-ins for what the host world reaches of the rest of the server: they record what the world
// asks of them, over a real runtime context and console.

#include "core/Result.h"
#include "server/engine/world/IHLWorldParts.h"

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace WorldTesting {

// Kept apart from the camera because the camera is handed away as a unique_ptr. Fields of view are
// kept in order of arrival, resets and section planes are counted, and the rest holds only the
// latest value.
struct CameraLog
{
    std::vector<float> fieldsOfView;
    bool dof = false;
    float focus = 0.0f, fStop = 0.0f;
    int resets = 0;
    int sectionPlanes = 0;
    // The last view and section plane, as the camera was given them.
    Corvane::Vector3f eye, target;
    HLWorldPoint origin;
    bool sectionPlaneOn = false;
    Corvane::Vector4f sectionPlane;
};

class FakeCamera : public IHLCamera
{
public:
    explicit FakeCamera(CameraLog* log) : _log(log) {}
    // The third vector is not recorded, so a test cannot check it here.
    bool SetPosAndOrientation(const Corvane::Vector3f& eye, const Corvane::Vector3f& target, const Corvane::Vector3f&,
                              const HLWorldPoint& origin) override
    {
        _log->eye = eye;
        _log->target = target;
        _log->origin = origin;
        return true;
    }
    bool SetFieldOfView(float radians) override
    {
        _log->fieldsOfView.push_back(radians);
        return true;
    }
    // Format and image plane are accepted but leave no trace in the log.
    bool SetFormat(const std::array<float, 5>&) override { return true; }
    bool SetImagePlane(const std::array<float, 4>&) override { return true; }
    bool SetFStop(float fStop) override
    {
        _log->fStop = fStop;
        return true;
    }
    bool SetDOFEnabled(bool enabled) override
    {
        _log->dof = enabled;
        return true;
    }
    // Read from the shared log and not from the camera, so a second camera from the same host
    // starts with the state the first one left.
    bool GetDOFEnabled() const override { return _log->dof; }
    bool SetFocusDistance(float distance) override
    {
        _log->focus = distance;
        return true;
    }
    bool SetSectionPlane(bool on, const Corvane::Vector4f& plane) override
    {
        ++_log->sectionPlanes;
        _log->sectionPlaneOn = on;
        _log->sectionPlane = plane;
        // The one setter here that answers false, whether the plane goes on or off. The call is
        // logged all the same, so a test should look at the log and not at the result.
        return false;
    }
    void Reset() override { ++_log->resets; }

private:
    CameraLog* _log;
};

struct LightingLog
{
    bool fog = false;
    // Counts calls, not changes: on, on, off makes 3.
    int fogSwitches = 0;
    bool groundShadow = false;
    // Starts at -1 so that a height of 0 passed in can be told from no call at all.
    float groundHeight = -1.0f;
    std::vector<bool> nonOccluders;
};

class FakeLighting : public IHLLighting
{
public:
    explicit FakeLighting(LightingLog* log) : _log(log) {}
    void SetFogEnabled(bool enabled) override
    {
        _log->fog = enabled;
        ++_log->fogSwitches;
    }
    void SetGroundPlaneShadow(bool enabled, float height) override
    {
        _log->groundShadow = enabled;
        _log->groundHeight = height;
    }
    // No sky is offered, so a caller has to cope with null.
    IHLPhysicalSky* GetPhysicalSky() override { return nullptr; }
    void SetNonOccluders(bool nonOccluders) override { _log->nonOccluders.push_back(nonOccluders); }

private:
    LightingLog* _log;
};

// Keeps the last value set under each name, with vectors and floats in separate maps, and can be
// told to refuse one name.
class FakeFog : public IHLFogMedium
{
public:
    bool SetParameter(Corvane::Result* result, const std::string& name, const Corvane::Vector3f& value) override
    {
        // Stored before the answer is decided, so a refused value shows up in the map as well.
        vectors[name] = value;
        return Answer(result, name);
    }
    bool SetParameter(Corvane::Result* result, const std::string& name, float value) override
    {
        floats[name] = value;
        return Answer(result, name);
    }
    bool Answer(Corvane::Result* result, const std::string& name)
    {
        // Only the name in refuse is turned down. With refuse set to "density", that name adds "no
        // input density" to the result and returns false. The result is touched only in that case
        // and must then not be null.
        if (name != refuse)
            return true;
        result->Add("no input %s", name.c_str());
        return false;
    }
    std::map<std::string, Corvane::Vector3f> vectors;
    std::map<std::string, float> floats;
    std::string refuse;
};

class FakeMaterialInstance : public IHLMaterialInstance
{
public:
    // The counter goes up here and down in the destructor, so it returns to its earlier value once
    // every instance made since is released.
    explicit FakeMaterialInstance(int* live) : _live(live) { ++*_live; }
    ~FakeMaterialInstance() override { --*_live; }
    // The two trailing floats are dropped. The count in sets shows whether a caller sends the
    // values again or leaves them alone.
    bool SetValues(int newId, const std::string& newName, int newKind, const HLColor4& newColour,
                   const std::string& path, float, float) override
    {
        id = newId;
        name = newName;
        kind = newKind;
        colour = newColour;
        texturePath = path;
        ++sets;
        return true;
    }
    bool SetTint(const HLColor4& c, bool colorized) override
    {
        tint = c;
        tinted = colorized;
        return true;
    }
    void ReleaseTexture() override { texturePath.clear(); }
    // Follows the kind from the latest SetValues: 0 gives Solid, any other number Textured. Before
    // the first call the kind is 0, so the answer is Solid.
    std::string GetTemplateName() const override { return kind == 0 ? "Solid" : "Textured"; }

    int id = -1;
    std::string name;
    int kind = 0;
    HLColor4 colour{};
    HLColor4 tint{};
    bool tinted = false;
    std::string texturePath;
    int sets = 0;

private:
    int* _live;
};

// One binding of a partition, as the effect received it.
struct Binding
{
    // None of these pointers is owned, and a binding stays listed after its instance or materials
    // are gone. Compare them, and follow them only while the objects are known to live.
    Corvane::Entities::IPrimitiveInstance* instance;
    int partition;
    IHLMaterialInstance* front;
    IHLMaterialInstance* back;
    bool casts, receives, layerColours;
};

// Keeps two records: bindings is a history that only grows, while references is the current list,
// which add, remove and clear change.
class FakeHLMaterial : public IHLMaterial
{
public:
    FakeHLMaterial(std::string n, int* live, BKprogram p) : name(std::move(n)), program(p), _live(live) { ++*_live; }
    ~FakeHLMaterial() override { --*_live; }

    bool BindPartition(Corvane::Entities::IPrimitiveInstance* instance, int partition, IHLMaterialInstance* front,
                       IHLMaterialInstance* back, bool casts, bool receives, bool layerColours,
                       const HLColor3&) override
    {
        // Binding a partition again appends a second entry instead of replacing the first. The
        // colour argument is not kept.
        bindings.push_back({instance, partition, front, back, casts, receives, layerColours});
        return true;
    }
    void Shutdown() override {}
    bool AddListenerDelete(ListenerDelete&) override { return true; }
    bool RemoveListenerDelete(ListenerDelete&) override { return true; }
    void SetStopUpdate(bool) override {}
    bool Update(Corvane::Entities::IPrimitiveInstance*, int) override { return true; }
    bool Update() override { return true; }
    bool Apply(Corvane::Entities::IPrimitiveInstance*, int) override { return true; }
    bool Apply() override { return true; }
    void SetIsOccluder(bool) override {}
    bool GetIsOccluder() override { return true; }
    bool AddPrimitiveInstanceReference(Corvane::Entities::IPrimitiveInstance* instance, int partition) override
    {
        // Duplicates are not filtered: the same pair added twice counts as 2 references and needs
        // two removals.
        references.emplace_back(instance, partition);
        return true;
    }
    void RemovePrimitiveInstanceReference(Corvane::Entities::IPrimitiveInstance* instance, int partition) override
    {
        for (auto it = references.begin(); it != references.end(); ++it)
            if (it->first == instance && it->second == partition) {
                // Erasing invalidates the iterator, so the loop has to stop here. One call
                // therefore removes one match, and a pair that is not listed is ignored.
                references.erase(it);
                return;
            }
    }
    void ClearPrimitiveInstanceReferences() override { references.clear(); }
    bool HasReferences() override { return !references.empty(); }
    int GetReferenceCount() override { return static_cast<int>(references.size()); }
    // Reports success without calling the visitor, even when references are held.
    bool VisitPrimInstanceReferences(VisitorReference&) override { return true; }
    Corvane::Effects::IEffect* GetEffect() override { return nullptr; }
    BKprogram GetBKprogram(int) override { return program; }

    // The last binding of the instance's partition, or null.
    const Binding* Last(Corvane::Entities::IPrimitiveInstance* instance, int partition) const
    {
        // Walks from the newest entry back. After bindings for partitions 0, 1, 0 of one instance,
        // asking for 0 gives the third. The pointer leads into the vector, so it holds only until
        // the next BindPartition.
        for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
            if (it->instance == instance && it->partition == partition)
                return &*it;
        return nullptr;
    }

    std::string name;
    BKprogram program;
    std::vector<Binding> bindings;
    std::vector<std::pair<Corvane::Entities::IPrimitiveInstance*, int>> references;

private:
    int* _live;
};

// Ownership differs by product: camera, lighting and material instances leave as unique_ptr, while
// fog and effects leave as raw pointers that the host remembers but does not delete on its own.
// The context and console are borrowed and must outlive the host.
class FakeWorldHost : public IHLWorldHost
{
public:
    FakeWorldHost(Corvane::IBeamkitContext* context, Corvane::IMgrConsole* console)
        : _context(context), _console(console)
    {
    }

    Corvane::IMgrConsole* GetConsole() override { return _console; }
    Corvane::IBeamkitContext* GetBeamkitContext() override { return _context; }
    std::unique_ptr<IHLCamera> CreateCamera() override { return std::make_unique<FakeCamera>(&camera); }
    IHLFogMedium* CreateFogMedium() override
    {
        // Remembers only the newest medium, so that a test can read its maps or set its refuse
        // name.
        fog = new FakeFog();
        return fog;
    }
    void DestroyFogMedium(IHLFogMedium* medium) override
    {
        // The fog member is not cleared, so a test has to read the recorded parameters before this
        // call.
        delete medium;
        ++fogsDestroyed;
    }
    std::unique_ptr<IHLLighting> CreateLighting(IHLFogMedium*) override
    {
        return std::make_unique<FakeLighting>(&lighting);
    }
    std::unique_ptr<IHLMaterialInstance> CreateMaterialInstance(const std::string&, const std::string&) override
    {
        return std::make_unique<FakeMaterialInstance>(&liveMaterialInstances);
    }
    const void* GetMaterialRootShader(const std::string& front, const std::string& back) override
    {
        // The address of the map entry serves as the shader's identity. The same pair gives the
        // same address each time, as std::map does not move its entries when others are added, and
        // swapped front and back give a different one. The size of roots is the number of distinct
        // pairs asked for.
        return &roots[{front, back}];
    }
    IHLMaterial* CreateMaterial(const void*, const std::string& name, IHLFogMedium*) override
    {
        // The program is copied into the effect now, so a test must set it before the effects are
        // made. The effects list keeps the pointer even after a caller deletes the effect;
        // liveEffects tells how many still exist.
        auto* effect = new FakeHLMaterial(name, &liveEffects, program);
        effects.push_back(effect);
        return effect;
    }
    bool GetFrameBufferSize(int& w, int& h) override
    {
        w = width;
        h = height;
        // A width of 0 plays a host without a frame buffer. The sizes are written out even then,
        // so only the result tells the cases apart.
        return width > 0;
    }
    bool SetRenderResolution(int w, int h) override
    {
        // Feeds the size that GetFrameBufferSize reports next, so a change of resolution can be
        // seen by the code that asked for it.
        width = w;
        height = h;
        return true;
    }
    // Indices are kept in call order, repeats included.
    void SetSubRenderDirty(int index) override { dirtySubRenders.push_back(index); }

    CameraLog camera;
    LightingLog lighting;
    FakeFog* fog = nullptr;
    int fogsDestroyed = 0;
    int liveMaterialInstances = 0;
    int liveEffects = 0;
    std::map<std::pair<std::string, std::string>, char> roots;
    std::vector<FakeHLMaterial*> effects;
    int width = 640, height = 480;
    std::vector<int> dirtySubRenders;
    // The program every effect answers; the mesh binds its attributes to it.
    BKprogram program = nullptr;

private:
    Corvane::IBeamkitContext* _context;
    Corvane::IMgrConsole* _console;
};

}
