/*
 * Copies a mesh from its server into runtime buffers and binds them to shader programs for
 * drawing. BuildBuffers locks the server, checks counts and faces, fills the streams and then has
 * the attached instances bind their attributes; UpdateBuffers refreshes one kind of attribute and
 * holds it to the face counts of the build. Attributes may share the position faces through one
 * reference-counted index stream, which is split before one of them gets faces of its own. Tangent
 * streams are derived data, renewed after the attributes they depend on.
 */
#include "entities/MeshPrimitive.h"

#include "beamkit_wrapper/BKBufferMapping.h"
#include "beamkit_wrapper/IBKBuffer.h"
#include "beamkit_wrapper/IBeamkitContext.h"
#include "core/Assert.h"
#include "core/IMgrConsole.h"
#include "entities/IMeshPrimitiveServer.h"
#include "entities/IPrimitiveInstance.h"
#include "entities/ParallelFor.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace Corvane::Entities {

namespace {

// Holds the server's lock for one read sequence; Unlock runs once, whatever the way out.
class ServerLock
{
public:
    ServerLock(IMeshPrimitiveServer* server, int mask) : _pServer(server), _locked(server->Lock(mask)) {}
    ~ServerLock()
    {
        // A refused lock has nothing to give back, so Unlock is tied to the answer of Lock. The
        // copy operations are deleted because a copy would unlock a second time.
        if (_locked)
            _pServer->Unlock();
    }
    ServerLock(const ServerLock&) = delete;
    ServerLock& operator=(const ServerLock&) = delete;

    bool Locked() const { return _locked; }

private:
    IMeshPrimitiveServer* _pServer;
    bool _locked;
};

}

MeshPrimitive::MeshPrimitive() = default;

MeshPrimitive::~MeshPrimitive()
{
    // An owned server is given back through its own DeleteThis, not with delete; one that is not
    // owned is left to its owner.
    if (_ownsServer && _pServer)
        _pServer->DeleteThis();
    _pServer = nullptr;
    // The qualified name states which Shutdown runs: in a destructor, an override of a derived
    // class is no longer reachable. It releases streams only and needs no server, so the pointer
    // can be null by now.
    MeshPrimitive::Shutdown();
}

// Stores the pointers and reads nothing from the server; that waits for BuildBuffers. Ownership is
// recorded even when the result is false for a missing context, so the destructor still deletes an
// owned server.
bool MeshPrimitive::Init(IBeamkitContext* context, IMeshPrimitiveServer* server, bool ownsServer)
{
    _pContext = context;
    _pServer = server;
    _ownsServer = ownsServer;
    return context && server;
}

void MeshPrimitive::Shutdown()
{
    // Tangent streams first: they were derived from the others.
    _tangents.clear();
    // Attributes may hold the same index stream as the positions; it is destroyed when the last
    // holder lets go. The server, the context and the attached instances are kept, so BuildBuffers
    // can build the mesh again.
    _coords.clear();
    _normals = StreamPair{};
    _positions = StreamPair{};
}

// ---------------------------------------------------------------------------------------------
// Reading the server

const char* MeshPrimitive::_SemanticName(AttributeSemantic semantic)
{
    switch (semantic) {
    case kAttributeSemantic_Positions: return "position";
    case kAttributeSemantic_Normals: return "normal";
    case kAttributeSemantic_TexCoords: return "texture-coordinate";
    }
    return "unknown";
}

int MeshPrimitive::_AskCount(AttributeSemantic semantic, int channel)
{
    switch (semantic) {
    case kAttributeSemantic_Positions: return _pServer->GetPositionCount();
    case kAttributeSemantic_Normals: return _pServer->GetNormalCount();
    case kAttributeSemantic_TexCoords: return _pServer->GetCoordCount(channel);
    }
    return -1;
}

// A semantic outside the three cases leaves the indices as the caller set them. _FindBadCorner
// starts them at -1, so such a face fails its range check.
void MeshPrimitive::_AskFace(const AttributeSource& source, int face, int indices[3], int partition)
{
    switch (source.semantic) {
    case kAttributeSemantic_Positions: _pServer->GetPositionFace(face, indices, partition); break;
    case kAttributeSemantic_Normals: _pServer->GetNormalFace(face, indices, partition); break;
    case kAttributeSemantic_TexCoords: _pServer->GetCoordFace(source.channel, face, indices, partition); break;
    }
}

