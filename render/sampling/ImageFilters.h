#pragma once

#include "render/sampling/IImageFilter.h"

namespace Corvane::Render {

class IParamBase;

// What the three kernels share: each owns its parameter block and reads the block's values into
// plain fields whenever one changes, so evaluating the kernel takes no lock. A copy gets a block
// of its own holding the same values; two filters never share one.
class ImageFilterBase : public IImageFilter
{
public:
    ~ImageFilterBase() override;
    void DeleteThis() override { delete this; }
    ParamBlock* Parameters() override { return _block; }

protected:
    ImageFilterBase();
    ImageFilterBase(const ImageFilterBase& other);
    ImageFilterBase& operator=(const ImageFilterBase& other);

    // Subclasses add their parameters, then call this to listen and read them once.
    void _Listen();
    virtual void _ReadParameters() = 0;

    ParamBlock* _block;

private:
    bool _OnChange(IParamBase*);
};

// 2^(-8 r^2 / R^2) inside the radius R ("radius", 1 to 8, default 2), cut to 0 at R.
class ImageFilterGaussian : public ImageFilterBase
{
public:
    static std::string GetStaticName() { return "ImageFilterGaussian"; }

    ImageFilterGaussian();
    ImageFilterGaussian(const ImageFilterGaussian& other);
    ImageFilterGaussian& operator=(const ImageFilterGaussian& other) = default;

    float GetRadius() override { return _radius; }
    float EvalKernel(float x, float y) override;
    std::string GetName() override { return GetStaticName(); }
    bool HasNegativeLobes() override { return false; }
    bool HasVariableSize() override { return true; }

protected:
    void _ReadParameters() override;

private:
    float _radius = 2.0f;
};

// sinc(r) sinc(r / a) with a = 2 for "mode" 0 and 3 for modes 1 and 2.
class ImageFilterLanczos : public ImageFilterBase
{
public:
    static std::string GetStaticName() { return "ImageFilterLanczos"; }

    ImageFilterLanczos();
    ImageFilterLanczos(const ImageFilterLanczos& other);
    ImageFilterLanczos& operator=(const ImageFilterLanczos& other) = default;

    float GetRadius() override;
    float EvalKernel(float x, float y) override;
    std::string GetName() override { return GetStaticName(); }
    bool HasNegativeLobes() override { return true; }
    bool HasVariableSize() override { return false; }

protected:
    void _ReadParameters() override;

private:
    int _mode = 0;
};

// The cubic of Mitchell and Netravali with B = "blur" and C = "ringing" (both 1/3 by default),
// radius 2.
class ImageFilterMitNet : public ImageFilterBase
{
public:
    static std::string GetStaticName() { return "ImageFilterMitNet"; }

    ImageFilterMitNet();
    ImageFilterMitNet(const ImageFilterMitNet& other);
    ImageFilterMitNet& operator=(const ImageFilterMitNet& other) = default;

    float GetRadius() override { return 2.0f; }
    float EvalKernel(float x, float y) override;
    std::string GetName() override { return GetStaticName(); }
    bool HasNegativeLobes() override { return true; }
    bool HasVariableSize() override { return false; }

protected:
    void _ReadParameters() override;

private:
    float _B = 0.333333f;
    float _C = 0.333333f;
};

}
