#pragma once

#include "material/IMaterialBinding.h"
#include "server/engine/world/IHLWorldParts.h"

#include <string>

class MgrCorvane;

namespace Corvane::Image {
class IMgrTextures;
}

// One host material: a colour, a texture or a colourised texture, answering the material
// library's questions for the template "General/Textured (New)". Texture files arrive through
// the server's texture folder and are consumed: deleted once the texture manager has read them.
class HLMaterialInstance : public Corvane::Material::IMaterialBinding, public IHLMaterialInstance
{
public:
    // The textures default to the process's texture manager.
    explicit HLMaterialInstance(MgrCorvane* runtime, Corvane::Image::IMgrTextures* textures = nullptr);
    ~HLMaterialInstance() override;
    HLMaterialInstance(const HLMaterialInstance&) = delete;
    HLMaterialInstance& operator=(const HLMaterialInstance&) = delete;

    ValueType GetValueType(const std::string&) override { return kValueType_None; }
    bool GetValue(const std::string& name, Corvane::IBKTexImage2D*& out) override;
    bool GetValue(const std::string& name, Corvane::Vector3f& out) override;
    bool GetValue(const std::string& name, std::string& out) override
    {
        return IMaterialBinding::GetValue(name, out);
    }
    bool GetValue(const std::string& name, float& out) override;

    // kind: 0 colour, 1 texture, 2 colourised texture.
    bool SetValues(int id, const std::string& name, int kind, const HLColor4& colour, const std::string& texturePath,
                   float scaleU, float scaleV) override;
    bool SetTint(const HLColor4& secondColour, bool colourise) override;
    void ReleaseTexture() override { ReleaseHeldTexture(); }
    void SetLayerColour(const HLColor4& colour, int on);
    std::string GetTemplateName() const override { return "General/Textured (New)"; }
    bool HasTransparency() const;

    Corvane::IBKTexImage2D* GetTexture() const { return _texture; }
    const HLColor4& GetTint() const { return _tint; }

private:
    void ReleaseHeldTexture();
    void Acquire(const std::string& path);

    MgrCorvane* _runtime;
    Corvane::Image::IMgrTextures* _textures;
    int _materialId = -1;
    std::string _name;
    int _kind = 0;
    HLColor4 _colour{};
    std::string _texturePath;
    float _scaleU = 0.0f;
    float _scaleV = 0.0f;
    Corvane::IBKTexImage2D* _texture = nullptr;
    float _diffuseBlend = 0.0f;
    HLColor4 _tint{};
    int _colourise = 0;
    HLColor4 _layerColour{};
    int _layerColourOn = 0;
};

// The front and back instances of a partition joined into one binding, with the instance's shadow
// switches; the library asks it once per side.
class HLDoubleSidedMaterialBinding : public Corvane::Material::IMaterialBinding
{
public:
    HLDoubleSidedMaterialBinding(HLMaterialInstance* front, HLMaterialInstance* back, bool castShadows,
                                 bool receiveShadows)
        : _front(front), _back(back), _castShadows(castShadows), _receiveShadows(receiveShadows)
    {
    }

    ValueType GetValueType(const std::string&) override { return kValueType_None; }
    bool GetValue(const std::string& name, Corvane::IBKTexImage2D*& out) override;
    bool GetValue(const std::string& name, Corvane::Vector3f& out) override;
    bool GetValue(const std::string&, std::string&) override { return false; }
    bool GetValue(const std::string& name, float& out) override;
    bool GetCoord(const std::string& name, std::string& out) override;

private:
    HLMaterialInstance* Side() const { return GetSide() == kSide_Back ? _back : _front; }

    HLMaterialInstance* _front;
    HLMaterialInstance* _back;
    bool _castShadows;
    bool _receiveShadows;
};
