#include "server/engine/host/HLMaterialInstance.h"

#include "beamkit_wrapper/IBKTexImage2D.h"
#include "core/IMgrConsole.h"
#include "server/engine/MgrCorvane.h"
#include "server/shared/TextureFolder.h"
#include "textures/IMgrTextures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <unistd.h>

namespace {

// How many material instances name each texture path. A file that could not be read is deleted only
// when the last of them lets go: the host sends a material again by the same path (a resync after
// the reset parked the old instance, an update that replaces it), and the new instance, still
// unable to read it or waiting to read it again, must find the file there when the old one ends.
std::mutex gNamedLock;
std::map<std::string, int> gNamed;

void NamePath(const std::string& path)
{
    std::lock_guard<std::mutex> hold(gNamedLock);
    ++gNamed[path];
}

// True when no other instance names the path any more.
bool UnnamePath(const std::string& path)
{
    std::lock_guard<std::mutex> hold(gNamedLock);
    const auto found = gNamed.find(path);
    if (found == gNamed.end())
        return true;
    if (--found->second > 0)
        return false;
    gNamed.erase(found);
    return true;
}

// Hue (sextants, 0 to 6), lightness and saturation of a gamma-encoded colour.
struct HSL
{
    float h = 0.0f, l = 0.0f, s = 0.0f;
};

HSL ToHSL(const HLColor4& linear)
{
    const float r = std::pow(linear[0], 0.45454544f);
    const float g = std::pow(linear[1], 0.45454544f);
    const float b = std::pow(linear[2], 0.45454544f);
    const float max = std::max({r, g, b});
    const float min = std::min({r, g, b});
    HSL out;
    out.l = (max + min) / 2.0f;
    if (out.l == 0.0f || max == min)
        return out;
    const float delta = max - min;
    out.s = out.l <= 0.5f ? delta / (max + min) : delta / (2.0f - max - min);
    if (out.s == 0.0f)
        return {0.0f, out.l, 0.0f};
    if (r == max)
        out.h = (g - b) / delta;
    else if (g == max)
        out.h = 2.0f + (b - r) / delta;
    else
        out.h = 4.0f + (r - g) / delta;
    if (out.h < 0.0f)
        out.h += 6.0f;
    return out;
}

}

HLMaterialInstance::HLMaterialInstance(MgrCorvane* runtime, Corvane::Image::IMgrTextures* textures)
    : _runtime(runtime), _textures(textures ? textures : Corvane::Image::GetMgrTextures())
{
}

HLMaterialInstance::~HLMaterialInstance()
{
    ReleaseHeldTexture();
}

void HLMaterialInstance::ReleaseHeldTexture()
{
    if (!_texturePath.empty() && _texture && _textures)
        _textures->ReleaseTexture(_texturePath, 0, 0, 1, 1);
    // A file that could not be read stays while a material holds its path, so that the material
    // sent again can read it once more. Once the last material lets go of the path nothing will
    // read it: it goes, as a read one went, or every unreadable texture the host hands over stays
    // in the folder for good. Only a file the parser's rule finds in the folder is touched.
    const bool last = !_texturePath.empty() && UnnamePath(_texturePath);
    if (last && !_texture && TextureFolder::IsResolved(TextureFolder::DefaultPath(), _texturePath))
        ::unlink(_texturePath.c_str());
    _texturePath.clear();
    _diffuseBlend = 0.0f;
    _texture = nullptr;
}

void HLMaterialInstance::Acquire(const std::string& path)
{
    _texture = nullptr;
    Corvane::IMgrConsole* console = _runtime ? _runtime->GetMgrConsole() : nullptr;
    // Only files the host put into the server's texture folder are read, and so consumed: the path
    // must be the one the scene message's parser resolved there, checked by the parser's own rule.
    // A spent texture's path names what the texture manager may still hold for another material.
    const std::string folder = TextureFolder::DefaultPath();
    if (!TextureFolder::IsResolved(folder, path) && !TextureFolder::IsSpent(folder, path)) {
        if (console)
            console->Warning("Texture '%s' is not in the server's texture folder: not read\n", path.c_str());
        else
            std::printf("Texture '%s' is not in the server's texture folder: not read\n", path.c_str());
        return;
    }
    _texture = _textures ? _textures->AcquireTexture(path, 0, 0, 1, 1) : nullptr;
    // The manager holds the pixels now; the host's copy is spent. A failed read leaves it.
    if (_texture)
        ::unlink(path.c_str());
}