// The byte count passed on is the size of the destination buffer, not the amount of data the
// server holds.
void MeshPrimitive::_AskCopy(const AttributeSource& source, void* destination, size_t bytes)
{
    switch (source.semantic) {
    case kAttributeSemantic_Positions: _pServer->CopyPositions(destination, bytes); break;
    case kAttributeSemantic_Normals: _pServer->CopyNormals(destination, bytes); break;
    case kAttributeSemantic_TexCoords: _pServer->CopyCoords(source.channel, destination, bytes); break;
    }
}

std::string MeshPrimitive::_AttributeName(AttributeSemantic semantic, int channel)
{
    // If the server names a channel "uv0", the program attribute is "a_uv0", and the tangent
    // attributes put their suffixes after that, as in "a_uv0Tangent".
    return "a_" + _pServer->GetAttributeName(semantic, channel);
}

// Face counts are asked once per build or update and reused for every attribute, so a server
// that answers differently from call to call cannot give a partition index buffers of different
// lengths. A partition needs 3 x faces indices in an int.
bool MeshPrimitive::_ReadFaceCounts(std::vector<int>& faceCounts)
{
    const int partitions = _pServer->GetPartitionCount();
    if (partitions < 0) {
        GetMgrConsole()->Error("MeshPrimitive: the mesh has %d partitions; it is refused\n", partitions);
        return false;
    }
    faceCounts.assign(static_cast<size_t>(partitions), 0);
    for (int p = 0; p < partitions; ++p) {
        const int faces = _pServer->GetFaceCount(p);
        // INT_MAX / 3 is 715827882, and three times that is 2147483646, which still fits. This
        // bound is what lets later code multiply a face count by 3 without overflow.
        if (faces < 0 || faces > INT_MAX / 3) {
            GetMgrConsole()->Error("MeshPrimitive: partition %d has %d faces; the mesh is refused\n", p, faces);
            return false;
        }
        faceCounts[static_cast<size_t>(p)] = faces;
    }
    return true;
}

// The first face of a partition, in face order, that has a corner outside [0, count); -1 for none.
// Large partitions are read on several threads; the server's face reads only read.
MeshPrimitive::BadCorner MeshPrimitive::_FindBadCorner(const AttributeSource& source, int partition, int faces,
                                                       uint32_t* out)
{
    // Each chunk has its own slot, so the threads need no lock to record what they find.
    std::vector<BadCorner> bad(ParallelChunks(static_cast<size_t>(faces), kFacesPerChunk));
    ParallelFor(static_cast<size_t>(faces), kFacesPerChunk, [&](size_t begin, size_t end, size_t chunk) {
        for (size_t f = begin; f < end; ++f) {
            // A face the server does not fill in keeps -1 and is refused, instead of passing with
            // leftover values.
            int face[3] = {-1, -1, -1};
            _AskFace(source, static_cast<int>(f), face, partition);
            for (int k = 0; k < 3; ++k) {
                // With 4 vertices the valid indices are 0 to 3, so the face 0, 2, 4 is reported
                // with index 4. With a count of 0 no index is valid, and the first face is already
                // bad.
                if (face[k] < 0 || face[k] >= source.count) {
                    bad[chunk] = {static_cast<int>(f), face[k]};
                    // Ends this chunk only, with its lowest bad face recorded; the other chunks
                    // run on. When there is an output, it is therefore only partly written after a
                    // bad corner.
                    return;
                }
                // Corner k of face f goes to slot 3f + k, so corner 1 of face 5 lands in slot 16.
                // The slots of different faces never overlap, which lets the chunks write at the
                // same time.
                if (out)
                    out[3 * f + static_cast<size_t>(k)] = static_cast<uint32_t>(face[k]);
            }
        }
    });
    // The slots are searched in chunk order, so the reported face does not depend on which thread
    // finished first.
    for (const BadCorner& corner : bad) {
        if (corner.face >= 0)
            return corner;
    }
    return {};
}

