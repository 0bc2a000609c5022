#pragma once

// The SDK's sample scene: a sphere on a ground plane under the physical sun and sky, seen through a
// perspective camera, shaded with two colours of the material library's textured material and
// rendered progressively by the render manager's session. Everything is reached through the SDK's
// own services (render manager, effects manager, entities, material library, integrators).

#include "core/Color.h"
#include "core/Result.h"
#include "core/Vector.h"
#include "render/pipeline/IRendererControl.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Corvane {
class IMgrConsole;
namespace Render {
class MgrRender;
}
}

namespace Corvane::Demo {

struct SdkSceneOptions
{
    int width = 320;
    int height = 240;
    // Triangles of the sphere, about: it is tessellated to reach at least this many.
    int sphereTriangles = 2000;
    // The sun's height above the horizon and its compass angle, in degrees.
    float sunElevation = 40.0f;
    float sunAzimuth = 35.0f;
    // Where the camera stands; it looks at a point just below the sphere's centre.
    Vector3f eye = Vector3f(0.6f, -6.0f, 2.4f);
    // The diffuse colours of the sphere and the ground, linear.
    Vector3f sphereColour = Vector3f(0.75f, 0.22f, 0.12f);
    Vector3f groundColour = Vector3f(0.6f, 0.6f, 0.55f);
    // The runtime's rendering threads; 0: one per hardware thread.
    int threads = 0;
    // Triangles the sphere's mesh carries besides the sphere, taken as they are (a host's stray
    // geometry, its values whatever they are), facing +z.
    std::vector<std::array<Vector3f, 3>> strayTriangles;
};

// The world-space layout the tests measure against.
struct SdkSceneLayout
{
    static constexpr float kSphereRadius = 1.0f;
    static constexpr float kGroundHalfSize = 2000.0f;
    // The point the camera looks at, and its field of view across the picture's wider side.
    static constexpr float kTargetHeight = 0.8f;
    static constexpr float kFieldOfViewDegrees = 50.0f;
};

// A mesh of the scene as it is built: one partition of triangles, counter-clockwise seen from
// outside, with texture coordinates (u, v, 1) as channel 0.
struct SdkSceneMesh
{
    std::vector<Vector3f> positions;
    std::vector<Vector3f> normals;
    std::vector<Vector3f> coords;
    std::vector<std::array<int, 3>> faces;
};

// The sphere (on the ground, at the origin) and the ground plane of the scene these options make.
SdkSceneMesh SdkSceneSphere(const SdkSceneOptions& options);
SdkSceneMesh SdkSceneGround();
// The direction towards the sun of these options.
Vector3f SdkSceneSunDirection(const SdkSceneOptions& options);

// One finished pass as the render thread reports it.
struct PassRecord
{
    int pass = 0;
    double renderMs = 0.0;
    double totalMs = 0.0;
};

// Folders the SDK looks in: the binary resources (the sample table, the material library; asset
// type 3) and the effect libraries below them (type 1).
void RegisterResourceFolders(const std::string& resourcesFolder);

// The folder of resources next to the running program's folder (<exe>/../resources/).
std::string DefaultResourcesFolder();

class SdkScene
{
public:
    SdkScene();
    ~SdkScene();
    SdkScene(const SdkScene&) = delete;
    SdkScene& operator=(const SdkScene&) = delete;

    // Starts the render manager, loads the effect libraries and the material library from the
    // registered folders and builds the scene and the render session. False with the reasons in
    // errors.
    bool Build(IMgrConsole* console, const std::string& resourcesFolder, const SdkSceneOptions& options,
               Result& errors);

    // Creates the render manager's display modes over the sphere and the ground; mode 0 (each
    // instance its own material) until one is chosen.
    bool InitDisplayModes();

    // Renders one frame progressively: fractional passes first, then `passes` full passes; each
    // finished pass goes to onPass from the render thread. Waits for the frame to end (at most
    // timeoutSeconds); false when it did not.
    bool Render(int fractionalPasses, int passes, const std::function<void(const PassRecord&)>& onPass,
                int timeoutSeconds = 600);
    // The two halves of Render: Start returns once the render thread has the frame; Wait waits
    // for its end.
    bool Start(int fractionalPasses, int passes, const std::function<void(const PassRecord&)>& onPass);
    bool Wait(int timeoutSeconds);

    // The picture as it stands: width x height RGBA, linear, normalised by the coverage.
    bool ReadPicture(std::vector<float>& rgba) const;

    Render::MgrRender* GetMgrRender() const;
    int GetWidth() const { return _options.width; }
    int GetHeight() const { return _options.height; }
    int GetTriangleCount() const { return _triangles; }

    // Where a world point lands on the picture (pixel column and row, row 0 at the top); false
    // behind the camera.
    bool Project(const Vector3f& world, float& column, float& row) const;
    // The camera's position.
    Vector3f GetEyePosition() const;
    // The direction towards the sun.
    Vector3f GetSunDirection() const { return _sunDirection; }

    void Shutdown();

private:
    struct Parts;
    std::unique_ptr<Parts> _parts;
    SdkSceneOptions _options;
    Vector3f _sunDirection;
    int _triangles = 0;
};

}
