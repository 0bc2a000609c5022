/*
 * Sets up a sphere on a ground square under a physical sky through the render manager, renders
 * frames of it and reads the picture back. Build has to succeed first; it makes the shaders,
 * meshes, camera and render session and keeps them in Parts. Start asks for a frame and notes how
 * many had begun, while the renderer's callbacks reach FrameWatch, which counts frames under a
 * mutex and wakes Wait when a later one ends. ReadPicture and Project then work on the same
 * picture size, one fetching pixels and the other finding where a world point lands. Shutdown,
 * which the destructor also runs, takes things down from the users of shaders to their manager.
 */
#include "demo/SdkScene.h"

#include "beamkit/bk.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/IMgrAssets.h"
#include "core/IMgrConsole.h"
#include "core/Matrix.h"
#include "core/Path.h"
#include "effects/parameters/IParameter.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/MgrEffects.h"
#include "entities/Camera.h"
#include "entities/CameraInstance.h"
#include "entities/DefaultPrimitive.h"
#include "entities/IEntityIterator.h"
#include "entities/IMeshPrimitiveServer.h"
#include "entities/IPrimitiveInstanceServer.h"
#include "entities/MaterialEffect.h"
#include "entities/MeshPrimitive.h"
#include "entities/PrimitiveInstance.h"
#include "material/IMaterialBinding.h"
#include "material/MaterialDesc.h"
#include "material/MaterialLib.h"
#include "render/pipeline/IFrameBuffer.h"
#include "render/pipeline/MgrRender.h"
#include "render/pipeline/RendererInstance.h"
#include "render/sampling/IIntegratorInstance.h"
#include "render/sampling/MgrIntegrators.h"
#include "render/sampling/PhysicalSky.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <unistd.h>

namespace Corvane::Demo {

namespace {

using Effects::IShader;
using Effects::TypeSpecifier;

constexpr float kPi = 3.14159265358979f;
const char* const kMaterialName = "General/Textured (New)";

// The server's effect libraries and variables, then the host application's three files.
class SceneRendererInstance : public Render::RendererInstance
{
public:
    // The three getters return references to members, so the lists last as long as this object;
    // Build passes the one held in Parts to LoadEffects.
    const std::vector<std::string>& GetEffectLibraries() const override { return _libraries; }
    const std::vector<Variable>& GetRayAttributes() const override { return _attributes; }
    const std::vector<Variable>& GetGlobalUniforms() const override { return _globals; }

private:
    std::vector<std::string> _libraries = {
        "StdEffectUtilities.kfx", "NewEffectUtilitiesExtra.kfx", "NewEffectInterfaces.kfx",
        "StdEffectClasses_Accumulators.kfx", "StdEffectClasses_Atmospheres.kfx", "NewEffectClasses_Environs.kfx",
        "StdEffectClasses_Integrators.kfx", "StdEffectClasses_Lenses.kfx", "NewEffectClasses_Lights.kfx",
        "StdEffectClasses_LightModifiers.kfx", "StdEffectClasses_Renderers.kfx", "StdEffectClasses_Shadows.kfx",
        "NewEffectClasses_Surfaces.kfx", "StdEffectClasses_Textures.kfx", "StdEffectClasses_DisplayModes.kfx",
        "StdEffectInterfacesArray.kfx", "StdEffectClasses_LightsArray.kfx", "StdEffectClasses_ShadowsArray.kfx",
        "Hexloft/Hexloft_Surfaces.kfx", "Hexloft/Hexloft_Textures.kfx", "Hexloft/Hexloft_Environs.kfx"};
    std::vector<Variable> _attributes = {
        {Effects::kType_Int, "depthInfo"},   {Effects::kType_Int, "samplingState"},
        {Effects::kType_Int, "auxInfo"},     {Effects::kType_Float, "pdfDir"},
        {Effects::kType_Int, "pathBSDF"},    {Effects::kType_Vec3, "prefixPrimitiveAuxColor"},
        {Effects::kType_Float, "prefixPrimitiveAuxFloat"}, {Effects::kType_Vec3, "color"},
        {Effects::kType_IVec2, "rngState"},  {Effects::kType_Float, "dP"},
        {Effects::kType_Float, "dPdT"}};
    std::vector<Variable> _globals = {{Effects::kType_Float, "g_rayMinContrib"},
                                      {Effects::kType_IVec4, "g_rayDepthMax"},
                                      {Effects::kType_Int, "g_rayDepthMaxTotal"},
                                      {Effects::kType_Int, "g_rayDepthMaxDummy"}};
};

using MeshData = SdkSceneMesh;

// Serves a mesh held in memory to a MeshPrimitive. There is one partition and one face list, which
// answers for positions, normals and texture coordinates alike, so the three vertex arrays must
// have matching entries at each index.
class MemoryMeshServer : public Entities::IMeshPrimitiveServer
{
public:
    explicit MemoryMeshServer(MeshData data) : _data(std::move(data)) {}
    // Frees the object with delete, so a server has to be made with new, as Build does.
    void DeleteThis() override { delete this; }
    // The data is not changed after construction, so locking has nothing to do and succeeds.
    bool Lock(int) override { return true; }
    bool Unlock() override { return true; }
    int GetPartitionCount() override { return 1; }
    int GetFaceCount(int partition) override { return partition == 0 ? static_cast<int>(_data.faces.size()) : 0; }
    int GetPositionCount() override { return static_cast<int>(_data.positions.size()); }
    void GetPositionFace(int face, int indices[3], int partition) override { Face(face, indices, partition); }
    void CopyPositions(void* destination, size_t bytes) override { Copy(_data.positions, destination, bytes); }
    int GetNormalCount() override { return static_cast<int>(_data.normals.size()); }
    void GetNormalFace(int face, int indices[3], int partition) override { Face(face, indices, partition); }
    void CopyNormals(void* destination, size_t bytes) override { Copy(_data.normals, destination, bytes); }
    int GetCoordChannelCount() override { return 1; }
    bool HasCoordChannel(int channel) override { return channel == 0; }
    int GetCoordCount(int channel) override { return channel == 0 ? static_cast<int>(_data.coords.size()) : 0; }
    void GetCoordFace(int channel, int face, int indices[3], int partition) override
    {
        if (channel == 0)
            Face(face, indices, partition);
    }
    void CopyCoords(int channel, void* destination, size_t bytes) override
    {
        if (channel == 0)
            Copy(_data.coords, destination, bytes);
    }
    bool GetNeedsTangents(int) override { return false; }
    // The returned names are the vertex attribute names for each kind of data. Channel 0 is the
    // one this server has; other channels still get a name here, while HasCoordChannel reports
    // them as absent.
    std::string GetAttributeName(Entities::IMeshPrimitive::AttributeSemantic semantic, int channel) override
    {
        switch (semantic) {
        case Entities::IMeshPrimitive::kAttributeSemantic_Positions: return "Position";
        case Entities::IMeshPrimitive::kAttributeSemantic_Normals: return "Normal";
        case Entities::IMeshPrimitive::kAttributeSemantic_TexCoords: return channel == 0 ? "FrontUVQ" : "BackUVQ";
        }
        return "";
    }
    int GetTotalFaceCount() override { return static_cast<int>(_data.faces.size()); }

private:
    void Face(int face, int indices[3], int partition) const
    {
        // A face or partition outside the mesh yields three indices of -1 instead of a read past
        // the list. The sign is tested before the cast, because a negative face would turn into a
        // huge size_t.
        if (partition != 0 || face < 0 || static_cast<size_t>(face) >= _data.faces.size()) {
            indices[0] = indices[1] = indices[2] = -1;
            return;
        }
        std::memcpy(indices, _data.faces[static_cast<size_t>(face)].data(), sizeof(int) * 3);
    }
    static void Copy(const std::vector<Vector3f>& values, void* destination, size_t bytes)
    {
        // The smaller of the two sizes is copied, so a short destination gets a truncated array
        // and a long one keeps its tail untouched.
        std::memcpy(destination, values.data(), std::min(bytes, values.size() * sizeof(Vector3f)));
    }

