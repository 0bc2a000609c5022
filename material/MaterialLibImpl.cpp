/*
 * Keeps parsed material library files and builds material descriptions from them on request. Load
 * turns bytes into a file record; GetMaterial finds the material in those records, gets the
 * template of its network, instantiates it, connects the instance to a new root shader and caches
 * the finished description. Init must supply the manager before the first GetMaterial, while
 * loading and dumping work without it. A failed request adds its specific reason to the result
 * first and a summary line last.
 */
#include "material/MaterialLibImpl.h"

#include "core/Result.h"
#include "core/Utf8Util.h"
#include "effects/shaders/IMgrEffects.h"
#include "effects/shaders/IShader.h"
#include "material/MaterialFileStream.h"
#include "material/MaterialLib.h"
#include "material/MaterialTemplate.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Corvane::Material {

MaterialLibImpl::~MaterialLibImpl()
{
    // The descriptions and roots are gathered in one pass so that the roots outlive both the
    // descriptions and the template shaders connected to them.
    _files.clear();
    std::vector<Effects::IShader*> roots;
    for (auto& [name, entry] : _single)
    {
        entry.desc.reset();
        roots.push_back(entry.root);
    }
    for (auto& [names, entry] : _pairs)
    {
        entry.desc.reset();
        roots.push_back(entry.root);
    }
    _templates.clear();
    // Without Init the manager is null, but then this list is empty, because both create methods
    // refuse to build anything without a manager.
    for (Effects::IShader* root : roots)
        _mgr->DestroyShader(root);
}

bool MaterialLibImpl::Init(Effects::IMgrEffects* mgr)
{
    // The manager is borrowed and must outlive this object, whose destructor still destroys
    // shaders through it.
    _mgr = mgr;
    return true;
}

bool MaterialLibImpl::Load(const std::string& bytes, Result* result)
{
    // Parsing fills a separate record that joins the list only on success, so a malformed file
    // leaves the loaded ones as they were. Only stream failures become a false return; any other
    // exception passes on to the caller.
    auto file = std::make_unique<SingleFile>();
    try
    {
        MaterialFileStream stream(bytes);
        stream.ReadFile(*file);
    }
    catch (const std::ios_base::failure& failure)
    {
        if (result)
            result->Add(std::string(failure.what()));
        return false;
    }
    _files.push_back(std::move(file));
    return true;
}

bool MaterialLibImpl::LoadPath(const std::string& path, Result* result)
{
    // The UTF-16 form is what the interface promises to accept; a path that has none is the
    // caller's error and reaches it as the conversion's exception. Files open by their UTF-8 path.
    (void)utf8util::Utf8ToUtf16(path);
    // Returns false so that each failing branch can report and leave in one statement. It does not
    // close the descriptor, so branches that hold one close it first.
    auto fail = [&](const std::string& message) {
        if (result)
            result->Add(message);
        return false;
    };
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come; a device or a
    // FIFO is refused once it is open, so only a regular file of a known size is ever read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail("Couldn't open file '" + path + "'");
    struct stat info {};
    // The check runs on the open descriptor and not on the path, so it describes the very file
    // that is read below, even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        ::close(fd);
        return fail("Material library '" + path + "' is not a regular file");
    }
    const auto size = static_cast<size_t>(info.st_size);
    // Checked before the buffer is allocated. The limit itself is allowed: 67108864 bytes load,
    // one more is refused.
    if (size > kMaxFileBytes)
    {
        ::close(fd);
        return fail("Material library '" + path + "' has " + std::to_string(size) + " bytes, more than the " +
                    std::to_string(kMaxFileBytes) + " a material library may have");
    }
    std::string bytes(size, '\0');
    size_t done = 0;
    // A read may deliver less than asked. With a size of 10 and a first read of 4, the next one
    // asks for 6 bytes at offset 4. Bytes added to the file after its size was taken are not read.
    while (done < size)
    {
        const ssize_t n = ::read(fd, bytes.data() + done, size - done);
        // A signal interrupted the call before any data arrived, so the same range is asked for
        // again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // The close below may overwrite errno, so the reason is saved first.
            const int saved = errno;
            ::close(fd);
            return fail("Couldn't read material library '" + path + "': " +
                        (n < 0 ? std::string(std::strerror(saved)) : std::string("it shrank while read")));
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return Load(bytes, result);
}