bool HLMaterialInstance::SetValues(int id, const std::string& name, int kind, const HLColor4& colour,
                                   const std::string& texturePath, float scaleU, float scaleV)
{
    _materialId = id;
    _name = name;
    _kind = kind;
    _colour = colour;
    _scaleU = scaleU;
    _scaleV = scaleV;
    if (kind != 1 && kind != 2) {
        ReleaseHeldTexture();
        return true;
    }
    if (texturePath != _texturePath) {
        ReleaseHeldTexture();
        if (!texturePath.empty()) {
            Acquire(texturePath);
            _texturePath = texturePath;
            NamePath(_texturePath);
            _diffuseBlend = _texture ? 1.0f : 0.0f;
        }
    } else if (!texturePath.empty()) {
        if (_texture && _textures && !_textures->CheckTexture(_texture)) {
            _textures->ReleaseTexture(_texturePath, 0, 0, 1, 1);
            Acquire(texturePath);
        } else if (!_texture) {
            Acquire(texturePath);
        }
        _diffuseBlend = _texture ? 1.0f : 0.0f;
    }
    // A read stopped as the server shuts down has its one Warning from the texture manager: the
    // material then adds no line, least of all an Error.
    if (!_texture && !texturePath.empty() && !(_textures && _textures->AreReadsStopped())) {
        Corvane::IMgrConsole* console = _runtime ? _runtime->GetMgrConsole() : nullptr;
        if (console)
            console->Error("Failed to acquire texture for Material ID %d\n", id);
        else
            std::printf("Failed to acquire texture for Material ID %d\n", id);
    }
    return true;
}

bool HLMaterialInstance::SetTint(const HLColor4& secondColour, bool colourise)
{
    const HSL own = ToHSL(_colour);
    const HSL other = ToHSL(secondColour);
    _tint = {std::fmod(own.h - other.h + 6.0f, 6.0f), own.l - other.l, own.s - other.s, _colour[3] - secondColour[3]};
    _colourise = colourise ? 1 : 0;
    return true;
}

void HLMaterialInstance::SetLayerColour(const HLColor4& colour, int on)
{
    _layerColour = colour;
    _layerColourOn = on;
}

bool HLMaterialInstance::HasTransparency() const
{
    if (_colour[3] < 1.0f)
        return true;
    if (!_texture)
        return false;
    const int format = _texture->GetTextureFormat();
    return format == Corvane::IBKTexImage::kTF_RGBA8 || format == Corvane::IBKTexImage::kTF_RGBA32F;
}

bool HLMaterialInstance::GetValue(const std::string& name, Corvane::IBKTexImage2D*& out)
{
    if (name != "SURFACE_TEXTURE_DIFFUSE")
        return false;
    out = _texture;
    return true;
}

bool HLMaterialInstance::GetValue(const std::string& name, Corvane::Vector3f& out)
{
    const HLColor4* colour = nullptr;
    if (name == "SURFACE_DIFFUSE_COLOR")
        colour = &_colour;
    else if (name == "SURFACE_TEXTURE_TINT")
        colour = &_tint;
    else if (name == "SURFACE_LAYER_COLOR")
        colour = &_layerColour;
    else
        return false;
    out = Corvane::Vector3f((*colour)[0], (*colour)[1], (*colour)[2]);
    return true;
}

bool HLMaterialInstance::GetValue(const std::string& name, float& out)
{
    if (name == "SURFACE_DIFFUSE_BLEND_AMOUNT")
        out = _diffuseBlend;
    else if (name == "SURFACE_TRANSPARENT")
        out = _colour[3] < 1.0f ? 1.0f : 0.0f;
    else if (name == "TEXTURE_U_SCALE")
        out = _scaleU == 0.0f ? 1.0f : 1.0f / _scaleU;
    else if (name == "TEXTURE_V_SCALE")
        out = _scaleV == 0.0f ? 1.0f : 1.0f / _scaleV;
    else if (name == "SURFACE_TRANSPARENCY")
        out = _colour[3];
    else if (name == "SURFACE_TEXTURE_COLORIZE")
        out = static_cast<float>(_colourise);
    else if (name == "SURFACE_TEXTURE_TINT_ENABLE" || name == "SURFACE_USE_BUMP" ||
             name == "SURFACE_TEXTURE_SPECULAR_ENABLE" || name == "SURFACE_SPECULAR_COLOR_2_BLEND")
        out = 0.0f;
    else if (name == "SURFACE_LAYER_COLOR_ON")
        out = static_cast<float>(_layerColourOn);
    else
        return false;
    return true;
}

bool HLDoubleSidedMaterialBinding::GetValue(const std::string& name, Corvane::IBKTexImage2D*& out)
{
    HLMaterialInstance* side = Side();
    return side && side->GetValue(name, out);
}

bool HLDoubleSidedMaterialBinding::GetValue(const std::string& name, Corvane::Vector3f& out)
{
    HLMaterialInstance* side = Side();
    return side && side->GetValue(name, out);
}

bool HLDoubleSidedMaterialBinding::GetValue(const std::string& name, float& out)
{
    HLMaterialInstance* side = Side();
    if (!side)
        return false;
    if (name == "SURFACE_CAST_SHADOWS")
        out = _castShadows ? 1.0f : 0.0f;
    else if (name == "SURFACE_RECEIVE_SHADOWS")
        out = _receiveShadows ? 1.0f : 0.0f;
    else
        return side->GetValue(name, out);
    return true;
}

bool HLDoubleSidedMaterialBinding::GetCoord(const std::string& name, std::string& out)
{
    const bool back = GetSide() == kSide_Back;
    if (name == "SURFACE_COORD")
        out = back ? "BackUVQ" : "FrontUVQ";
    else if (name == "SURFACE_TANGENT")
        out = back ? "BackUVQTangent" : "FrontUVQTangent";
    else if (name == "SURFACE_BITANGENT")
        out = back ? "BackUVQBiTangent" : "FrontUVQBiTangent";
    else
        return false;
    return true;
}
