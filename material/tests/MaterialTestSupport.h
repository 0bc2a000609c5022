/*
 * Builds material files in memory, passes them through the writer and the reader, and gives tests
 * a live effects manager to instantiate shaders with. AddNetwork and AddMaterial put a blob into a
 * SingleFile, and NodeBuilder then fills the network's shader tree in place; Bytes and RoundTrip
 * turn the finished file into bytes and back. The builders work by reference on nodes the file
 * owns, so the file must outlive them. EffectsTest brings up context, manager and effect library
 * in that order for each test, and its static helpers read parameter values back from the shaders.
 */
#pragma once

// What the material tests share: an effects manager on a current runtime context with a small
// effect library of surfaces, layers and the two material roots; builders for material library
// files that go through the writer and the reader, as a loaded file would.

#include "beamkit_wrapper/IBeamkitContext.h"
#include "beamkit_wrapper/IMgrBeamkit.h"
#include "core/IMgrConsole.h"
#include "core/Result.h"
#include "effects/parameters/IMember.h"
#include "effects/parameters/IParameter.h"
#include "effects/shaders/IShader.h"
#include "effects/shaders/MgrEffects.h"
#include "entities/tests/FakeMaterial.h"
#include "material/FileNode.h"
#include "material/MaterialFileStream.h"
#include "material/MaterialFileWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Corvane::Material::Testing {

// Paint gathers the parameter shapes in one class: scalars, a vector, an open and a fixed array, a
// sampler, layers with and without a default, and an array of layers. m_afCache and m_fScratch are
// declared without "input", which sets them apart from the parameters a file may fill.
inline const char* kTestLibrary = R"(
interface ILight
{
    vec3 Illuminate(vec3 p);
}

interface ISurface
{
    vec3 Shade(vec3 n);
}

interface ILayer
{
    vec3 Layer(vec3 c);
}

class Lights : ILight
{
    input float m_fLevel = 1.0;

    vec3 Illuminate(vec3 p)
    {
        return vec3(m_fLevel, m_fLevel, m_fLevel);
    }
}

class Tint : ILayer
{
    input vec3 m_vTint = vec3(1.0, 1.0, 1.0);
    input float m_fAmount = 1.0;

    vec3 Layer(vec3 c)
    {
        return c * m_vTint * m_fAmount;
    }
}

class Paint : ISurface
{
    output vec3 o_color;
    input vec3 m_vColor = vec3(1.0, 1.0, 1.0);
    input float m_fGloss = 0.5;
    input int m_iCount = 1;
    input bool m_bMatte = false;
    input float m_afWeights[];
    input float m_afFixed[2];
    input sampler2D m_tTexture;
    input ILayer m_rBase;
    input ILayer m_rDefaulted = Tint();
    input ILayer m_arLayers[];
    input ILight m_rLightManager;
    coord vec2 m_vUV;
    float m_afCache[];
    float m_fScratch;

    vec3 Shade(vec3 n)
    {
        return m_rBase.Layer(m_vColor) * m_fGloss;
    }
}

// Complete once its layer is connected and its channel named.
class Matte : ISurface
{
    output vec3 o_color;
    input vec3 m_vColor = vec3(0.5, 0.5, 0.5);
    input ILayer m_rBase;
    coord vec2 m_vUV;

    vec3 Shade(vec3 n)
    {
        return m_rBase.Layer(m_vColor);
    }
}

class SurfaceSingle : ISurface
{
    input ISurface m_rFrontSurface;
    coord vec2 m_vFrontCoord;

    vec3 Shade(vec3 n)
    {
        return m_rFrontSurface.Shade(n);
    }
}

class SurfaceDouble : ISurface
{
    input ISurface m_rFrontSurface;
    input ISurface m_rBackSurface;
    coord vec2 m_vFrontCoord;
    coord vec2 m_vBackCoord;

    vec3 Shade(vec3 n)
    {
        return m_rFrontSurface.Shade(n) + m_rBackSurface.Shade(n);
    }
}
)";

// Each message ends in a newline, so "a" and "b" give "a\nb\n" and a result without messages gives
// an empty string.
inline std::string Messages(const Result& result)
{
    std::string text;
    for (const std::string& message : result.GetMessages())
        text += message + "\n";
    return text;
}

// Fills one shader node of a file being built.
class NodeBuilder
{
public:
    explicit NodeBuilder(ShaderTreeFile& node) : _node(node) {}

    NodeBuilder& Float(const std::string& key, float value) { return Add(key, std::make_unique<FloatParamFile>(value)); }
    NodeBuilder& Vec3(const std::string& key, float x, float y, float z) { return Add(key, std::make_unique<Vec3ParamFile>(x, y, z)); }
    NodeBuilder& Bind(const std::string& key, const std::string& name) { return Add(key, std::make_unique<BindingFile>(name)); }
    NodeBuilder& Text(const std::string& key, const std::string& text) { return Add(key, std::make_unique<StringParamFile>(text)); }
    NodeBuilder& UIFile(const std::string& key) { return Add(key, std::make_unique<UIFileParamFile>()); }
    // The node takes ownership of the parameter. Returning the same builder lets calls be chained
    // on one node.
    NodeBuilder& Add(const std::string& key, std::unique_ptr<FileNode> param)
    {
        _node.params.emplace(key, std::move(param));
        return *this;
    }
    // The new child, connected under the key.
    NodeBuilder Child(const std::string& key, const std::string& className)
    {
        auto child = std::make_unique<ShaderTreeFile>();
        child->className = className;
        // The reference is taken from the stored entry because the local pointer has been moved
        // away. If the key is already connected, emplace keeps the old child, and the builder
        // returned below then fills that one.
        ShaderTreeFile& added = *_node.children.emplace(key, std::move(child)).first->second;
        // Calls chained after Child fill the child, not the parent, so keep the parent's builder
        // in a variable to add siblings.
        return NodeBuilder(added);
    }

private:
    ShaderTreeFile& _node;
};