std::string MaterialLibImpl::Dump() const
{
    std::string text;
    for (const auto& file : _files)
        text += file->Dump(0);
    return text;
}

MaterialFile* MaterialLibImpl::FindMaterial(const std::string& name) const
{
    // Files are searched in load order, so when two of them define the same name, the one loaded
    // first wins.
    for (const auto& file : _files)
    {
        if (MaterialFile* material = file->FindMaterial(name))
            return material;
    }
    return nullptr;
}

NetworkFile* MaterialLibImpl::FindNetwork(const std::string& name) const
{
    for (const auto& file : _files)
    {
        if (NetworkFile* network = file->FindNetwork(name))
            return network;
    }
    return nullptr;
}

IMaterialTemplate* MaterialLibImpl::GetTemplate(const std::string& name)
{
    // One template serves all materials of a network; each material gets its own instance from it.
    // The vector holds pointers, so a returned template stays in place when the vector grows.
    for (const auto& existing : _templates)
    {
        if (existing->GetName() == name)
            return existing.get();
    }
    NetworkFile* network = FindNetwork(name);
    // A miss is not remembered, so the same name can succeed after another file is loaded.
    if (!network)
        return nullptr;
    auto created = std::make_unique<MaterialTemplate>();
    created->Init(_mgr, _owner, network);
    created->SetName(name);
    _templates.push_back(std::move(created));
    return _templates.back().get();
}

MaterialFile* MaterialLibImpl::_FindMaterial(const std::string& name, const char* missing, Result* result) const
{
    MaterialFile* material = FindMaterial(name);
    if (!material && result)
        result->Add(missing, name.c_str());
    return material;
}

IMaterialTemplate* MaterialLibImpl::_GetTemplate(const MaterialFile& material, Result* result)
{
    IMaterialTemplate* tmpl = GetTemplate(material.templateName);
    if (!tmpl && result)
        result->Add("Couldn't find template (%s)", material.templateName.c_str());
    return tmpl;
}

MaterialDesc* MaterialLibImpl::GetMaterial(const std::string& name, Result* result)
{
    // A cached description is returned even if files were loaded since; it is not rebuilt.
    auto cached = _single.find(name);
    if (cached != _single.end())
        return cached->second.desc.get();
    Entry entry;
    if (!_CreateSingle(name, entry, result))
    {
        if (result)
            result->Add("Can't create material - %s", name.c_str());
        return nullptr;
    }
    // The library keeps ownership. Map entries do not move, and none is removed before the
    // destructor, so callers may hold the pointer until then. A failed request leaves no entry and
    // is tried afresh next time.
    return _single.emplace(name, std::move(entry)).first->second.desc.get();
}

MaterialDesc* MaterialLibImpl::GetMaterial(const std::string& front, const std::string& back, Result* result)
{
    // The order matters: (a, b) and (b, a) are two entries with separate shaders.
    const auto key = std::make_pair(front, back);
    auto cached = _pairs.find(key);
    if (cached != _pairs.end())
        return cached->second.desc.get();
    Entry entry;
    if (!_CreatePair(front, back, entry, result))
    {
        if (result)
            result->Add("Can't create material - %s|%s", front.c_str(), back.c_str());
        return nullptr;
    }
    return _pairs.emplace(key, std::move(entry)).first->second.desc.get();
}

