#pragma once

#include "material/IMaterialTemplate.h"

#include <map>
#include <string>
#include <vector>

namespace Corvane::Effects {
class ILocalParameter;
}

namespace Corvane::Material {

class ShaderTreeFile;

// An input or parameter name of the file split into the name and the array element it selects:
// "name[3]" is element 3, "name[]" appends (-1), anything else is element 0.
struct IndexedName
{
    std::string name;
    int index = 0;
};
IndexedName SplitIndexedName(const std::string& text);

// A shader of the class, or null with the manager's reasons in the result. The manager's remarks
// on a shader it did make (an input still unconnected) are no failure: they are not passed on.
Effects::IShader* CreateShaderReported(Effects::IMgrEffects* mgr, const std::string& className, Result* result);

// Turns one network of a material library file into shader instances: a shader per node, children
// connected to their parents' shader inputs, the file's constant values written, and every input
// the file binds by name remembered, so that a material's or caller's values can be pushed into
// it later.
//
// Each instance keeps its own record of which shader stands for which node and which inputs it
// binds, so binding walks never search arrays by index ("[]" children bind like any other) and
// two instances of one network never write into each other.
class MaterialTemplate : public IMaterialTemplate
{
public:
    MaterialTemplate() = default;
    MaterialTemplate(const MaterialTemplate&) = delete;
    MaterialTemplate& operator=(const MaterialTemplate&) = delete;
    // Destroys every shader it made, in creation order.
    ~MaterialTemplate() override;

    bool Init(Effects::IMgrEffects* mgr, IMaterialLib* library, NetworkFile* network) override;
    NetworkFile* GetNetwork() override { return _network; }
    void AddShader(Effects::IShader* shader) override;
    Effects::IShader* Instantiate(Result* result) override;
    bool DestroyInstance(Effects::IShader* root) override;
    void SetName(const std::string& name) override { _name = name; }
    const std::string& GetName() override { return _name; }
    Effects::IMgrEffects* GetMgrEffects() override { return _mgr; }
    bool BindValues(IMaterialBinding* binding, Effects::IShader* root) override;
    bool BindCoords(IMaterialBinding* binding, Effects::IShader* root) override;
    void AddBinding(const std::string& bindingName, Effects::IShader* shader, Effects::IParameter* parameter, int index) override;
    bool SetParameter(Effects::IReferenceEffect* effect, Effects::IShader* root, const std::string& bindingName, BKtexture value) override;
    bool SetParameter(Effects::IReferenceEffect* effect, Effects::IShader* root, const std::string& bindingName, const Vector3f& value) override;
    bool SetParameter(Effects::IReferenceEffect* effect, Effects::IShader* root, const std::string& bindingName, bool value) override;
    bool SetParameter(Effects::IReferenceEffect* effect, Effects::IShader* root, const std::string& bindingName, float value) override;
    bool SetParameter(Effects::IReferenceEffect* effect, Effects::IShader* root, const std::string& bindingName, int value) override;

    IMaterialLib* GetLibrary() const { return _library; }
    // How many shaders the template holds, over all its instances.
    size_t GetShaderCount() const { return _shaders.size(); }

private:
    struct Binding
    {
        Effects::IParameter* parameter = nullptr;
        Effects::IShader* shader = nullptr;
        int index = 0;
        Effects::IShader* root = nullptr;
    };
    using NodeShaders = std::map<const ShaderTreeFile*, Effects::IShader*>;

    Effects::IShader* _InstantiateNode(const ShaderTreeFile& node, NodeShaders& shaders, Result* result);
    bool _SetParameters(const ShaderTreeFile& node, Effects::IShader* shader, Result* result);
    bool _BindCoords(IMaterialBinding* binding, const ShaderTreeFile& node, Effects::IShader* shader, const NodeShaders& shaders);
    bool _BindValues(IMaterialBinding* binding, const ShaderTreeFile& node, Effects::IShader* shader, const NodeShaders& shaders);
    template <class T>
    bool _SetParameter(Effects::IReferenceEffect* effect, Effects::IShader* root, const std::string& bindingName, const T& value);

    std::string _name;
    Effects::IMgrEffects* _mgr = nullptr;
    IMaterialLib* _library = nullptr;
    std::vector<Effects::IShader*> _shaders;
    NetworkFile* _network = nullptr;
    std::multimap<std::string, Binding> _bindings;
    // The instance each shader belongs to (null for shaders added from outside), and the
    // node-to-shader record of every complete instance by its root.
    std::map<Effects::IShader*, Effects::IShader*> _rootOf;
    std::map<Effects::IShader*, NodeShaders> _instances;
    Effects::IShader* _instantiating = nullptr;
};

}
