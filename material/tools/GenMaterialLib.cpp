// Writes the server's material library file: the network "General/Textured (New)" and the
// material of the same name that the server asks for (front and back both use it).
//
// The network is one diffuse side shader with an image texture on its diffuse input. Every value
// the host binding answers and the side shader can take is bound by name, so a material instance
// fills it per primitive. The material holds a value for every binding name the host answers,
// bound or not, so that a description set without a caller's binding shows a sensible grey
// surface, and so that the file states every name the host binding serves.
//
// Usage: corvane_genmateriallib OUTPUT

#include "material/FileNode.h"
#include "material/MaterialFileWriter.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace Corvane::Material;

const char* const kTemplateName = "General/Textured (New)";

void Bind(ShaderTreeFile& node, const std::string& input, const std::string& binding)
{
    node.params.emplace(input, std::make_unique<BindingFile>(binding));
}

std::unique_ptr<NetworkFile> TexturedNetwork()
{
    auto network = std::make_unique<NetworkFile>();
    network->name = kTemplateName;

    ShaderTreeFile& surface = network->root;
    surface.className = "HexloftSurfaceDiffuse";
    Bind(surface, "m_vDiffuseColor", "SURFACE_DIFFUSE_COLOR");
    Bind(surface, "m_fDiffuseBlendAmount", "SURFACE_DIFFUSE_BLEND_AMOUNT");
    Bind(surface, "m_fTransparency", "SURFACE_TRANSPARENCY");
    Bind(surface, "m_fTransparent", "SURFACE_TRANSPARENT");
    Bind(surface, "m_vTextureTint", "SURFACE_TEXTURE_TINT");
    Bind(surface, "m_fTextureTintEnable", "SURFACE_TEXTURE_TINT_ENABLE");
    Bind(surface, "m_fTextureColorize", "SURFACE_TEXTURE_COLORIZE");
    Bind(surface, "m_vLayerColor", "SURFACE_LAYER_COLOR");
    Bind(surface, "m_fLayerColorOn", "SURFACE_LAYER_COLOR_ON");
    Bind(surface, "m_fCastShadows", "SURFACE_CAST_SHADOWS");
    Bind(surface, "m_fReceiveShadows", "SURFACE_RECEIVE_SHADOWS");

    auto texture = std::make_unique<ShaderTreeFile>();
    texture->className = "HexloftTextureImage";
    Bind(*texture, "m_sTexture", "SURFACE_TEXTURE_DIFFUSE");
    Bind(*texture, "m_fUScale", "TEXTURE_U_SCALE");
    Bind(*texture, "m_fVScale", "TEXTURE_V_SCALE");
    surface.children.emplace("m_rDiffuseTexture", std::move(texture));
    return network;
}

// Values of an untouched material: opaque mid grey, untextured, shadows on, the side's own
// texture-coordinate channels. Textures have no file value: the binding alone supplies them.
std::unique_ptr<MaterialFile> TexturedMaterial()
{
    auto material = std::make_unique<MaterialFile>();
    material->name = kTemplateName;
    material->templateName = kTemplateName;
    auto& params = material->params;
    auto number = [&params](const char* name, float value) {
        params.emplace(name, std::make_unique<FloatParamFile>(value));
    };
    auto vector = [&params](const char* name, float x, float y, float z) {
        params.emplace(name, std::make_unique<Vec3ParamFile>(x, y, z));
    };
    auto channel = [&params](const char* name, const char* text) {
        params.emplace(name, std::make_unique<StringParamFile>(text));
    };
    vector("SURFACE_DIFFUSE_COLOR", 0.8f, 0.8f, 0.8f);
    number("SURFACE_DIFFUSE_BLEND_AMOUNT", 0.0f);
    number("TEXTURE_U_SCALE", 1.0f);
    number("TEXTURE_V_SCALE", 1.0f);
    number("SURFACE_TRANSPARENCY", 1.0f);
    number("SURFACE_TRANSPARENT", 0.0f);
    vector("SURFACE_TEXTURE_TINT", 0.0f, 0.0f, 0.0f);
    number("SURFACE_TEXTURE_TINT_ENABLE", 0.0f);
    number("SURFACE_TEXTURE_COLORIZE", 0.0f);
    number("SURFACE_USE_BUMP", 0.0f);
    number("SURFACE_TEXTURE_SPECULAR_ENABLE", 0.0f);
    number("SURFACE_SPECULAR_COLOR_2_BLEND", 0.0f);
    vector("SURFACE_LAYER_COLOR", 1.0f, 1.0f, 1.0f);
    number("SURFACE_LAYER_COLOR_ON", 0.0f);
    number("SURFACE_CAST_SHADOWS", 1.0f);
    number("SURFACE_RECEIVE_SHADOWS", 1.0f);
    channel("SURFACE_COORD", "FrontUVQ");
    channel("SURFACE_TANGENT", "FrontUVQTangent");
    channel("SURFACE_BITANGENT", "FrontUVQBiTangent");
    return material;
}

}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    SingleFile file;
    file.blobs.push_back(TexturedNetwork());
    file.blobs.push_back(TexturedMaterial());
    std::string bytes;
    if (!MaterialFileWriter::WriteFile(file, bytes))
    {
        std::fprintf(stderr, "%s: the material library cannot be laid out\n", argv[0]);
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
    {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
