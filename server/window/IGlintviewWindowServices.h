#pragma once

// What the main window asks of the server: the app-UI plug-in's part (host back-channel, render
// hold, keep-on-top, saving, modal dialogs) and the translator's part (camera and render size).
// The window keeps no server types of its own, so its tests drive it through a fake.

#include <QSize>

#include <string>

class HLMessageBox;

struct RenderSizeChange
{
    int interactions = 0;
    int reason = 0;
    QSize size;
};

class IGlintviewWindowServices
{
public:
    virtual ~IGlintviewWindowServices() = default;

    // App-UI plug-in.
    virtual bool IsSceneLocked() = 0;
    virtual void SetSceneLocked(bool locked) = 0;
    virtual void SetPinned(bool pinned) = 0;
    virtual bool RequestSync() = 0;
    virtual bool RequestCancel() = 0;
    virtual void SetFocusLinked(bool linked) = 0;
    virtual void SavePicture(const std::string& path, int type, bool alpha) = 0;
    virtual void SetRenderSize(const QSize& size) = 0;
    virtual void SendRenderSizeStatistics(const RenderSizeChange& change) = 0;
    virtual void SuspendKeepOnTop() = 0;
    virtual void ResumeKeepOnTop() = 0;
    virtual void SetWindowActive(bool active) = 0;
    virtual void SetWindowMinimised(bool minimised) = 0;
    // Runs a modal message box with keep-on-top suspended; the dialog's result (QDialog codes).
    virtual int RunMessageBox(HLMessageBox& box) = 0;
    // The tool windows the plug-in owns, shown (and raised) on the user's request.
    virtual void ShowExposureWindow() = 0;
    virtual void ShowMaterialWindow() = 0;
    virtual void RunAboutDialog() = 0;
    virtual void RunNotificationsDialog() = 0;
    // The product name the client gave in its hello; empty without a client.
    virtual std::string GetClientProductName() = 0;
    // The application is about to quit: the render session stops.
    virtual void CloseRenderSession() = 0;
    // The translator's scene statistics report on the console.
    virtual void PrintSceneStats() = 0;
    virtual void PrintChangeEventStats() = 0;

    // Translator.
    virtual void SetFStop(float aperture) = 0;
    virtual void SetDOFEnabled(bool on) = 0;
    virtual void SetExposureRegion(double x, double y) = 0;
    virtual void SetFocusPoint(double x, double y, bool dofOn) = 0;
    virtual void BeginRenderSizeChange() = 0;
    virtual void EndRenderSizeChange() = 0;
};
