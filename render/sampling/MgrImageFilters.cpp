#include "render/sampling/MgrImageFilters.h"

#include "render/sampling/ImageFilters.h"

namespace Corvane::Render {

IMgrImageFilters* GetMgrImageFilters()
{
    static MgrImageFilters registry;
    return &registry;
}

namespace {

template <class T>
uint64_t RegisterImageFilter()
{
    return GetMgrImageFilters()->Register(T::GetStaticName(), []() -> IImageFilter* { return new T(); });
}

// In one source so that they register in this order when the library loads.
[[gnu::used]] const uint64_t registeredGaussian = RegisterImageFilter<ImageFilterGaussian>();
[[gnu::used]] const uint64_t registeredLanczos = RegisterImageFilter<ImageFilterLanczos>();
[[gnu::used]] const uint64_t registeredMitNet = RegisterImageFilter<ImageFilterMitNet>();

}

}
