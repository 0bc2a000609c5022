#pragma once

#include "entities/IMeshPrimitive.h"
#include "entities/IndexStream.h"
#include "entities/VertexStream.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Corvane::Entities {

// The geometry of one scene mesh in runtime buffers, pulled from its IMeshPrimitiveServer:
// positions, normals, any number of texture-coordinate channels and, for the channels whose
// server asks for them, tangent frames (see MeshTangents.cpp). Each attribute is a vertex stream
// and an index stream with one buffer per partition.
//
// The server's geometry is outside input. Before any buffer is made, every count and every face
// index is checked against the vertex counts; a mesh that fails is refused with an Error line and
// leaves nothing in the runtime. A build that fails for any reason releases what it made, so the
// mesh is either completely built or not at all. Updates that would change the mesh's topology
// (a vertex count without new faces, a face count unlike the mesh's) are refused: the owner
// rebuilds with Shutdown and BuildBuffers.
//
// Runs on the thread that has the context current; takes no lock of its own.
class MeshPrimitive : public IMeshPrimitive
{
public:
    MeshPrimitive();
    ~MeshPrimitive() override;
    MeshPrimitive(const MeshPrimitive&) = delete;
    MeshPrimitive& operator=(const MeshPrimitive&) = delete;

    bool Init(IBeamkitContext* context, IMeshPrimitiveServer* server, bool ownsServer) override;
    void Shutdown() override;
    IMeshPrimitiveServer* GetMeshPrimitiveServer() override { return _pServer; }
    bool BuildBuffers() override;
    bool UpdateBuffers(AttributeSemantic semantic, int channel, bool applyDependents,
                       bool withFaces) override;
    bool ApplyPrimitive(int partition) override;
    bool DependentsApplyPrimitive() override;
    bool ApplyAttribute(AttributeSemantic semantic, int channel, int location,
                        AttributeDefault* defaultValue, int partition) override;
    bool ApplyProgramAttribute(BKprogram program, AttributeSemantic semantic, int channel,
                               int partition) override;
    bool ApplyProgramAttributes(BKprogram program, int partition) override;
    bool DependentsApplyProgramAttribute(AttributeSemantic semantic, int channel) override;
    bool DependentsApplyProgramAttributes() override;
    void AddPrimitiveInstanceReference(IPrimitiveInstance* instance) override;
    void RemovePrimitiveInstanceReference(IPrimitiveInstance* instance) override;
    void ClearPrimitiveInstanceReferences() override;
    int GetReferenceCount() override { return static_cast<int>(_references.size()); }
    bool HasReferences() override { return !_references.empty(); }
    IPrimitiveInstance* GetHeadPrimitiveInstanceReference() override;
    bool VisitPrimitiveInstanceReferences(VisitorInstance& visitor) override;
    int GetPartitionCount() override;
    int GetFaceCount(int partition) override;

    // The streams of one attribute; null until built. Tests and the render side read them.
    const VertexStream* GetVertexStream(AttributeSemantic semantic, int channel) const;
    const IndexStream* GetIndexStream(AttributeSemantic semantic, int channel) const;
    // which: 0 tangents, 1 bitangents.
    const VertexStream* GetTangentStream(int channel, int which) const;
    const IndexStream* GetTangentIndexStream(int channel) const;

protected:
    // An index stream may serve several attributes (see IMeshPrimitiveServer::SharesPositionFaces);
    // one that is rewritten is first made the attribute's own.
    struct StreamPair
    {
        std::unique_ptr<VertexStream> vertices;
        std::shared_ptr<IndexStream> indices;
    };

    struct TangentStreams
    {
        std::unique_ptr<VertexStream> frames[2]; // tangents, bitangents
        std::shared_ptr<IndexStream> indices;
    };

private:
    // What the server answered for one attribute, read once per build or update so that every
    // later step works on the same numbers.
    struct AttributeSource
    {
        AttributeSemantic semantic;
        int channel;
        int count;
    };

    // A corner outside its attribute's values: the face and the index it gave.
    struct BadCorner
    {
        int face = -1;
        int index = -1;
    };
    // Faces (or tangent vertices) a thread takes at a time; meshes up to this size stay on the
    // calling thread.
    static constexpr size_t kFacesPerChunk = 16384;
    // Faces whose tangent frames are computed before they are summed.
    static constexpr size_t kFrameBlockFaces = 8 * kFacesPerChunk;

    const StreamPair* _FindPair(AttributeSemantic semantic, int channel) const;
    int _AskCount(AttributeSemantic semantic, int channel);
    void _AskFace(const AttributeSource& source, int face, int indices[3], int partition);
    void _AskCopy(const AttributeSource& source, void* destination, size_t bytes);
    std::string _AttributeName(AttributeSemantic semantic, int channel);
    static const char* _SemanticName(AttributeSemantic semantic);

    bool _ReadFaceCounts(std::vector<int>& faceCounts);
    bool _CheckFaces(const AttributeSource& source, const std::vector<int>& faceCounts);
    // Writes the corners to out (3 a face) when it is not null.
    BadCorner _FindBadCorner(const AttributeSource& source, int partition, int faces, uint32_t* out);
    bool _BuildAttribute(const AttributeSource& source, const std::vector<int>& faceCounts,
                         StreamPair& pair);
    // Whether the attribute takes the positions' index stream: the server says the faces are the
    // same, and every index the positions' check let through addresses one of its values.
    bool _SharesPositionFaces(const AttributeSource& source, int positionCount);
    // Gives the pair an index stream of its own, of the same counts, when it shares one.
    bool _OwnIndices(StreamPair& pair);
    bool _CopyValues(const AttributeSource& source, VertexStream& stream);
    bool _WriteFaces(const AttributeSource& source, const IndexStream& indices,
                     const std::vector<int>& faceCounts);
    bool _BuildAll();
    bool _UpdateValues(const AttributeSource& source, StreamPair& pair);
    bool _UpdateFaced(const AttributeSource& source, StreamPair& pair, const char* what);
    void _ClearFaces(const IndexStream& indices);
    bool _MatchesTopology(const std::vector<int>& faceCounts, const IndexStream& indices,
                          const char* what);

    static bool _HasFaces(const IndexStream* indices, int partition);
    void _ApplyTangentAttribute(int channel, int which, int location, int partition);
    void _ApplyProgramTangents(BKprogram program, int channel, int partition);

    // Tangent frames (MeshTangents.cpp).
    bool _BuildTangents(int channel);
    bool _BuildTangentIndexMap(const StreamPair& coords, const IndexStream& tangentIndices,
                               int& tangentCount);
    bool _ComputeTangentFrames(const StreamPair& coords, TangentStreams& tangents, int component);
    bool _RecomputeTangents();
    bool _RecomputeTangents(int channel);
    bool _RebuildTangents(int channel);

    IBeamkitContext* _pContext = nullptr;
    IMeshPrimitiveServer* _pServer = nullptr;
    bool _ownsServer = false;
    // The instances in the order they were added, which is the order they are visited and applied
    // in, and where each lies in that list: a mesh shared by tens of thousands of instances lets
    // go of one without a walk of the others (removing them one by one would be quadratic). An
    // instance added twice is listed twice and both go at its removal.
    std::list<IPrimitiveInstance*> _references;
    std::unordered_multimap<IPrimitiveInstance*, std::list<IPrimitiveInstance*>::iterator> _referenceAt;
    StreamPair _positions;
    StreamPair _normals;
    std::map<int, StreamPair> _coords;
    std::map<int, TangentStreams> _tangents;
};

}