// Reads the faces without storing them, so a bad mesh can be refused before a buffer is touched.
// The face counts must come from _ReadFaceCounts, since a negative one would turn into a huge size
// in _FindBadCorner.
bool MeshPrimitive::_CheckFaces(const AttributeSource& source, const std::vector<int>& faceCounts)
{
    if (source.count < 0) {
        GetMgrConsole()->Error("MeshPrimitive: %s count %d (channel %d) is negative; the mesh is refused\n",
                               _SemanticName(source.semantic), source.count, source.channel);
        return false;
    }
    for (size_t p = 0; p < faceCounts.size(); ++p) {
        const BadCorner bad = _FindBadCorner(source, static_cast<int>(p), faceCounts[p], nullptr);
        if (bad.face >= 0) {
            GetMgrConsole()->Error(
                "MeshPrimitive: %s index %d of face %d in partition %zu (channel %d) is outside "
                "the %d vertices; the mesh is refused\n",
                _SemanticName(source.semantic), bad.index, bad.face, p, source.channel, source.count);
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Building

bool MeshPrimitive::_CopyValues(const AttributeSource& source, VertexStream& stream)
{
    // An attribute without values has nothing to map or copy, and that counts as success.
    if (source.count <= 0)
        return true;
    IBKBuffer* buffer = stream.GetBuffer();
    BKBufferMapping mapping(buffer, BKBufferMapping::kAccess_WriteOnly, BKBufferMapping::kBindPoint_Array);
    if (mapping.GetMap())
        _AskCopy(source, mapping.GetMap(), buffer->GetSize());
    return true;
}

// The indices are checked again while they are written: the server was asked once already, but
// a server that answers differently now must not get an index past the vertex buffer into the
// runtime.
bool MeshPrimitive::_WriteFaces(const AttributeSource& source, const IndexStream& indices,
                                const std::vector<int>& faceCounts)
{
    // Returning false from inside this loop leaves earlier partitions with new faces and the
    // current one partly written. The callers deal with that: _BuildAttribute throws the streams
    // away, and _UpdateFaced clears them.
    for (size_t p = 0; p < faceCounts.size(); ++p) {
        const int faces = faceCounts[p];
        // Such a partition has a buffer object without storage, so there is nothing to map.
        if (faces == 0)
            continue;
        IBKBuffer* buffer = indices.GetBuffer(static_cast<int>(p));
        // _FindBadCorner writes through a bare pointer and does not know the buffer's length, so
        // the room is checked here: 10 faces need 10 * 3 * 4 = 120 bytes.
        if (!buffer || buffer->GetSize() < static_cast<size_t>(faces) * 3 * IndexStream::kIndexBytes)
            return false;
        BKBufferMapping mapping(buffer, BKBufferMapping::kAccess_WriteOnly, BKBufferMapping::kBindPoint_ElementArray);
        auto* out = static_cast<uint32_t*>(mapping.GetMap());
        if (!out)
            continue;
        const BadCorner bad = _FindBadCorner(source, static_cast<int>(p), faces, out);
        if (bad.face >= 0) {
            GetMgrConsole()->Error("MeshPrimitive: %s index %d of face %d in partition %zu changed "
                                   "while it was read; the mesh is refused\n",
                                   _SemanticName(source.semantic), bad.index, bad.face, p);
            return false;
        }
    }
    return true;
}

bool MeshPrimitive::_BuildAttribute(const AttributeSource& source, const std::vector<int>& faceCounts,
                                    StreamPair& pair)
{
    // The streams are built in a local pair and moved out only when complete, so a failure leaves
    // the caller's pair as it was and frees the partial one.
    StreamPair built;
    built.vertices = std::make_unique<VertexStream>(_pContext);
    if (!built.vertices->Init(source.count) || !_CopyValues(source, *built.vertices))
        return false;
    std::vector<int> counts(faceCounts.size());
    // IndexStream counts indices, not faces: partitions of 4 and 0 faces become 12 and 0. The
    // product fits in an int because _ReadFaceCounts bounded it.
    for (size_t p = 0; p < faceCounts.size(); ++p)
        counts[p] = 3 * faceCounts[p];
    built.indices = std::make_shared<IndexStream>(_pContext);
    if (!built.indices->Init(std::move(counts)) || !_WriteFaces(source, *built.indices, faceCounts))
        return false;
    pair = std::move(built);
    return true;
}

bool MeshPrimitive::_SharesPositionFaces(const AttributeSource& source, int positionCount)
{
    // Position indices are checked against the position count only, so sharing needs at least as
    // many values. With 8 positions the highest index is 7, which 10 normals cover and 6 do not;
    // in the second case the attribute gets its own checked faces, whatever the server says about
    // sharing.
    return source.semantic != kAttributeSemantic_Positions && source.count >= positionCount &&
           _pServer->SharesPositionFaces(source.semantic, source.channel);
}

// Gives the pair an index stream that nobody else holds, so that writing new faces cannot change
// another attribute's. A stream that had to be split comes back with the same counts but without
// its old indices, so the caller must write every partition next. On failure the pair keeps the
// shared stream.
bool MeshPrimitive::_OwnIndices(StreamPair& pair)
{
    if (!pair.indices || pair.indices.use_count() == 1)
        return true;
    std::vector<int> counts(static_cast<size_t>(pair.indices->GetNumPartitions()));
    for (size_t p = 0; p < counts.size(); ++p)
        counts[p] = pair.indices->GetNumElements(static_cast<int>(p));
    auto own = std::make_shared<IndexStream>(_pContext);
    if (!own->Init(std::move(counts)))
        return false;
    pair.indices = std::move(own);
    return true;
}

bool MeshPrimitive::_BuildAll()
{
    std::vector<int> faceCounts;
    if (!_ReadFaceCounts(faceCounts))
        return false;

    // Positions first: the attributes that share their faces take their index stream.
    std::vector<AttributeSource> sources;
    sources.push_back({kAttributeSemantic_Positions, 0, _pServer->GetPositionCount()});
    sources.push_back({kAttributeSemantic_Normals, 0, _pServer->GetNormalCount()});
    const int channels = _pServer->GetCoordChannelCount();
    for (int c = 0; c < channels; ++c) {
        // Channel numbers may have gaps: of three channels with number 1 absent, 0 and 2 are
        // built, and they keep their own numbers.
        if (!_pServer->HasCoordChannel(c))
            continue;
        sources.push_back({kAttributeSemantic_TexCoords, c, _pServer->GetCoordCount(c)});
    }
    const int positionCount = sources.front().count;
    std::vector<char> shared(sources.size(), 0);
    // A separate pass, so that all faces are checked before the first buffer is made. The answer
    // about sharing is kept, because asking the server again in the second pass could give a
    // different one.
    for (size_t i = 0; i < sources.size(); ++i) {
        // The positions' check covers a sharing attribute's faces too.
        shared[i] = _SharesPositionFaces(sources[i], positionCount);
        if (!shared[i] && !_CheckFaces(sources[i], faceCounts))
            return false;
    }

    for (size_t i = 0; i < sources.size(); ++i) {
        const AttributeSource& source = sources[i];
        StreamPair* pair = nullptr;
        switch (source.semantic) {
        case kAttributeSemantic_Positions: pair = &_positions; break;
        case kAttributeSemantic_Normals: pair = &_normals; break;
        // This creates the channel's entry before its streams exist. If building then fails, the
        // entry is removed by the Shutdown in BuildBuffers.
        case kAttributeSemantic_TexCoords: pair = &_coords[source.channel]; break;
        }
        if (shared[i]) {
            StreamPair built;
            built.vertices = std::make_unique<VertexStream>(_pContext);
            if (!_positions.indices || !built.vertices->Init(source.count) || !_CopyValues(source, *built.vertices))
                return false;
            // Both pairs now hold the same stream, so the indices are stored once. _OwnIndices
            // later sees the use count and splits them when needed.
            built.indices = _positions.indices;
            *pair = std::move(built);
        } else if (!_BuildAttribute(source, faceCounts, *pair)) {
            return false;
        }
        // By now the positions, the normals and this channel's own streams are in place, since the
        // sources are listed in that order.
        if (source.semantic == kAttributeSemantic_TexCoords && _pServer->GetNeedsTangents(source.channel) &&
            !_BuildTangents(source.channel))
            return false;
    }
    return true;
}

bool MeshPrimitive::BuildBuffers()
{
    // The position vertices mark a built mesh, so a repeated call does nothing. A new build needs
    // Shutdown first.
    if (_positions.vertices)
        return true;
    if (!_pContext || !_pServer)
        return false;
    bool built = false;
    {
        // One lock covers both the checks and the copies, because the faces are read twice. It
        // ends with this block, so the instances below bind their attributes with the server
        // unlocked.
        ServerLock lock(_pServer, IMeshPrimitiveServer::kLock_All);
        if (!lock.Locked())
            return false;
        built = _BuildAll();
    }
    if (!built) {
        // Half a mesh would pass for a built one on the next call; leave none.
        MeshPrimitive::Shutdown();
        return false;
    }
    // A false from here means that an instance failed to bind; the buffers themselves are complete
    // and stay.
    return DependentsApplyProgramAttributes();
}

// ---------------------------------------------------------------------------------------------
// Updating

// A new value count without new faces would leave the old faces pointing at other vertices, so
// it is refused; the owner rebuilds the mesh instead.
bool MeshPrimitive::_UpdateValues(const AttributeSource& source, StreamPair& pair)
{
    // Only a stream that was built can be updated; this path creates nothing.
    if (!pair.vertices || source.count < 0)
        return false;
    // Needed for the error text alone. The decision below compares vertex counts, not bytes.
    const size_t bufferSize = pair.vertices->GetBuffer() ? pair.vertices->GetBuffer()->GetSize() : 0;
    const bool matches = source.count == pair.vertices->GetNumElements();
    if (!matches) {
        // One flag for this place in the code, shared by all meshes. It silences the assert
        // dialog, while the console error and the refusal stay.
        static bool ignoreAlways = false;
        if (!ignoreAlways)
            HandleAssertAnswer(GetActiveAssertHandler()->Report("(numVerts * sizeof(Vector3f)) == bufferSize", __LINE__,
                                                                __FILE__, "Vertex count doesn't match position buffer size"),
                               ignoreAlways);
        GetMgrConsole()->Error("MeshPrimitive: the %s update brings %d vertices for %zu bytes of buffer and no new "
                               "faces; it is refused\n",
                               _SemanticName(source.semantic), source.count, bufferSize);
        return false;
    }
    return _CopyValues(source, *pair.vertices);
}

// Every partition must keep the face count the mesh was built with: the other attributes' index
// buffers of the partition are not rewritten.
bool MeshPrimitive::_MatchesTopology(const std::vector<int>& faceCounts, const IndexStream& indices,
                                     const char* what)
{
    // Different partition counts already decide the answer, and the loop then does not run, so it
    // never asks for a partition the stream lacks. Partitions built with 4 and 0 faces hold 12 and
    // 0 indices: an update with 4 and 0 passes, one with 3 and 1 is refused although the total is
    // the same.
    bool matches = faceCounts.size() == static_cast<size_t>(indices.GetNumPartitions());
    for (size_t p = 0; matches && p < faceCounts.size(); ++p) {
        const IBKBuffer* buffer = indices.GetBuffer(static_cast<int>(p));
        matches = (buffer || faceCounts[p] == 0) &&
                  3 * faceCounts[p] == indices.GetNumElements(static_cast<int>(p));
    }
    if (!matches) {
        static bool ignoreAlways = false;
        if (!ignoreAlways)
            HandleAssertAnswer(GetActiveAssertHandler()->Report("bufSize == reqBufSize", __LINE__, __FILE__, what),
                               ignoreAlways);
        GetMgrConsole()->Error("MeshPrimitive: the face counts of the update differ from the mesh's; it is "
                               "refused\n");
    }
    return matches;
}

bool MeshPrimitive::_UpdateFaced(const AttributeSource& source, StreamPair& pair, const char* what)
{
    if (!pair.vertices || !pair.indices)
        return false;
    std::vector<int> faceCounts;
    // All refusals that can be foreseen come before the first change, so a mesh with a bad update
    // keeps drawing its old data. The topology is compared before the faces are read, as that is
    // the cheaper test.
    if (!_ReadFaceCounts(faceCounts) || !_MatchesTopology(faceCounts, *pair.indices, what) ||
        !_CheckFaces(source, faceCounts))
        return false;
    // The vertex count may change here, unlike in _UpdateValues, because new faces come with it.
    // Going from 8 to 10 vertices, the buffer must grow before indices 8 and 9 are written.
    if (source.count != pair.vertices->GetNumElements() && !pair.vertices->Resize(source.count))
        return false;
    // New faces of this attribute alone: another attribute's faces stay as they were.
    if (!_OwnIndices(pair))
        return false;
    // The index stream is this pair's own by now, so neither the write nor the clearing after a
    // failure reaches another attribute.
    if (!_WriteFaces(source, *pair.indices, faceCounts)) {
        // Some faces are new, some old, and the old ones may point past the new values: every
        // corner goes to vertex 0, which every vertex buffer holds.
        _ClearFaces(*pair.indices);
        return false;
    }
    return _CopyValues(source, *pair.vertices);
}

// Zero bytes read as index 0, so clearing the storage turns each triangle into 0, 0, 0, which has
// no area and draws nothing.
void MeshPrimitive::_ClearFaces(const IndexStream& indices)
{
    for (int p = 0; p < indices.GetNumPartitions(); ++p) {
        IBKBuffer* buffer = indices.GetBuffer(p);
        if (!buffer || buffer->GetSize() == 0)
            continue;
        BKBufferMapping mapping(buffer, BKBufferMapping::kAccess_WriteOnly, BKBufferMapping::kBindPoint_ElementArray);
        if (mapping.GetMap())
            std::memset(mapping.GetMap(), 0, buffer->GetSize());
    }
}

bool MeshPrimitive::UpdateBuffers(AttributeSemantic semantic, int channel, bool applyDependents, bool withFaces)
{
    if (!_pServer)
        return false;
    switch (semantic) {
    case kAttributeSemantic_Positions: {
        bool updated = false;
        {
            // Only the values are locked, since a position update never reads faces. The lock is
            // gone before the tangents are recomputed.
            ServerLock lock(_pServer, IMeshPrimitiveServer::kLock_PositionValues);
            if (!lock.Locked())
                return false;
            updated = _UpdateValues({semantic, 0, _pServer->GetPositionCount()}, _positions);
        }
        // Tangent frames depend on the positions, so an update that cannot renew them fails as a
        // whole. The instances are then not asked to bind again.
        if (!updated || !_RecomputeTangents())
            return false;
        break;
    }
    case kAttributeSemantic_Normals: {
        bool updated = false;
        {
            // The faces are locked only if they will be read, so the mask has to follow the same
            // flag as the choice between _UpdateFaced and _UpdateValues.
            const int mask = withFaces ? IMeshPrimitiveServer::kLock_NormalValues | IMeshPrimitiveServer::kLock_NormalFaces
                                       : IMeshPrimitiveServer::kLock_NormalValues;
            ServerLock lock(_pServer, mask);
            if (!lock.Locked())
                return false;
            const AttributeSource source{semantic, 0, _pServer->GetNormalCount()};
            updated = withFaces ? _UpdateFaced(source, _normals, "Normal stream index buffer size / facecount mismatch")
                                : _UpdateValues(source, _normals);
        }
        if (!updated)
            return false;
        // New normal faces regroup the corners that share a tangent frame.
        if (withFaces) {
            // The channel numbers are copied first, so the loop does not depend on the tangent map
            // staying unchanged while entries are rebuilt.
            std::vector<int> channels;
            for (const auto& entry : _tangents)
                channels.push_back(entry.first);
            for (int c : channels) {
                if (!_RebuildTangents(c))
                    return false;
            }
        }
        break;
    }
    case kAttributeSemantic_TexCoords: {
        bool ok = true;
        {
            ServerLock lock(_pServer, IMeshPrimitiveServer::kLock_CoordValues | IMeshPrimitiveServer::kLock_CoordFaces);
            if (!lock.Locked())
                return false;
            // Channel -1 updates all channels, any other number just that one. A number that
            // matches no channel changes nothing and is not an error. The lock is held across the
            // rebuilding of the tangents as well.
            for (auto& [c, pair] : _coords) {
                if (channel != -1 && c != channel)
                    continue;
                if (!pair.vertices && !pair.indices)
                    continue;
                // New coordinate faces regroup the corners that share a tangent frame, so the
                // channel's frames are built again rather than recomputed on the old grouping.
                ok = _UpdateFaced({semantic, c, _pServer->GetCoordCount(c)}, pair,
                                  "Coord stream index buffer size / facecount mismatch") &&
                     _tangents.count(c) && _RebuildTangents(c);
                if (!ok)
                    break;
            }
        }
        if (!ok)
            return false;
        break;
    }
    // An unknown semantic has no buffers here, so there is nothing to update and the instances are
    // left alone.
    default:
        return true;
    }
    // An update can replace an index stream, for example when _OwnIndices splits a shared one, and
    // the instances still have the old buffer bound. A caller that turns this off for several
    // updates in a row has to make them bind again afterwards.
    return applyDependents ? DependentsApplyProgramAttribute(semantic, channel) : true;
}

// ---------------------------------------------------------------------------------------------
// Applying

bool MeshPrimitive::ApplyPrimitive(int partition)
{
    // The positions decide the size of the draw, and the count is in indices: 4 faces draw 12. A
    // mesh that is not built, or a partition out of range, gives 0.
    const int count = _positions.indices ? _positions.indices->GetNumElements(partition) : 0;
    bkDrawVertexAttribIndices(BK_TRIANGLES, count);
    return true;
}

// Uses find and not the subscript, so asking for an unknown channel adds no empty entry. The
// pointer leads into this mesh and is good only until the streams are released.
const MeshPrimitive::StreamPair* MeshPrimitive::_FindPair(AttributeSemantic semantic, int channel) const
{
    switch (semantic) {
    case kAttributeSemantic_Positions: return &_positions;
    case kAttributeSemantic_Normals: return &_normals;
    case kAttributeSemantic_TexCoords: {
        auto it = _coords.find(channel);
        return it == _coords.end() ? nullptr : &it->second;
    }
    }
    return nullptr;
}

// A partition without faces has an index buffer object without storage, which the runtime refuses
// to declare; its attribute takes the constant instead (nothing of it is drawn). The refusal would
// otherwise stay pending and be reported by the next unrelated call that checks for errors.
bool MeshPrimitive::_HasFaces(const IndexStream* indices, int partition)
{
    return indices && indices->GetBuffer(partition) && indices->GetNumElements(partition) > 0;
}

bool MeshPrimitive::ApplyAttribute(AttributeSemantic semantic, int channel, int location,
                                   AttributeDefault* defaultValue, int partition)
{
    const StreamPair* pair = _FindPair(semantic, channel);
    // Values and indices are declared together or not at all, because an attribute with values but
    // no faces for this partition could not be read correctly. What is left gets the caller's
    // default, or zero if there is none; both ways count as success.
    if (pair && pair->vertices && _HasFaces(pair->indices.get(), partition)) {
        pair->vertices->Setup(location);
        pair->indices->Setup(partition, location);
        return true;
    }
    if (defaultValue)
        defaultValue->SetDefault(location);
    else
        bkVertexAttrib3f(location, 0.0f, 0.0f, 0.0f);
    return true;
}

// The last index picks the frame stream: 0 for the tangent, 1 for the bitangent, in the order of
// the suffixes in _ApplyProgramTangents. It is not checked here. An absent stream binds zero, so
// the program does not read what an earlier mesh left at that location.
void MeshPrimitive::_ApplyTangentAttribute(int channel, int which, int location, int partition)
{
    auto it = _tangents.find(channel);
    if (it != _tangents.end()) {
        const TangentStreams& streams = it->second;
        if (streams.frames[which] && _HasFaces(streams.indices.get(), partition)) {
            streams.frames[which]->Setup(location);
            streams.indices->Setup(partition, location);
            return;
        }
    }
    bkVertexAttrib3f(location, 0.0f, 0.0f, 0.0f);
}

void MeshPrimitive::_ApplyProgramTangents(BKprogram program, int channel, int partition)
{
    const std::string base = _AttributeName(kAttributeSemantic_TexCoords, channel);
    static const char* const kSuffixes[2] = {"Tangent", "BiTangent"};
    for (int which = 0; which < 2; ++which) {
        // A negative location means that the program does not use the attribute, so there is
        // nothing to bind.
        const int location = bkGetAttribLocation(program, (base + kSuffixes[which]).c_str());
        if (location >= 0)
            _ApplyTangentAttribute(channel, which, location, partition);
    }
}

bool MeshPrimitive::ApplyProgramAttribute(BKprogram program, AttributeSemantic semantic, int channel, int partition)
{
    if (!_pServer)
        return false;
    switch (semantic) {
    case kAttributeSemantic_Positions:
    case kAttributeSemantic_Normals: {
        const int location = bkGetAttribLocation(program, _AttributeName(semantic, 0).c_str());
        // Positions and normals are required: a program without a location for one of them makes
        // the call fail. Texture coordinates and tangents are optional in this respect and are
        // skipped below.
        if (location < 0)
            return false;
        return ApplyAttribute(semantic, 0, location, nullptr, partition);
    }
    case kAttributeSemantic_TexCoords:
        // With -1, each built channel is bound and an empty list is fine. A channel asked for by
        // number must exist and must have tangents, or the call fails.
        if (channel == -1) {
            for (const auto& [c, pair] : _coords) {
                const int location = bkGetAttribLocation(program, _AttributeName(semantic, c).c_str());
                if (location >= 0 && !ApplyAttribute(semantic, c, location, nullptr, partition))
                    return false;
            }
            for (const auto& [c, streams] : _tangents)
                _ApplyProgramTangents(program, c, partition);
            return true;
        }
        if (!_coords.count(channel))
            return false;
        {
            const int location = bkGetAttribLocation(program, _AttributeName(semantic, channel).c_str());
            if (location >= 0 && !ApplyAttribute(semantic, channel, location, nullptr, partition))
                return false;
        }
        if (!_tangents.count(channel))
            return false;
        _ApplyProgramTangents(program, channel, partition);
        return true;
    }
    return false;
}

// The channel -1 means all channels for the texture coordinates and is ignored for the other two.
// The calls stop at the first failure, so a program without normals gets no texture coordinates
// bound.
bool MeshPrimitive::ApplyProgramAttributes(BKprogram program, int partition)
{
    return ApplyProgramAttribute(program, kAttributeSemantic_Positions, -1, partition) &&
           ApplyProgramAttribute(program, kAttributeSemantic_Normals, -1, partition) &&
           ApplyProgramAttribute(program, kAttributeSemantic_TexCoords, -1, partition);
}

// ---------------------------------------------------------------------------------------------
// Dependent instances

bool MeshPrimitive::DependentsApplyPrimitive()
{
    for (IPrimitiveInstance* instance : _references) {
        if (!instance->ApplyPrimitives()) {
            // A failed draw may leave an error pending in the runtime; it is collected here, so a
            // later, unrelated check does not report it.
            if (_pContext)
                _pContext->ErrorCheck();
            return false;
        }
    }
    return true;
}

bool MeshPrimitive::DependentsApplyProgramAttribute(AttributeSemantic semantic, int channel)
{
    // The partition count is the instance's own, not this mesh's. The first failure ends the walk,
    // so instances after it keep their earlier bindings.
    for (IPrimitiveInstance* instance : _references) {
        for (int p = 0; p < instance->GetPartitionCount(); ++p) {
            if (!instance->ApplyProgramAttribute(semantic, channel, p))
                return false;
        }
    }
    return true;
}

bool MeshPrimitive::DependentsApplyProgramAttributes()
{
    for (IPrimitiveInstance* instance : _references) {
        for (int p = 0; p < instance->GetPartitionCount(); ++p) {
            if (!instance->ApplyProgramAttributes(p))
                return false;
        }
    }
    return true;
}

void MeshPrimitive::AddPrimitiveInstanceReference(IPrimitiveInstance* instance)
{
    _references.push_back(instance);
    // Remembers where the instance sits in the ordered list, so that removal needs no search. The
    // stored positions must survive insertions and removals elsewhere in that list.
    _referenceAt.emplace(instance, std::prev(_references.end()));
}

void MeshPrimitive::RemovePrimitiveInstanceReference(IPrimitiveInstance* instance)
{
    const auto [first, last] = _referenceAt.equal_range(instance);
    // The list entries go first, while the index still knows their positions. An instance that was
    // never attached gives an empty range, and nothing happens.
    for (auto it = first; it != last; ++it)
        _references.erase(it->second);
    _referenceAt.erase(first, last);
}

void MeshPrimitive::ClearPrimitiveInstanceReferences()
{
    _references.clear();
    _referenceAt.clear();
}

IPrimitiveInstance* MeshPrimitive::GetHeadPrimitiveInstanceReference()
{
    return _references.empty() ? nullptr : _references.front();
}

// Stops at the first visitor that answers false, unlike the visit in MaterialEffect. The list
// itself is walked, not a copy, so the visitor must not attach or detach instances.
bool MeshPrimitive::VisitPrimitiveInstanceReferences(VisitorInstance& visitor)
{
    for (IPrimitiveInstance* instance : _references) {
        if (instance && !visitor(instance))
            return false;
    }
    return true;
}

int MeshPrimitive::GetPartitionCount()
{
    // Answers from the built streams, not from the server, so it is 0 until BuildBuffers has
    // succeeded.
    return _positions.indices ? _positions.indices->GetNumPartitions() : 0;
}

int MeshPrimitive::GetFaceCount(int partition)
{
    // Three indices make a face, so 12 stored indices answer 4. A partition out of range answers
    // 0.
    return _positions.indices ? _positions.indices->GetNumElements(partition) / 3 : 0;
}

const VertexStream* MeshPrimitive::GetVertexStream(AttributeSemantic semantic, int channel) const
{
    const StreamPair* pair = _FindPair(semantic, channel);
    return pair ? pair->vertices.get() : nullptr;
}

const IndexStream* MeshPrimitive::GetIndexStream(AttributeSemantic semantic, int channel) const
{
    const StreamPair* pair = _FindPair(semantic, channel);
    return pair ? pair->indices.get() : nullptr;
}

const VertexStream* MeshPrimitive::GetTangentStream(int channel, int which) const
{
    auto it = _tangents.find(channel);
    // The range check protects the two-element array; a channel without tangents gives null as
    // well.
    if (it == _tangents.end() || which < 0 || which > 1)
        return nullptr;
    return it->second.frames[which].get();
}

// Tangent frames have an index stream of their own entry, since corners are grouped by frame and
// this need not match the channel's coordinate faces.
const IndexStream* MeshPrimitive::GetTangentIndexStream(int channel) const
{
    auto it = _tangents.find(channel);
    return it == _tangents.end() ? nullptr : it->second.indices.get();
}

}
