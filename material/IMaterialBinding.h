#pragma once

#include "core/Vector.h"

#include <string>

namespace Corvane {
class IBKTexImage2D;
}

namespace Corvane::Effects {
class IReferenceEffect;
}

namespace Corvane::Material {

// The per-instance source of a material's bound values, implemented by the library's caller. The
// names asked for are the binding names of the material file; an answer of false leaves the input
// as it is. The side tells which side of a double-sided material is being bound.
class IMaterialBinding
{
public:
    enum Side : int32_t
    {
        kSide_Front = 0,
        kSide_Back = 1,
    };
    enum ValueType : int32_t
    {
        kValueType_None = 0,
        kValueType_Float = 1,
        kValueType_String = 2,
    };

    virtual ~IMaterialBinding() = default;

    virtual ValueType GetValueType(const std::string& /*name*/) { return kValueType_None; }
    virtual bool GetValue(const std::string& /*name*/, IBKTexImage2D*& /*out*/) { return false; }
    virtual bool GetValue(const std::string& /*name*/, Vector3f& /*out*/) { return false; }
    virtual bool GetValue(const std::string& /*name*/, std::string& /*out*/) { return false; }
    virtual bool GetValue(const std::string& /*name*/, float& /*out*/) { return false; }
    // The name of a coordinate channel ("FrontUVQ", "BackUVQ").
    virtual bool GetCoord(const std::string& /*name*/, std::string& /*out*/) { return false; }
    // Where per-primitive values go; null writes into the shaders themselves.
    virtual Effects::IReferenceEffect* GetEffect() const { return nullptr; }

    Side GetSide() const { return _side; }
    void SetSide(Side side) { _side = side; }

protected:
    IMaterialBinding() = default;
    IMaterialBinding(const IMaterialBinding&) = default;
    IMaterialBinding& operator=(const IMaterialBinding&) = default;

private:
    Side _side = kSide_Front;
};

}
