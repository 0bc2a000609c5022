#pragma once

// The tool window in which the user picks a tone-map preset and edits, live, every float
// parameter of the tone map the picture is currently mapped with. It keeps no copy of a value:
// each change goes straight into the tone map's parameter block, which the render session reads
// for the next frame. A preset choice is only announced (ToneMapChangedSignal); the app-UI lets
// the translator install it and hands the new tone map back through SetToneMap.

#include "server/window/BorderlessWindow.h"

#include <map>
#include <string>

class MgrToneMapPresets;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QLayout;
class QSlider;

namespace Corvane::Render {
class IParamBase;
class IToneMap;
}

class ExposureWindow : public BorderlessWindow
{
    Q_OBJECT

public:
    // presets gives the names of the preset list; it is only read while building the window.
    explicit ExposureWindow(MgrToneMapPresets& presets);
    ~ExposureWindow() override;

    // Builds one row per float parameter of the tone map (null: none). False for a null tone map;
    // existing rows stay, so the caller empties the form first (a preset choice does).
    bool SetToneMap(Corvane::Render::IToneMap* toneMap);
    Corvane::Render::IToneMap* GetToneMap() const { return _toneMap; }
    bool AddParamRow(const std::string& name, Corvane::Render::IParamBase* param);
    static void ClearRows(QLayout* layout);
    // Every row gone and no tone map edited: before the tone map goes (a session's end).
    void ClearToneMap();
    // The list shows no preset again, as when the window was made, and announces nothing: a new
    // session's chain starts with its own tone map, whatever was chosen in the session before.
    void ClearPresetChoice();
    // Every row shows its parameter's value as the tone map holds it now, after another thread
    // wrote it (a reticle's drag moves the exposure region). Writes nothing back and announces
    // nothing: the change is already in the tone map, and the picture is mapped again for it
    // where it was made.
    void ShowParamValues();

    QComboBox* GetPresetList() const { return _presetList; }
    QFormLayout* GetForm() const { return _form; }
    const ToolWindowFrame& Frame() const { return _frame; }

signals:
    void ToneMapChangedSignal(const QString& sName);
    // A parameter of the edited tone map took a new value, so the picture may be mapped again.
    void ToneParamChangedSignal();

public slots:
    void setToneParamValue(double fValue);
    void sliderChanged(int iValue);
    void spinnerChanged(double fValue);
    void ToneMapChanged(const QString& sName);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool AddPresetName(const std::string& name);
    // The slider of a row follows its spin box's value without writing it a second time.
    static void FollowWithSlider(QSlider* slider, double value);

    BezelButtonStyle* _style;
    ToolWindowFrame _frame;
    QComboBox* _presetList = nullptr;
    QFormLayout* _form = nullptr;
    Corvane::Render::IToneMap* _toneMap = nullptr;
    std::map<QSlider*, QDoubleSpinBox*> _sliderToSpinner;
    std::map<QDoubleSpinBox*, QSlider*> _spinnerToSlider;
};
