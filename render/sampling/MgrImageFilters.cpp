#include "render/sampling/MgrImageFilters.h"

#include "render/sampling/ImageFilters.h"

namespace Corvane::Render {

uint64_t MgrImageFilters::Register(const std::string& name, ImageFilterFactory factory)
{
    const uint64_t before = _factories.size();
    _factories[name] = factory;
    return before;
}

bool MgrImageFilters::VisitNames(const ImageFilterNameVisitor& visitor)
{
    bool result = true;
    for (auto it = _factories.begin(); result && it != _factories.end(); ++it) {
        result = visitor(it->first);
    }
    return result;
}

IImageFilter* MgrImageFilters::Create(const std::string& name)
{
    auto found = _factories.find(name);
    if (found == _factories.end() || found->second == nullptr) {
        return nullptr;
    }
    return found->second();
}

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
