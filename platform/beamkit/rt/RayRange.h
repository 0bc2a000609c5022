#pragma once

// What rays the tracer takes. Embree asserts that every ray it traces, and every ray an instance
// sees through its inverse transform, has origin and direction components below about 1.8e18.
// Rays beyond the scene's ray reach are dropped before tracing (they go on as misses), and the
// scene leaves out instances whose inverse could carry a ray within it past its own bound
// (Scene.h). The reach follows the scene's extent (Scene::RayReach): kMinRayReach for a scene
// within a hundred thousand units of the origin, more for a larger one, so that a model the size
// of a city in millimetres is traced as one in metres is.

#include <limits>

namespace beamkit::rt {

constexpr float kMinRayReach = 1.0e9f;
constexpr float kMaxRayReach = 1.0e15f;

namespace detail {
inline int Mask(bool b) { return b ? 1 : 0; }
template <typename V>
inline V Mask(V lanes) { return lanes; }
}

// Whether the tracer can take a ray: origin and direction components within `reach` (a NaN fails
// every comparison), a finite tmin and a tmax that is a number. F is float for one ray, or a
// vector of floats for several lanes at once (a lane is then nonzero where the ray can be taken),
// so only plain operators are used.
template <typename F>
inline auto WithinTracerRange(F ox, F oy, F oz, F dx, F dy, F dz, F tmin, F tmax, F reach)
{
    const F m = reach;
    const F finite = F{} + std::numeric_limits<float>::max();
    using detail::Mask;
    return Mask(ox <= m) & Mask(ox >= -m) & Mask(oy <= m) & Mask(oy >= -m) & Mask(oz <= m) & Mask(oz >= -m)
           & Mask(dx <= m) & Mask(dx >= -m) & Mask(dy <= m) & Mask(dy >= -m) & Mask(dz <= m) & Mask(dz >= -m)
           & Mask(tmin <= finite) & Mask(tmin >= -finite) & Mask(tmax == tmax);
}

}