inline NodeBuilder AddNetwork(SingleFile& file, const std::string& name, const std::string& rootClass)
{
    auto network = std::make_unique<NetworkFile>();
    network->name = name;
    network->root.className = rootClass;
    // Taken before the move: only the pointer moves into blobs, so the reference stays good even
    // when later blobs make the list grow.
    NetworkFile& added = *network;
    file.blobs.push_back(std::move(network));
    return NodeBuilder(added.root);
}

// The template name is stored as given, with no check that the file has a network of that name, so
// a test can also build a material that points nowhere.
inline MaterialFile& AddMaterial(SingleFile& file, const std::string& name, const std::string& templateName)
{
    auto material = std::make_unique<MaterialFile>();
    material->name = name;
    material->templateName = templateName;
    MaterialFile& added = *material;
    file.blobs.push_back(std::move(material));
    return added;
}

inline std::string Bytes(const SingleFile& file)
{
    std::string bytes;
    // A failed write marks the test as failed but does not stop it; the caller still gets whatever
    // the writer left in the string.
    EXPECT_TRUE(MaterialFileWriter::WriteFile(file, bytes));
    return bytes;
}

// The file as the reader gives it back.
inline std::unique_ptr<SingleFile> RoundTrip(const SingleFile& file)
{
    auto read = std::make_unique<SingleFile>();
    MaterialFileStream stream(Bytes(file));
    stream.ReadFile(*read);
    return read;
}

// The effects manager with surface effects that record their name and root and accept them.
class SurfaceMgrEffects : public Effects::MgrEffects
{
public:
    using Effect = ::testing::NiceMock<Entities::Testing::MockEffect>;

    // The mock stays owned by surfaces and the caller gets a bare pointer, so a test can inspect
    // an effect after the code under test has finished with it.
    Effects::IEffect* CreateEffectSurface() override
    {
        auto effect = std::make_unique<Effect>();
        // The lambda reads refuseNames when SetName is called, so a test can switch it after the
        // effect was made. A refused name is recorded all the same.
        ON_CALL(*effect, SetName(::testing::_)).WillByDefault([this](const std::string& name) {
            names.push_back(name);
            return !refuseNames;
        });
        ON_CALL(*effect, SetRoot(::testing::_)).WillByDefault(::testing::Return(true));
        surfaces.push_back(std::move(effect));
        return surfaces.back().get();
    }
    // Does nothing because surfaces owns the mocks; deleting here would free them a second time
    // when the manager goes.
    void DestroyEffectSurface(Effects::IEffect*) override {}

    std::vector<std::unique_ptr<Effect>> surfaces;
    bool refuseNames = false;
    std::vector<std::string> names;
};

// An effects manager on a current context, with the test library loaded.
class EffectsTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        static const int64_t kAttributes[] = {0};
        context = GetMgrBeamkit()->CreateBeamkitContext(GetMgrConsole(), false, false, kAttributes);
        ASSERT_NE(context, nullptr);
        // A failed ASSERT ends SetUp and gtest skips the test body, but TearDown still runs.
        ASSERT_TRUE(GetMgrBeamkit()->SetCurrentBeamkitContext(context));
        ASSERT_TRUE(mgr.Init(GetMgrConsole(), context, nullptr));
        Result result;
        ASSERT_TRUE(mgr.AddLibrary("material_tests.kfx", kTestLibrary, &result)) << Messages(result);
    }
    void TearDown() override
    {
        // The manager was initialised with the context, so it is shut down while the context still
        // exists. The context is null if its creation failed.
        mgr.Shutdown();
        if (context)
            GetMgrBeamkit()->DestroyBeamkitContext(context);
    }

    // Failures are recorded without stopping the test, and the caller then gets the
    // value-initialised T: a null shader asked for "m_fGloss" as float reports that name and
    // returns 0.
    template <class T>
    static T Value(Effects::IShader* shader, const std::string& input, int index = 0)
    {
        T value{};
        Effects::IParameter* parameter = shader ? shader->GetParameter(input) : nullptr;
        EXPECT_NE(parameter, nullptr) << input;
        if (parameter)
        {
            EXPECT_TRUE(parameter->Get(value, index)) << input << "[" << index << "]";
        }
        return value;
    }
    static Effects::IShader* Connected(Effects::IShader* shader, const std::string& input, int index = 0)
    {
        return Value<Effects::IShader*>(shader, input, index);
    }
    // Unlike Value, this records no failure: a null shader or an unknown coordinate gives an empty
    // string, which the caller has to compare.
    static std::string Coord(Effects::IShader* shader, const std::string& name)
    {
        std::string text;
        Effects::IParameter* coord = shader ? shader->GetCoord(name) : nullptr;
        if (coord)
            coord->Get(text);
        return text;
    }

    IBeamkitContext* context = nullptr;
    SurfaceMgrEffects mgr;
};

}
