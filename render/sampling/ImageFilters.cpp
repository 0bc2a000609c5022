/*
 * Evaluates three radially symmetric pixel filter kernels whose settings live in parameter blocks.
 * Each constructor adds its parameters to a fresh block and then registers a listener; a change in
 * the block runs _ReadParameters, which refreshes the plain fields that EvalKernel works from.
 * Copying sets the values in the target's own block and so takes the same path.
 */
#include "render/sampling/ImageFilters.h"

#include "render/pipeline/ParamBlock.h"
#include "render/sampling/SamplingConstants.h"

#include <cmath>
#include <string>

namespace Corvane::Render {

namespace {

constexpr float PiSquared = 9.869605f;

// Copies every value of one block into a block with the same parameters.
class ValueCopier
{
public:
    explicit ValueCopier(ParamBlock* target) : _target(target) {}

    bool Visit(const std::string& name, IParamBase* param)
    {
        // The type name decides the cast, so it must match the real IParam type; a name other than
        // float, int or bool is read as a string.
        const std::string type = param->GetTypeName();
        if (type == "float") {
            _target->SetValue<float>(name, static_cast<IParam<float>*>(param)->GetValue());
        } else if (type == "int") {
            _target->SetValue<int>(name, static_cast<IParam<int>*>(param)->GetValue());
        } else if (type == "bool") {
            _target->SetValue<bool>(name, static_cast<IParam<bool>*>(param)->GetValue());
        } else {
            _target->SetValue<std::string>(name, static_cast<IParam<std::string>*>(param)->GetValue());
        }
        return true;
    }

private:
    ParamBlock* _target;
};

void CopyValues(const ParamBlock* from, ParamBlock* to)
{
    if (from == nullptr || to == nullptr || from == to) {
        return;
    }
    ValueCopier copier(to);
    from->VisitParams(ParamVisitDelegate(&copier, &ValueCopier::Visit));
}

}

ImageFilterBase::ImageFilterBase() : _block(ParamBlock::CreateParamBlock()) {}

// Takes no values from the source: a shared block would be deleted by both destructors. The
// subclass copies the values afterwards, by assignment.
ImageFilterBase::ImageFilterBase(const ImageFilterBase&) : ImageFilterBase() {}

ImageFilterBase& ImageFilterBase::operator=(const ImageFilterBase& other)
{
    // The values travel, the block stays: our listener then reads them into the fields.
    CopyValues(other._block, _block);
    return *this;
}

ImageFilterBase::~ImageFilterBase()
{
    if (_block != nullptr) {
        _block->DeleteThis();
    }
}

void ImageFilterBase::_Listen()
{
    if (_block != nullptr) {
        _block->AddListenerChangeValue(ParamChangeDelegate(this, &ImageFilterBase::_OnChange));
    }
}

bool ImageFilterBase::_OnChange(IParamBase*)
{
    _ReadParameters();
    return true;
}

// ---- Gaussian ----

ImageFilterGaussian::ImageFilterGaussian()
{
    if (_block != nullptr) {
        _block->AddParam<float>("radius", 1.0f, 8.0f, 2.0f);
    }
    // Called from this body and not from the base constructor, where _ReadParameters is still pure
    // virtual.
    _Listen();
}

// The default constructor first makes a block with its parameter and listener; the assignment then
// runs the base operator, which sets the block's values, before it copies the field.
ImageFilterGaussian::ImageFilterGaussian(const ImageFilterGaussian& other) : ImageFilterGaussian()
{
    *this = other;
}

void ImageFilterGaussian::_ReadParameters() { _radius = _block->GetValue<float>("radius"); }

float ImageFilterGaussian::EvalKernel(float x, float y)
{
    const float r2 = x * x + y * y;
    // The centre is settled before the radius test, so a zero radius never leads to 0 / 0.
    if (r2 == 0.0f) {
        return 1.0f;
    }
    if (!(r2 < _radius * _radius)) {
        return 0.0f;
    }
    // With radius 2 and r = 1 this is 2^(-8 / 4) = 0.25; just inside the edge it is still about
    // 2^-8.
    return std::exp2(-8.0f * r2 / (_radius * _radius));
}

// ---- Lanczos ----

ImageFilterLanczos::ImageFilterLanczos()
{
    if (_block != nullptr) {
        _block->AddParam<int>("mode", 0, 2, 0);
    }
    _Listen();
}

ImageFilterLanczos::ImageFilterLanczos(const ImageFilterLanczos& other) : ImageFilterLanczos()
{
    *this = other;
}

void ImageFilterLanczos::_ReadParameters() { _mode = _block->GetValue<int>("mode"); }

float ImageFilterLanczos::GetRadius() { return _mode == 0 ? 2.0f : 3.0f; }

float ImageFilterLanczos::EvalKernel(float x, float y)
{
    const float a = GetRadius();
    const float r = std::sqrt(x * x + y * y);
    // The formula below would be 0 / 0 here; its limit is 1.
    if (r == 0.0f) {
        return 1.0f;
    }
    if (!(r < a)) {
        return 0.0f;
    }
    // Negative in the outer lobe: a = 2 and r = 1.5 give 2 * -1 * 0.707 / (9.87 * 2.25), about
    // -0.064.
    return a * std::sin(Pi * r) * std::sin(Pi * r / a) / (PiSquared * r * r);
}

// ---- Mitchell-Netravali ----

ImageFilterMitNet::ImageFilterMitNet()
{
    if (_block != nullptr) {
        _block->AddParam<float>("blur", 0.0f, 1.0f, 1.0f / 3.0f);
        _block->AddParam<float>("ringing", 0.0f, 1.0f, 1.0f / 3.0f);
    }
    _Listen();
}

ImageFilterMitNet::ImageFilterMitNet(const ImageFilterMitNet& other) : ImageFilterMitNet()
{
    *this = other;
}

void ImageFilterMitNet::_ReadParameters()
{
    _B = _block->GetValue<float>("blur");
    _C = _block->GetValue<float>("ringing");
}

float ImageFilterMitNet::EvalKernel(float x, float y)
{
    const float r = std::sqrt(x * x + y * y);
    if (!(r < 2.0f)) {
        return 0.0f;
    }
    const float B = _B;
    const float C = _C;
    const float r2 = r * r;
    const float r3 = r2 * r;
    if (r < 1.0f) {
        // With B = C = 1/3 the centre gives 8/9, this piece and the next meet at 1/18 for r = 1,
        // and the next reaches 0 at r = 2. Changing the coefficients of one piece alone would
        // break the join.
        return ((12.0f - 9.0f * B - 6.0f * C) * r3 + (-18.0f + 12.0f * B + 6.0f * C) * r2 + (6.0f - 2.0f * B)) / 6.0f;
    }
    return ((-B - 6.0f * C) * r3 + (6.0f * B + 30.0f * C) * r2 + (-12.0f * B - 48.0f * C) * r + (8.0f * B + 24.0f * C)) / 6.0f;
}

}
