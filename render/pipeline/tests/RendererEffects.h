/*
 * Shader requests go straight to another effect manager, while the renderer's effect is a mock
 * held by this object. When the renderer sets a root shader on the mock, the pointer is kept in
 * root, so a test can run that shader itself.
 */
#pragma once

#include "effects/shaders/tests/StubMgrEffects.h"
#include "entities/tests/FakeMaterial.h"

#include <gmock/gmock.h>

#include <string>

namespace Corvane::Render::Testing {

// Shaders and prototypes from the real manager; renderer effects are mocks.
class RendererEffects : public Effects::Testing::StubMgrEffects
{
public:
    // The manager is borrowed: it must outlive this object.
    explicit RendererEffects(Effects::IMgrEffects* real) : _real(real)
    {
        ON_CALL(effect, SetRoot(::testing::_)).WillByDefault([this](Effects::IShader* root) {
            this->root = root;
            return true;
        });
        ON_CALL(effect, AddListenerDelete(::testing::_)).WillByDefault(::testing::Return(true));
        // The address of the mock serves as a non-null reference, not as an object to call
        // through.
        ON_CALL(effect, CreateReference(::testing::_)).WillByDefault(::testing::Return(reinterpret_cast<Effects::IReferenceEffect*>(&effect)));
    }
    Effects::IShader* CreateShader(const std::string& name, Result* result) override
    {
        return _real->CreateShader(name, result);
    }
    Effects::IShader* CreateShader(const std::string& name) override { return _real->CreateShader(name); }
    void DestroyShader(Effects::IShader* shader) override { _real->DestroyShader(shader); }
    Effects::IPrototypeShader* GetPrototypeShader(const std::string& name, Result* result) override
    {
        return _real->GetPrototypeShader(name, result);
    }
    Effects::IEffect* CreateEffectRenderer() override { return makeEffect ? &effect : nullptr; }
    // Nothing is deleted, because the effect is a member; a matching pointer adds 1, a foreign one
    // 0.
    void DestroyEffectRenderer(Effects::IEffect* e) override { destroyed += e == &effect; }

    ::testing::NiceMock<Entities::Testing::MockEffect> effect;
    Effects::IShader* root = nullptr;
    bool makeEffect = true;
    int destroyed = 0;

private:
    Effects::IMgrEffects* _real;
};

}
