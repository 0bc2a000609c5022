#pragma once

// A current runtime context, a recorder on the process console (where the entity library writes
// its errors) and on the assertion handler, and helpers to read buffers back and make programs.

#include "beamkit_wrapper/BKBufferMapping.h"
#include "beamkit_wrapper/IBKBuffer.h"
#include "beamkit_wrapper/tests/WrapperFixture.h"
#include "core/IMgrConsole.h"
#include "core/Vector.h"
#include "entities/tests/RuntimeCallLog.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Corvane::Effects {
class IEffect;
}

namespace Corvane::Entities::Testing {

// A frame buffer whose one colour attachment renders straight into `pixels` (RGBA floats, rows
// from the top), bound with a viewport of its size while it lives.
struct ClientFrame
{
    ClientFrame(int width, int height) : pixels(static_cast<size_t>(width * height * 4), 0.0f)
    {
        bkGenTextures(1, &texture);
        bkBindTexture(BK_TEXTURE_2D, texture);
        bkPixelStorei(BK_CLIENT_STORAGE, 1);
        bkTexImage2D(BK_TEXTURE_2D, 0, BK_RGBA, width, height, 0, BK_RGBA, BK_FLOAT, pixels.data());
        bkPixelStorei(BK_CLIENT_STORAGE, 0);
        bkBindTexture(BK_TEXTURE_2D, nullptr);
        bkGenFramebuffers(1, &frameBuffer);
        bkBindFramebuffer(BK_FRAMEBUFFER, frameBuffer);
        bkFramebufferTexture2D(BK_FRAMEBUFFER, BK_COLOR_ATTACHMENT0, BK_TEXTURE_2D, texture, 0);
        bkViewport(0, 0, width, height);
    }
    ~ClientFrame()
    {
        bkDeleteFramebuffers(1, &frameBuffer);
        bkDeleteTextures(1, &texture);
    }
    ClientFrame(const ClientFrame&) = delete;
    ClientFrame& operator=(const ClientFrame&) = delete;

    std::vector<float> pixels;
    BKtexture texture = nullptr;
    BKframebuffer frameBuffer = nullptr;
};

// Counts the compiles an effect reports to its listener.
struct CompileCounter
{
    bool OnCompile(Effects::IEffect*)
    {
        ++compiles;
        return true;
    }
    int compiles = 0;
};

class EntitiesTest : public Corvane::Testing::WrapperTest
{
public:
    void SetUp() override
    {
        WrapperTest::SetUp();
        processLog = new Corvane::Testing::RecordingConsole();
        GetMgrConsole()->AddConsole(processLog);
        previousAssertHandler = GetActiveAssertHandler();
        SetActiveAssertHandler(&asserts);
    }

    void TearDown() override
    {
        RuntimeCallLog::Stop();
        SetActiveAssertHandler(previousAssertHandler);
        GetMgrConsole()->RemoveConsole(processLog, true);
        for (BKprogram program : programs)
            Imp().DestroyProgram(program);
        WrapperTest::TearDown();
    }

    std::vector<std::string> Errors() const
    {
        std::vector<std::string> errors;
        for (const auto& entry : processLog->entries) {
            if (entry.level == IConsole::Error)
                errors.push_back(entry.text);
        }
        return errors;
    }

    template <class T>
    static std::vector<T> ReadBack(IBKBuffer* buffer)
    {
        std::vector<T> values;
        if (!buffer || buffer->GetSize() == 0)
            return values;
        BKBufferMapping mapping(buffer, BKBufferMapping::kAccess_ReadOnly, BKBufferMapping::kBindPoint_PixelPack);
        if (!mapping.GetMap())
            return values;
        values.resize(buffer->GetSize() / sizeof(T));
        std::memcpy(values.data(), mapping.GetMap(), values.size() * sizeof(T));
        return values;
    }

    // A linked surface program: the ray stage `raySource`, and a vertex stage declaring
    // `attributes` (each a vec3 "attribute" passed on as a varying of the same name without "a_").
    BKprogram SurfaceProgram(const std::vector<std::string>& attributes, const std::string& raySource)
    {
        std::string vertex;
        for (const std::string& a : attributes)
            vertex += "attribute vec3 " + a + ";\nvarying vec3 " + a.substr(2) + ";\n";
        vertex += "void main()\n{\n";
        for (const std::string& a : attributes)
            vertex += "\t" + a.substr(2) + " = " + a + ";\n";
        vertex += "\tbk_Position = vec4(a_Position,1.0);\n}\n";
        const char* ray = raySource.c_str();
        const char* vtx = vertex.c_str();
        BKshader rayShader = Imp().CreateShader(BK_RAY_SHADER, &ray, 1);
        BKshader vertexShader = Imp().CreateShader(BK_VERTEX_SHADER, &vtx, 1);
        EXPECT_NE(rayShader, nullptr);
        EXPECT_NE(vertexShader, nullptr);
        BKprogram program = Imp().CreateProgram(rayShader, vertexShader);
        Imp().DestroyShader(rayShader);
        Imp().DestroyShader(vertexShader);
        EXPECT_NE(program, nullptr);
        if (program)
            programs.push_back(program);
        return program;
    }

    Corvane::Testing::RecordingConsole* processLog = nullptr; // owned by the console manager
    Corvane::Testing::RecordingAssertHandler asserts;
    IAssertHandler* previousAssertHandler = nullptr;
    std::vector<BKprogram> programs;
};

}