bool MaterialLibImpl::_CreateSingle(const std::string& name, Entry& entry, Result* result)
{
    // No reason is reported here; the caller's summary line is the only message.
    if (!_mgr)
        return false;
    MaterialFile* material = _FindMaterial(name, "Couldn't find material (%s) in library", result);
    IMaterialTemplate* tmpl = material ? _GetTemplate(*material, result) : nullptr;
    if (!tmpl)
        return false;
    Effects::IShader* root = CreateShaderReported(_mgr, "SurfaceSingle", result);
    if (!root)
        return false;
    Effects::IShader* network = tmpl->Instantiate(result);
    // What fails from here takes back the root and the network this request made; the template
    // itself stays for other materials.
    auto fail = [&](const std::string& message) {
        if (result && !message.empty())
            result->Add(message);
        _mgr->DestroyShader(root);
        if (network)
            tmpl->DestroyInstance(network);
        return false;
    };
    // The empty message adds nothing, since the shader and input failures inside Instantiate have
    // reported themselves.
    if (!network)
        return fail({});
    // The channel is named before the network is connected, so that the connection completes the
    // root and builds its code once.
    if (!root->SetCoord(result, "m_vFrontCoord", "FrontUVQ"))
        return fail("Couldn't set UV channel for single-sided root");
    if (!root->SetParameter(result, "m_rFrontSurface", network))
        return fail("Couldn't attach side shader - " + tmpl->GetName());
    // The entry is filled only after the last step that can fail, so a failed request never leaves
    // a pointer to a destroyed root in it.
    entry.root = root;
    entry.desc = std::make_unique<MaterialDesc>();
    entry.desc->Init(_mgr, _owner, material, tmpl, root);
    return true;
}

bool MaterialLibImpl::_CreatePair(const std::string& front, const std::string& back, Entry& entry, Result* result)
{
    if (!_mgr)
        return false;
    MaterialFile* frontMaterial = _FindMaterial(front, "Couldn't find front material (%s) in library", result);
    if (!frontMaterial)
        return false;
    MaterialFile* backMaterial = _FindMaterial(back, "Couldn't find back material (%s) in library", result);
    if (!backMaterial)
        return false;
    IMaterialTemplate* frontTemplate = _GetTemplate(*frontMaterial, result);
    // The back template is looked up only if the front one exists. Both sides may name the same
    // network and then share one template, but the two Instantiate calls below still give them
    // separate shaders.
    IMaterialTemplate* backTemplate = frontTemplate ? _GetTemplate(*backMaterial, result) : nullptr;
    if (!backTemplate)
        return false;
    Effects::IShader* root = CreateShaderReported(_mgr, "SurfaceDouble", result);
    if (!root)
        return false;
    // Declared before the lambda, which captures them by reference, so that it takes back just
    // what exists at the moment of failure: nothing, the front network, or both.
    Effects::IShader* frontNetwork = nullptr;
    Effects::IShader* backNetwork = nullptr;
    auto fail = [&](const std::string& message) {
        if (result && !message.empty())
            result->Add(message);
        _mgr->DestroyShader(root);
        if (frontNetwork)
            frontTemplate->DestroyInstance(frontNetwork);
        if (backNetwork)
            backTemplate->DestroyInstance(backNetwork);
        return false;
    };
    frontNetwork = frontTemplate->Instantiate(result);
    if (!frontNetwork)
        return fail({});
    backNetwork = backTemplate->Instantiate(result);
    if (!backNetwork)
        return fail({});
    if (!root->SetCoord(result, "m_vFrontCoord", "FrontUVQ") || !root->SetCoord(result, "m_vBackCoord", "BackUVQ"))
        return fail("Couldn't set UV channels for double-sided root");
    if (!root->SetParameter(result, "m_rFrontSurface", frontNetwork) || !root->SetParameter(result, "m_rBackSurface", backNetwork))
        return fail("Couldn't attach side shaders - " + frontTemplate->GetName() + ", " + backTemplate->GetName());
    // As for a single material, the entry stays empty until the networks are connected.
    entry.root = root;
    entry.desc = std::make_unique<MaterialDesc>();
    entry.desc->Init(_mgr, _owner, frontMaterial, backMaterial, frontTemplate, backTemplate, root);
    return true;
}

}
