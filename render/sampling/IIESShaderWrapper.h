#pragma once

namespace Corvane::Effects {
class IMgrEffects;
class IMgrLightShaders;
class IShader;
}

namespace Corvane::Render {

class IAssetDataIES;

// Hands a photometric profile to the goniophotometric emission shader of the effect library: the
// vertical angles, horizontal angles and intensity table go up as three one-channel float
// textures, with the two counts, the photometric type and the horizontal symmetry beside them.
//
// Two forms. Without a light shader manager the wrapper makes the plain emission class, whose
// texture inputs take the textures themselves. With one it makes the light-array class through
// that manager; its texture inputs are texture-lookup shaders, each reading one texture through
// a shared coordinate shader.
class IIESShaderWrapper
{
public:
    // Shuts down first. A null light shader manager chooses the plain form; false (with the
    // reasons on the console and nothing kept) when a shader is missing or cannot be connected.
    virtual bool Init(Effects::IMgrEffects* effects, Effects::IMgrLightShaders* lightShaders) = 0;
    // Uploads the profile and enables the emission; null uploads 1 by 1 zero textures and
    // disables it. False before Init or when the upload or a parameter fails; a failed update
    // keeps no textures.
    virtual bool Update(IAssetDataIES* data) = 0;
    // Gives every shader back to the manager that made it and destroys the textures.
    virtual void Shutdown() = 0;
    virtual void DeleteThis() = 0;
    // The emission shader that a light connects; null before Init.
    virtual Effects::IShader* GetShader() = 0;

protected:
    virtual ~IIESShaderWrapper() = default;
};

}