    MeshData _data;
};

// Gives an instance its object-to-world matrix. The vertices already lie at their place in the
// scene, the sphere's centre being added to its positions, and nothing here writes to the matrix.
class FixedInstanceServer : public Entities::IPrimitiveInstanceServer
{
public:
    void DeleteThis() override { delete this; }
    void NotifySetSceneID(int) override {}
    Matrix34f& GetObjToWorldMatrix() override { return _objToWorld; }

private:
    Matrix34f _objToWorld;
};

// The scene's primitive instances, as the display modes visit them.
class InstanceList : public Entities::IEntityIterator<Entities::IPrimitiveInstance>
{
public:
    // Borrowed pointers: InitDisplayModes fills in the two instances that live in Parts.
    std::vector<Entities::IPrimitiveInstance*> instances;

    bool Visit(fastdelegate::FastDelegate1<Entities::IPrimitiveInstance*, bool>& visitor) override
    {
        // The visitor can end the walk by returning false, which Visit then passes on. An empty
        // list counts as a full walk and gives true.
        for (Entities::IPrimitiveInstance* instance : instances)
            if (!visitor(instance))
                return false;
        return true;
    }
};

// A sphere of latitude-longitude bands with at least `triangles` faces.
MeshData Sphere(const Vector3f& centre, float radius, int triangles)
{
    // A sphere of n bands has 2n segments and so 4n² faces, which is solved for n and rounded up.
    // For 1000 triangles, sqrt(250) is about 15.8, so 16 bands and 32 segments give 1024 faces.
    // The floor of 4 bands means that even a tiny request gets 64.
    const int bands = std::max(4, static_cast<int>(std::ceil(std::sqrt(triangles / 4.0))));
    const int segments = 2 * bands;
    MeshData mesh;
    for (int b = 0; b <= bands; ++b) {
        const float theta = kPi * static_cast<float>(b) / static_cast<float>(bands);
        // Runs to segments inclusive: the seam needs two vertices at one place, because the
        // texture coordinate is 0 on one side of it and 1 on the other.
        for (int s = 0; s <= segments; ++s) {
            const float phi = 2.0f * kPi * static_cast<float>(s) / static_cast<float>(segments);
            // The poles lie on the z axis, which is up in this scene; b = 0 is the top one.
            const Vector3f normal(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
            mesh.normals.push_back(normal);
            mesh.positions.emplace_back(centre.x + radius * normal.x, centre.y + radius * normal.y,
                                        centre.z + radius * normal.z);
            mesh.coords.emplace_back(static_cast<float>(s) / static_cast<float>(segments),
                                     1.0f - static_cast<float>(b) / static_cast<float>(bands), 1.0f);
        }
    }
    // A row holds segments + 1 vertices because of the doubled seam. With 8 segments, band 1 and
    // segment 2 give a = 11, and the faces are 11, 20, 21 and 11, 21, 12.
    const int row = segments + 1;
    for (int b = 0; b < bands; ++b) {
        for (int s = 0; s < segments; ++s) {
            const int a = b * row + s;
            // Counter-clockwise seen from outside.
            mesh.faces.push_back({a, a + row, a + row + 1});
            mesh.faces.push_back({a, a + row + 1, a + 1});
        }
    }
    return mesh;
}

MeshData Ground(float half)
{
    MeshData mesh;
    // The corners go round counter-clockwise seen from +z, the side the normals point to, and both
    // faces keep that order.
    const float corners[4][2] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
    for (const auto& corner : corners) {
        mesh.positions.emplace_back(corner[0], corner[1], 0.0f);
        mesh.normals.emplace_back(0.0f, 0.0f, 1.0f);
        // The texture coordinates equal the x and y positions, so they run from -half to half
        // instead of 0 to 1 and their scale does not depend on the size of the ground.
        mesh.coords.emplace_back(corner[0], corner[1], 1.0f);
    }
    mesh.faces = {{0, 1, 2}, {0, 2, 3}};
    return mesh;
}

// What the material library asks for one colour of the textured material: the diffuse colour, no
// texture and fully opaque.
class ColourBinding : public Material::IMaterialBinding
{
public:
    explicit ColourBinding(const Vector3f& colour) : _colour(colour) {}
    // The result tells whether this binding supplies the name. Out is written only along with
    // true, so for other names the caller's value stays as it was.
    bool GetValue(const std::string& name, Vector3f& out) override
    {
        if (name != "SURFACE_DIFFUSE_COLOR")
            return false;
        out = _colour;
        return true;
    }
    bool GetValue(const std::string& name, float& out) override
    {
        // Both overloads match names exactly. The zero here turns off the texture blend and the
        // transparent flag, while SURFACE_TRANSPARENCY below takes 1 for the same opaque surface.
        if (name == "SURFACE_DIFFUSE_BLEND_AMOUNT" || name == "SURFACE_TRANSPARENT") {
            out = 0.0f;
            return true;
        }
        if (name == "SURFACE_TRANSPARENCY") {
            out = 1.0f;
            return true;
        }
        return false;
    }

private:
    Vector3f _colour;
};

// Wakes the caller at the end of the frame and hands every finished pass on.
// Counts the frames begun and ended. A frame begins with its initial pass: the loop's first one,
// or the one a restart starts over from, both announced as an initial pass. A frame's end is
// known by the number of the last one begun, so that a caller can tell the end of a frame begun
// after its own start (or restart) from the end of one that was already under way: a restart
// asked for elsewhere (a shader parameter written, say) can end its frame just as the caller
// starts another, whose clear the caller would otherwise read.
class FrameWatch : public Render::IRendererControlNotifyCallback
{
public:
    void PreRenderFrame() override {}
    // Suppose Start is called while the third frame runs, so its mark is 3. If that frame still
    // ends, lastEndedBegun becomes 3 and Wait sleeps on; the next initial pass raises begun to 4,
    // and its frame's end stores 4, which is past the mark.
    void PostRenderFrame() override
    {
        std::lock_guard<std::mutex> guard(lock);
        lastEndedBegun = begun;
        changed.notify_all();
    }
    void PreRenderPass(bool initial, int) override
    {
        // Later passes of a frame must not count, or the end of the frame already under way could
        // look like the end of a newer one.
        if (!initial)
            return;
        std::lock_guard<std::mutex> guard(lock);
        ++begun;
    }
    void PostRenderPass(int passNum, double renderMs, double totalMs) override
    {
        // The handler is copied under the lock and called after its release, so a slow one does
        // not hold up Start or Wait, which take the same mutex. An empty function means nobody is
        // listening.
        std::function<void(const PassRecord&)> handler;
        {
            std::lock_guard<std::mutex> guard(lock);
            handler = onPass;
        }
        if (handler)
            handler(PassRecord{passNum, renderMs, totalMs});
    }
    bool PreSubRender(int) override { return true; }
    void PostSubRender(int, double, double) override {}

    // Guards begun, lastEndedBegun and onPass, which are shared between the caller and the
    // renderer's callbacks. Start, Wait and the callbacks take it, and Wait sleeps on changed with
    // it.
    std::mutex lock;
    std::condition_variable changed;
    // Frames begun so far, and how many had begun when the last frame ended (0: none ended).
    long begun = 0;
    long lastEndedBegun = 0;
    std::function<void(const PassRecord&)> onPass;
};

} // namespace

// Holds what Build makes. The manager is given addresses of members such as instance, watch and
// cameraInstance, so this object must stay in place while a session is open. Members are destroyed
// in reverse order, which puts the meshes, materials and camera before render.
struct SdkScene::Parts
{
    IMgrConsole* console = nullptr;
    Render::MgrRender render;
    SceneRendererInstance instance;
    Render::PhysicalSky* sky = nullptr;
    // Integrators acquired from the manager in Build, kept so that Shutdown can hand each one
    // back.
    std::vector<Render::IIntegratorInstance*> integrators;
    Entities::DefaultPrimitive shadowTarget;
    Entities::DefaultPrimitive environment;
    std::unique_ptr<Material::MaterialLib> materials = std::make_unique<Material::MaterialLib>();
    Entities::MaterialEffect sphereMaterial;
    Entities::MaterialEffect groundMaterial;
    Entities::MeshPrimitive sphereMesh;
    Entities::MeshPrimitive groundMesh;
    Entities::PrimitiveInstance sphere;
    Entities::PrimitiveInstance ground;
    Entities::Camera camera;
    Entities::CameraInstance cameraInstance;
    InstanceList instanceList;
    FrameWatch watch;
    // The two flags record how far Build got, so that Shutdown undoes only the session steps that
    // were done. sessionOpen also gates Start and InitDisplayModes.
    bool sessionOpen = false;
    bool watchRegistered = false;
    // The frames begun when the last Start was made: Wait waits for the end of a later one.
    long frameMark = 0;
    Matrix34f cameraToWorld;
    float fieldOfView = 0.0f;
};

void RegisterResourceFolders(const std::string& resourcesFolder)
{
    std::string root = resourcesFolder;
    // The slash is added before the lookup, so "res" and "res/" count as one folder. An empty root
    // stays empty and leaves the paths relative.
    if (!root.empty() && root.back() != '/')
        root += '/';
    // A folder registered twice would be searched twice: once is enough per process.
    static std::mutex lock;
    static std::set<std::string> registered;
    {
        std::lock_guard<std::mutex> guard(lock);
        // insert reports whether the root was new; a second scene with the same folder stops here.
        if (!registered.insert(root).second)
            return;
    }
    IMgrAssets* assets = GetMgrAssets();
    assets->AddSearchPath(Path(root), 3);
    // The empty entry registers the Effects folder itself. With the root "res/" the paths are
    // res/Effects/, res/Effects/Classes/ and so on.
    for (const char* folder : {"", "Classes/", "Constants/", "Interfaces/", "Utilities/"})
        assets->AddSearchPath(Path(root + "Effects/" + folder), 1);
}

// The sphere's centre is one radius above z = 0, so it rests on the ground plane. Stray triangles
// from the options become part of the same mesh and share its material.
SdkSceneMesh SdkSceneSphere(const SdkSceneOptions& options)
{
    SdkSceneMesh mesh = Sphere(Vector3f(0.0f, 0.0f, SdkSceneLayout::kSphereRadius), SdkSceneLayout::kSphereRadius,
                               options.sphereTriangles);
    for (const std::array<Vector3f, 3>& corners : options.strayTriangles) {
        // Taken before the corners are appended, so it is the index of the first of them. After a
        // sphere of 4 bands, which has 5 rows of 9 vertices, the first stray triangle uses 45, 46
        // and 47.
        const int first = static_cast<int>(mesh.positions.size());
        for (const Vector3f& corner : corners) {
            // All three arrays grow together, since one face index is used for position, normal
            // and texture coordinate. The normal is straight up whatever way the triangle faces.
            mesh.positions.push_back(corner);
            mesh.normals.push_back(Vector3f(0.0f, 0.0f, 1.0f));
            mesh.coords.push_back(Vector3f(0.0f, 0.0f, 1.0f));
        }
        mesh.faces.push_back({first, first + 1, first + 2});
    }
    return mesh;
}

SdkSceneMesh SdkSceneGround()
{
    return Ground(SdkSceneLayout::kGroundHalfSize);
}

// Turns angles in degrees into a unit vector with z up. Azimuth 0 points to -y and 90 to +x: an
// elevation of 30 with an azimuth of 90 gives about (0.87, 0, 0.5).
Vector3f SdkSceneSunDirection(const SdkSceneOptions& options)
{
    const float elevation = options.sunElevation * kPi / 180.0f;
    const float azimuth = options.sunAzimuth * kPi / 180.0f;
    return Vector3f(std::cos(elevation) * std::sin(azimuth), -std::cos(elevation) * std::cos(azimuth),
                    std::sin(elevation));
}

// Looks beside the folder of the running program, found through Linux's /proc: /opt/demo/bin/app
// gives /opt/demo/resources/. If the link cannot be read, the error code form reports it without
// throwing, and a path relative to the working directory is used.
std::string DefaultResourcesFolder()
{
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return "resources/";
    return (exe.parent_path().parent_path() / "resources").string() + "/";
}

SdkScene::SdkScene() : _parts(std::make_unique<Parts>()) {}

SdkScene::~SdkScene()
{
    Shutdown();
}

// The pointer refers to a member of Parts, so it is good only as long as the scene itself.
Render::MgrRender* SdkScene::GetMgrRender() const
{
    return &_parts->render;
}

// Works from the manager up: effects, sky and shadows, environment, materials, meshes, camera,
// then the session. A failure returns false with its reasons in errors and leaves what was already
// made in Parts, where Shutdown takes it down.
bool SdkScene::Build(IMgrConsole* console, const std::string& resourcesFolder, const SdkSceneOptions& options,
                     Result& errors)
{
    Parts& p = *_parts;
    p.console = console;
    _options = options;
    RegisterResourceFolders(resourcesFolder);

    // A negative thread count is passed on as 0.
    const int64_t attributes[] = {BK_CONTEXT_THREADS, std::max(options.threads, 0), 0};
    if (!p.render.Init(console, true, false, attributes)) {
        errors.Add("The render manager could not start");
        return false;
    }
    if (!p.render.LoadEffects(&p.instance)) {
        errors.Add("The effect libraries could not be loaded");
        return false;
    }
    Effects::MgrEffects* effects = p.render.GetMgrEffects();
    IBeamkitContext* context = p.render.GetBeamkitContext();
    Render::MgrIntegrators* integrators = p.render.GetMgrIntegrators();

    // Reports a failure through its null result and does not touch ok, so callers have to test the
    // pointer.
    auto create = [&](const char* className) -> IShader* {
        Result result;
        IShader* shader = effects->CreateShader(className, &result);
        if (!shader) {
            errors.Add(std::string("No shader of class ") + className);
            errors.Add(result);
        }
        return shader;
    };
    bool ok = true;
    // A failed input does not stop Build at once: the reason is recorded, ok goes false and the
    // next inputs are still tried, so one run can report several. The checks of ok further down
    // turn this into a failure, and a new group of set calls needs such a check after it.
    auto set = [&](IShader* shader, const char* input, const auto& value) {
        Result result;
        if (!shader || !shader->SetParameter(&result, input, value)) {
            errors.Add(std::string("Input ") + input + " could not be set");
            errors.Add(result);
            ok = false;
        }
    };
    // Each call acquires another instance, which is listed in Parts for its later release. On
    // failure it returns null and clears ok, so the set call it feeds cannot let Build succeed.
    auto integrator = [&](Render::IMgrIntegrators::IntegratorType type) -> IShader* {
        Render::IIntegratorInstance* instance = integrators->AcquireIntegrator(type);
        if (!instance) {
            errors.Add("No integrator of type " + std::to_string(static_cast<int>(type)));
            ok = false;
            return nullptr;
        }
        p.integrators.push_back(instance);
        return instance->GetIntegratorShader();
    };

    // Sun and sky: the physical sky's coefficients on the sky light, as the host's sun sets them.
    _sunDirection = SdkSceneSunDirection(options);
    p.sky = Render::CreateNewPhysicalSky();
    if (!p.sky) {
        errors.Add("The physical sky could not be made");
        return false;
    }
    p.sky->InitParams(_sunDirection, 2.0f, 0.0f, 0.0f, Color3f(0.0f, 0.0f, 0.0f), 1.0f, 0.0f);
    IShader* sky = create("LightSky");
    IShader* medium = create("MediumHomogeneous");
    IShader* shadow = create("ShadowSharp");
    IShader* accumulator = create("SurfaceAccumulator");
    IShader* lightInstance = create("LightInstanceStandard");
    IShader* lights = create("LightManager");
    IShader* environment = create("HexloftEnvironmentMapped");
    // One test covers the seven shaders; create has already recorded the reason for each that is
    // missing.
    if (!sky || !medium || !shadow || !accumulator || !lightInstance || !lights || !environment)
        return false;
    // The sky's colours are passed on component by component, without conversion: r, g and b here
    // carry the x, y and Y of the zenith colour and of the Perez constants.
    const Color3f zenith = p.sky->GetZenithColor_xyY();
    const Color3f solar = p.sky->GetSolarRadiance_rgb();
    Color3f perez[5];
    p.sky->GetPerezConstants_xyY(perez);
    set(sky, "m_vSunDir", p.sky->GetSunDirection());
    set(sky, "m_vZenithColor", Vector3f(zenith.r, zenith.g, zenith.b));
    set(sky, "m_fColorScale", 1.0f / 25000.0f);
    set(sky, "m_vSunColor", Vector3f(solar.r, solar.g, solar.b));
    const char* perezNames[5] = {"m_vPerezA", "m_vPerezB", "m_vPerezC", "m_vPerezD", "m_vPerezE"};
    for (int i = 0; i < 5; ++i)
        set(sky, perezNames[i], Vector3f(perez[i].r, perez[i].g, perez[i].b));
    set(sky, "m_bStolids", true);

    // Shadow rays end on the accumulator primitive.
    set(accumulator, "m_rMedium", medium);
    // The target needs its shader applied before the shadow shader is pointed at its primitive
    // just below.
    if (!p.shadowTarget.Init(context, effects, "Shadow Accumulator") || !p.shadowTarget.ApplyShader(accumulator)) {
        errors.Add("The shadow accumulator could not be made");
        return false;
    }
    set(shadow, "m_fBias", 0.0f);
    set(shadow, "m_hAccumulator", static_cast<const IBKPrimitive*>(p.shadowTarget.GetIBKPrimitive()));
    set(sky, "m_rShadow", shadow);
    set(sky, "m_rIntegratorChoice", integrator(Render::IMgrIntegrators::Linear));
    set(sky, "m_rIntegratorSun", integrator(Render::IMgrIntegrators::Disc));
    set(sky, "m_rIntegratorSky", integrator(Render::IMgrIntegrators::Sphere));
    set(lightInstance, "m_rLight", sky);
    // The light list is an array parameter: it gets its length first, then the sky's light
    // instance at index 0.
    Effects::IParameter* list = lights->GetParameter("m_aLightInstances");
    if (!list || !list->SetLength(1) || !list->Set(lightInstance, 0)) {
        errors.Add("The light manager did not take the sky");
        return false;
    }

    // What rays that leave the scene see.
    set(environment, "m_rLightManager", lights);
    set(environment, "m_rMedium", medium);
    set(environment, "m_rIntegratorLinear", integrator(Render::IMgrIntegrators::Linear));
    // ok is tested first, so an input that failed anywhere above ends Build before the environment
    // shader is applied.
    if (!ok || !p.environment.Init(context, effects, "Environment") || !p.environment.ApplyShader(environment)) {
        errors.Add("The environment could not be made");
        return false;
    }

    // Two colours of the library's textured material: one description per side pairing, each
    // with its own shaders.
    if (!p.materials->Init(effects)) {
        errors.Add("The material library could not start");
        return false;
    }
    // Joins folder and file with exactly one slash where the folder lacks it; an empty folder
    // leaves just the file name, relative to the working directory.
    const std::string libraryFile = resourcesFolder + (resourcesFolder.empty() || resourcesFolder.back() == '/' ? "" : "/") +
                                    "HexloftMaterialLib.bin";
    Result loaded;
    if (!p.materials->LoadLibraryW(libraryFile, &loaded)) {
        errors.Add("The material library " + libraryFile + " could not be loaded");
        errors.Add(loaded);
        return false;
    }
    // Index 0 is the sphere and 1 the ground, here as in colours and effectsOf. The two lookups
    // use different overloads to get two descriptions of one material, so that setting the second
    // colour does not overwrite the first.
    Material::MaterialDesc* descs[2] = {p.materials->GetMaterial(kMaterialName, &loaded),
                                        p.materials->GetMaterial(kMaterialName, kMaterialName, &loaded)};
    const Vector3f colours[2] = {options.sphereColour, options.groundColour};
    Entities::MaterialEffect* effectsOf[2] = {&p.sphereMaterial, &p.groundMaterial};
    for (int i = 0; i < 2; ++i) {
        Material::MaterialDesc* desc = descs[i];
        if (!desc || !desc->GetRootShader()) {
            errors.Add(std::string("The material \"") + kMaterialName + "\" is not in the library");
            errors.Add(loaded);
            return false;
        }
        // A description may lack a front or back shader; that side is skipped. Those present get
        // the lights, integrators and fog that the library cannot know.
        for (IShader* side : {desc->GetFrontShader(), desc->GetBackShader()}) {
            if (!side)
                continue;
            set(side, "m_rLightManager", lights);
            set(side, "m_rIntegrator2D", integrator(Render::IMgrIntegrators::Rect));
            set(side, "m_rIntegratorLinear", integrator(Render::IMgrIntegrators::Linear));
            set(side, "m_rFog", medium);
        }
        ColourBinding binding(colours[i]);
        // The colour has to be in the parameters before the effect is initialised from the root
        // shader. The binding lives for this one turn of the loop and carries the colour of index
        // i.
        if (!ok || !desc->UpdateParameters(nullptr, &binding) ||
            !effectsOf[i]->Init(effects, desc->GetRootShader(), i == 0 ? "Sphere" : "Ground")) {
            errors.Add("The material could not be made");
            return false;
        }
    }

    // The meshes and their instances.
    MeshData sphereData = SdkSceneSphere(options);
    // Counted here because sphereData is moved from a few lines below. The 2 stands for the
    // ground's two faces: 1000 requested triangles without strays give 1024 + 2 = 1026.
    _triangles = static_cast<int>(sphereData.faces.size()) + 2;
    // The references point into Parts, so the loop sets up the lasting objects; only the mesh data
    // is held by value, to be moved into its server.
    struct Item
    {
        Entities::MeshPrimitive& mesh;
        Entities::PrimitiveInstance& instance;
        Entities::MaterialEffect& material;
        MeshData data;
    };
    Item items[2] = {{p.sphereMesh, p.sphere, p.sphereMaterial, std::move(sphereData)},
                     {p.groundMesh, p.ground, p.groundMaterial, SdkSceneGround()}};
    for (Item& item : items) {
        if (!item.mesh.Init(context, new MemoryMeshServer(std::move(item.data)), true) || !item.mesh.BuildBuffers() ||
            !item.instance.Init(context, new FixedInstanceServer(), true, 1)) {
            errors.Add("A mesh could not be made");
            return false;
        }
        item.instance.SetIMeshPrimitive(&item.mesh);
        // The steps depend on their order: an instance needs its material and mesh before the
        // programs are compiled, and the compiled material before it is applied. Each text
        // completes the error message, as in "A mesh instance could not take its mesh", and the
        // first failure ends Build.
        const std::pair<const char*, std::function<bool()>> steps[] = {
            {"take its material", [&] { return item.instance.AssignMaterial(&item.material, 0); }},
            {"take its mesh", [&] { return item.instance.ApplyPrimitives(); }},
            {"compile its material program", [&] { return item.material.Update(); }},
            {"compile its material", [&] { return item.instance.Update(); }},
            {"apply its material", [&] { return item.instance.ApplyMaterials(); }}};
        for (const auto& [what, step] : steps) {
            if (!step()) {
                errors.Add(std::string("A mesh instance could not ") + what);
                return false;
            }
        }
    }

    // Shadow probes look for surfaces kept out of the occluders; with none, an unblocked shadow
    // ray delivers at once.
    set(accumulator, "m_bNonOccluders", !(p.sphere.GetIsOccluder(0) && p.ground.GetIsOccluder(0)));
    // Tests the input set just above, which had to wait until both instances existed and could
    // tell whether they are occluders.
    if (!ok) {
        errors.Add("The shadow accumulator could not be set up");
        return false;
    }

    // The camera: a perspective lens looking at the sphere from above the ground.
    const Vector3f eye = options.eye;
    const Vector3f target(0.0f, 0.0f, SdkSceneLayout::kTargetHeight);
    // The camera looks along -back. With the eye at (0, -5, h) and the target at the same height
    // h, back is (0, -1, 0), right is (1, 0, 0) and up is (0, 0, 1). The eye must not be straight
    // above or below the target, where the cross product is zero and gives no right axis.
    const Vector3f back = Normalized(Vector3f(eye.x - target.x, eye.y - target.y, eye.z - target.z));
    const Vector3f right = Normalized(Vector3f(0.0f, 0.0f, 1.0f).CrossProd(back));
    const Vector3f up = back.CrossProd(right);
    // The rows are right, up, back and the eye's position; Project and GetEyePosition read them in
    // this order.
    p.cameraToWorld = Matrix34f(right.x, right.y, right.z, up.x, up.y, up.z, back.x, back.y, back.z, eye.x, eye.y, eye.z);
    p.fieldOfView = SdkSceneLayout::kFieldOfViewDegrees * kPi / 180.0f;
    if (!p.camera.Init(effects) || !p.cameraInstance.Init()) {
        errors.Add("The camera could not be made");
        return false;
    }
    p.camera.SetStandardLens(Entities::Camera::kLensType_Perspective);
    p.camera.SetFieldOfView(p.fieldOfView);
    IShader* rayModifier = create("RayModifierNull");
    if (!rayModifier)
        return false;
    p.camera.SetCameraRayModifierShader(rayModifier);
    p.camera.SetRenderDimensions(static_cast<unsigned>(options.width), static_cast<unsigned>(options.height));
    p.cameraInstance.SetCamera(&p.camera);
    p.cameraInstance.SetCameraToWorldMatrix(p.cameraToWorld);

    // The render session.
    if (!p.render.OpenRenderSession(options.width, options.height, Render::IView::kRenderStyle_MultiPass,
                                    Render::IView::kAFStyle_None, nullptr)) {
        errors.Add("The render session could not be opened");
        return false;
    }
    // Set as soon as the session is open, so that a failure in the steps below still has Shutdown
    // close it.
    p.sessionOpen = true;
    // The callback is registered last in the chain, so reaching the end means it is in place and
    // watchRegistered can be set.
    if (!p.render.AutoAddFrameBufferAttachments() || !p.render.SetCameraInstance(&p.cameraInstance) ||
        !p.render.SetEnvironment(&p.environment) || !p.render.RegisterNotifyCallback(&p.watch)) {
        errors.Add("The render session could not be set up");
        return false;
    }
    p.watchRegistered = true;
    return true;
}

// Needs the session that Build opens and returns false without it. The list keeps pointers into
// Parts, and Shutdown ends the display modes before the instances go.
bool SdkScene::InitDisplayModes()
{
    Parts& p = *_parts;
    if (!p.sessionOpen)
        return false;
    p.instanceList.instances = {&p.sphere, &p.ground};
    return p.render.InitDisplayModes(&p.instanceList);
}

// Returns once the frame has been asked for, without waiting for it; onPass is then called for
// each finished pass until Wait drops it. Without an open session nothing is changed and the
// result is false.
bool SdkScene::Start(int fractionalPasses, int passes, const std::function<void(const PassRecord&)>& onPass)
{
    Parts& p = *_parts;
    if (!p.sessionOpen)
        return false;
    {
        // Handler and mark are set together before RenderFrame, so a frame begun by that call
        // counts as later than the mark.
        std::lock_guard<std::mutex> guard(p.watch.lock);
        p.watch.onPass = onPass;
        p.frameMark = p.watch.begun;
    }
    // The controller takes its frames' first pass from the count only when the switch changes, so
    // the switch goes the other way and back after the count: a frame without fractional passes
    // after one with them starts at pass 0.
    p.render.SetMaxNumFractionalPasses(fractionalPasses);
    // With 3 fractional passes the switch goes off and then on; with 0 it goes on and then off.
    // Either way the second call is a change, whatever the state was before.
    p.render.SetAdaptiveDegradationOn(fractionalPasses <= 0);
    p.render.SetAdaptiveDegradationOn(fractionalPasses > 0);
    p.render.SetMaxNumPasses(passes);
    return p.render.RenderFrame(false);
}

bool SdkScene::Wait(int timeoutSeconds)
{
    Parts& p = *_parts;
    std::unique_lock<std::mutex> guard(p.watch.lock);
    // The condition is tested before sleeping and after each wake-up, so a frame that ended before
    // this call is not missed and a stray wake-up does not count. False means the time ran out;
    // the renderer is not stopped then.
    const bool ended = p.watch.changed.wait_for(guard, std::chrono::seconds(timeoutSeconds),
                                                [&] { return p.watch.lastEndedBegun > p.frameMark; });
    // Dropped after a timeout as well, because the handler may refer to things that belong to the
    // caller. The mutex is held again at this point.
    p.watch.onPass = nullptr;
    return ended;
}

bool SdkScene::Render(int fractionalPasses, int passes, const std::function<void(const PassRecord&)>& onPass,
                      int timeoutSeconds)
{
    // If Start fails, Wait is skipped, so the call does not sit out the timeout for a frame that
    // was never asked for.
    return Start(fractionalPasses, passes, onPass) && Wait(timeoutSeconds);
}

// Fills rgba with four floats per pixel. On failure rgba keeps its old contents, since it is
// resized only after the pixels have been read.
bool SdkScene::ReadPicture(std::vector<float>& rgba) const
{
    Render::IFrameBuffer* frameBuffer = _parts->render.GetFrameBuffer();
    if (!frameBuffer)
        return false;
    // The size comes from the options that Build opened the session with. Both factors are widened
    // before the product, so it is not computed in int.
    const size_t count = static_cast<size_t>(_options.width) * static_cast<size_t>(_options.height);
    std::vector<Color4fSSE> pixels(count);
    if (!frameBuffer->ReadPixels("o_color", pixels.data(), nullptr))
        return false;
    rgba.resize(count * 4);
    for (size_t i = 0; i < count; ++i) {
        const Color4fSSE& c = pixels[i];
        // Alpha holds the weight gathered by a pixel, and dividing by it gives the mean: (2, 1, 4,
        // 4) becomes (0.5, 0.25, 1, 1). A pixel with no weight comes out as four zeros instead of
        // a division by zero.
        const float scale = c.a > 0.0f ? 1.0f / c.a : 0.0f;
        rgba[i * 4 + 0] = c.r * scale;
        rgba[i * 4 + 1] = c.g * scale;
        rgba[i * 4 + 2] = c.b * scale;
        rgba[i * 4 + 3] = c.a > 0.0f ? 1.0f : 0.0f;
    }
    return true;
}

// Finds the picture position of a world point in pixels, with rows counted from the top. It relies
// on the camera matrix and field of view from Build. A point beside the picture still gives true,
// with a column or row out of range.
bool SdkScene::Project(const Vector3f& world, float& column, float& row) const
{
    const Matrix34f& m = _parts->cameraToWorld;
    // Relative to the eye, the dot products with the matrix rows give the camera coordinates; back
    // is negated so that z grows in front of the camera.
    const Vector3f d(world.x - m.m[3][0], world.y - m.m[3][1], world.z - m.m[3][2]);
    const float x = d.DotProd(Vector3f(m.m[0][0], m.m[0][1], m.m[0][2]));
    const float y = d.DotProd(Vector3f(m.m[1][0], m.m[1][1], m.m[1][2]));
    const float z = -d.DotProd(Vector3f(m.m[2][0], m.m[2][1], m.m[2][2]));
    // A point level with the eye or behind it has no image, and the division below needs z above
    // zero; column and row stay unset.
    if (z <= 0.0f)
        return false;
    // The field of view spans the wider side.
    const float half = std::tan(_parts->fieldOfView * 0.5f);
    // At 800 by 600 both axes scale by 800. A point with x / (z * half) = 0.5 lands in column 400
    // + 200 = 600, and the top edge is reached at y / (z * half) = 0.75, since 300 - 300 = 0.
    const float wide = static_cast<float>(std::max(_options.width, _options.height));
    column = 0.5f * static_cast<float>(_options.width) + x / (z * half) * 0.5f * wide;
    row = 0.5f * static_cast<float>(_options.height) - y / (z * half) * 0.5f * wide;
    return true;
}

// Reads the position row of the camera matrix, which Build fills from options.eye.
Vector3f SdkScene::GetEyePosition() const
{
    const Matrix34f& m = _parts->cameraToWorld;
    return Vector3f(m.m[3][0], m.m[3][1], m.m[3][2]);
}

// Also takes down a scene whose Build stopped half way, guided by the session flags and null
// checks. It ends the scene's use: the material library is made together with Parts and not again
// by Build.
void SdkScene::Shutdown()
{
    if (!_parts)
        return;
    Parts& p = *_parts;
    if (p.sessionOpen) {
        // Rendering stops before anything it uses is taken away, and the callback is removed while
        // the session is still open.
        p.render.StopRenderer();
        // The display modes give the instances their own materials back while both still exist.
        p.render.ShutdownDisplayModes();
        if (p.watchRegistered)
            p.render.UnRegisterNotifyCallback(&p.watch);
        p.render.CloseRenderSession();
        p.sessionOpen = false;
        p.watchRegistered = false;
    }
    // Everything that holds shaders or primitives goes before the manager that owns them.
    p.sphere.Shutdown();
    p.ground.Shutdown();
    p.sphereMesh.Shutdown();
    p.groundMesh.Shutdown();
    p.sphereMaterial.Shutdown();
    p.groundMaterial.Shutdown();
    p.environment.Shutdown();
    p.shadowTarget.Shutdown();
    p.cameraInstance.Shutdown();
    p.camera.Shutdown();
    p.materials.reset();
    // The integrators go back to the manager that lent them, so this has to come before the render
    // manager shuts down. The list is then cleared, so none is released twice.
    if (Render::MgrIntegrators* integrators = p.render.GetMgrIntegrators())
        for (Render::IIntegratorInstance* instance : p.integrators)
            integrators->ReleaseIntegrator(instance);
    p.integrators.clear();
    if (p.sky) {
        p.sky->DeleteThis();
        p.sky = nullptr;
    }
    p.render.Shutdown();
}

}
