/*
 * Starts a host's render session and names the pictures saved from it. With an RPC plug-in,
 * Schedule pauses the dispatch before queuing the start-up, and Run opens it fully once the
 * session stands. The picture functions share the counter in the stored settings: one repairs its
 * range, the other moves it past taken names.
 */
#include "server/engine/SessionStartup.h"

#include "core/IMgrConsole.h"
#include "platform/image/ImageStatus.h"
#include "server/engine/HLSettings.h"
#include "server/engine/IPrismhost.h"
#include "server/engine/IPrismhostRPC.h"

#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace SessionStartup {

RenderSessionParams AtStoredSize(const RenderSessionParams& params, HLSettings* settings)
{
    // Only the size is replaced; passes, threshold and tone operator stay as the host asked.
    RenderSessionParams session = params;
    if (settings) {
        const QSize stored = settings->GetWindowSize();
        session.width = stored.width();
        session.height = stored.height();
    }
    return session;
}

void Schedule(IPrismhost* server, bool viaRPC, const std::function<void()>& runNow,
              const std::function<void()>& post)
{
    if (!viaRPC) {
        runNow();
        return;
    }
    // Pausing comes before posting, so no message is dispatched between the two.
    if (IPrismhostRPC* rpc = server ? server->GetRPC() : nullptr)
        rpc->PauseDispatch();
    post();
}

bool Run(IPrismhost* server, bool viaRPC, const RenderSessionParams& params,
         const std::function<bool()>& beforeSession, const std::function<bool()>& afterSession)
{
    if (!server || !server->InitRendering()) {
        if (Corvane::IMgrConsole* console = server ? server->GetMgrConsole() : nullptr)
            console->Error("Unable to initialize rendering components\n");
        else
            std::fputs("Unable to initialize rendering components\n", stderr);
        return false;
    }
    // The order rests on short-circuit evaluation: a failing step keeps the later ones from
    // running, and an empty callback counts as success.
    if ((beforeSession && !beforeSession()) || !server->BeginRenderSession(params) ||
        (afterSession && !afterSession()))
        return false;
    if (viaRPC)
        if (IPrismhostRPC* rpc = server->GetRPC())
            rpc->SetDispatchMode(IPrismhostRPC::kRenderingReady);
    return true;
}

void HoldStoredPictureCount(HLSettings& settings, Corvane::IMgrConsole* console)
{
    const int count = settings.GetImageSaveCount();
    if (count >= 1)
        return;
    if (console)
        console->Warning("Stored picture count %d is out of range; 1 is used\n", count);
    settings.SetImageSaveCount(1);
}

std::string NextFreePicturePath(HLSettings& settings)
{
    // The store keeps the folder as it was written, and one written by hand or by another release
    // may lack the trailing separator: the picture goes into the folder all the same, not beside it
    // under a name that begins with the folder's.
    QString directory = settings.GetImageDirectory();
    // An empty folder stays empty, since a lone "/" would turn a relative name into one in the
    // root.
    if (!directory.isEmpty() && !directory.endsWith('/'))
        directory += '/';
    for (;;) {
        const QString path = directory + settings.GetImageSavePrefix() +
                             QString("%1").arg(settings.GetImageSaveCount(), 4, 10, QChar('0')) +
                             settings.GetImageSaveExtension();
        // If the counter is 7 and picture 0007 exists, it moves to 8 and 0008 is tried. The path
        // returned is not reserved: until a file exists there, the next call gives it again. Four
        // digits are a minimum, so 10000 is written in full.
        if (!QFileInfo::exists(path))
            return path.toStdString();
        settings.IncrementImageSaveCount();
    }
}

int PictureTypeFromExtension(const std::string& extension)
{
    std::string e = extension;
    // The characters go in as unsigned char because tolower is undefined for negative values other
    // than EOF.
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (e == ".png")
        return Corvane::Image::kFormat_PNG;
    if (e == ".jpg" || e == ".jpeg")
        return Corvane::Image::kFormat_JPEG;
    if (e == ".exr")
        return Corvane::Image::kFormat_OpenEXR;
    // The dot is part of the match, so "png" without it ends here too.
    return -1;
}

}
