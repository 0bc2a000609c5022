#include "server/window/ExposureWindow.h"

#include "render/pipeline/ParamBlock.h"
#include "render/sampling/IToneMap.h"
#include "server/engine/MgrToneMapPresets.h"
#include "server/window/BezelButtonStyle.h"
#include "server/window/StdoutLines.h"
#include "server/window/WindowResources.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <string>

using Corvane::Render::IParam;
using Corvane::Render::IParamBase;
using Corvane::Render::IToneMap;
using Corvane::Render::ParamBlock;
using Corvane::Render::ParamVisitDelegate;

namespace {

// The slider covers at most -100..100 in steps of 0.01; the spin box the parameter's whole range.
int SliderMinimum(float minimum)
{
    return minimum > -100.0f ? int(std::trunc(minimum * 100.0f)) : -10000;
}

int SliderMaximum(float maximum)
{
    return maximum < 100.0f ? int(std::trunc(maximum * 100.0f)) : 10000;
}

}

ExposureWindow::ExposureWindow(MgrToneMapPresets& presets) : _style(new BezelButtonStyle)
{
    SetToolWindowOpacities(*_style);
    resize(400, 400);
    _frame = BuildToolWindowFrame(this, _style, tr("Exposure Parameters"), WindowColour(kExposureWindowText));

    auto* presetLabel = new QLabel(tr("Tonemap Preset:"));
    SetToolWindowLabelPalette(presetLabel, WindowColour(kExposureWindowText));
    _presetList = new QComboBox;
    auto* presetRow = new QHBoxLayout;
    presetRow->addWidget(presetLabel, 0);
    presetRow->addWidget(_presetList, 0);
    presets.VisitNames(MgrToneMapPresets::NameVisitor(this, &ExposureWindow::AddPresetName));

    _form = new QFormLayout;
    _form->setContentsMargins(0, 0, 0, 0);

    _frame.outerLayout->addLayout(presetRow);
    _frame.outerLayout->addLayout(_form);
    _frame.outerLayout->addStretch();

    _presetList->setCurrentIndex(-1);
    connect(_presetList, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        if (index >= 0)
            ToneMapChanged(_presetList->itemData(index).toString());
    });
}

ExposureWindow::~ExposureWindow()
{
    delete _frame.closeButton;
    delete _style;
}

bool ExposureWindow::AddPresetName(const std::string& name)
{
    // The list shows the translated name; the announcement carries the preset's own name, which is
    // what the translator looks presets up by.
    const QString own = QString::fromStdString(name);
    _presetList->addItem(tr(name.c_str()), own);
    return true;
}

bool ExposureWindow::SetToneMap(IToneMap* toneMap)
{
    _toneMap = toneMap;
    if (!toneMap || !_form)
        return false;
    ParamBlock* block = toneMap->Parameters();
    if (!block)
        return true;
    block->VisitParams(ParamVisitDelegate(this, &ExposureWindow::AddParamRow));
    // The outer layout keeps the size of the rows it last laid out until it is activated again, and
    // the window's minimum height with it: without this the window kept the height of the preset
    // before, rows or not.
    if (layout())
        layout()->activate();
    adjustSize();
    return true;
}

bool ExposureWindow::AddParamRow(const std::string& name, IParamBase* param)
{
    // Other kinds of parameter get no row, but the walk goes on so that every float parameter
    // is shown.
    auto* floatParam = dynamic_cast<IParam<float>*>(param);
    if (!floatParam)
        return true;
    float minimum = 0.0f;
    float maximum = 0.0f;
    if (!floatParam->GetRange(minimum, maximum))
        return true;
    const float value = floatParam->GetValue();

    // Only the label is translated: the controls carry the parameter's own name, by which the
    // value is written back.
    const QString own = QString::fromStdString(name);
    auto* label = new QLabel(tr(name.c_str()));
    SetToolWindowLabelPalette(label, WindowColour(kExposureWindowText));

    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(own);
    slider->setRange(SliderMinimum(minimum), SliderMaximum(maximum));

    auto* spinner = new QDoubleSpinBox;
    spinner->setObjectName(own);
    spinner->setRange(minimum, maximum);

    auto* row = new QHBoxLayout;
    row->addWidget(slider, 0);
    row->addWidget(spinner, 0);

    _sliderToSpinner[slider] = spinner;
    _spinnerToSlider[spinner] = slider;
    connect(slider, &QSlider::valueChanged, this, &ExposureWindow::sliderChanged);
    connect(spinner, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &ExposureWindow::spinnerChanged);
    spinner->setValue(value);
    // Connected only now, so that building a row never writes the value back.
    connect(spinner, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &ExposureWindow::setToneParamValue);

    _form->addRow(label, row);
    // In a window on screen (a preset chosen while it is open) the layout would show the new row
    // only once the event loop runs again, after SetToneMap has fitted the window: a hidden row
    // counts for nothing in the fit, and the window kept a size its rows did not fit in (a slider
    // beside a wide spin box squeezed to a dot).
    if (isVisible())
    {
        label->show();
        slider->show();
        spinner->show();
    }
    return true;
}

void ExposureWindow::sliderChanged(int iValue)
{
    const auto found = _sliderToSpinner.find(static_cast<QSlider*>(sender()));
    if (found == _sliderToSpinner.end())
        return;
    found->second->setValue(iValue * 0.01);
}

void ExposureWindow::spinnerChanged(double fValue)
{
    const auto found = _spinnerToSlider.find(static_cast<QDoubleSpinBox*>(sender()));
    if (found == _spinnerToSlider.end())
        return;
    FollowWithSlider(found->second, fValue);
}

void ExposureWindow::FollowWithSlider(QSlider* slider, double value)
{
    // The slider only follows: a slider held at its end must not pull a larger typed value back
    // to its own, nor write that value a second time. The clamp in double keeps huge ranges from
    // overflowing the int.
    const double scaled = std::trunc(value * 100.0);
    const int position = int(std::clamp(scaled, double(slider->minimum()), double(slider->maximum())));
    const QSignalBlocker blocker(slider);
    slider->setValue(position);
}

void ExposureWindow::ShowParamValues()
{
    ParamBlock* block = _toneMap ? _toneMap->Parameters() : nullptr;
    if (!block)
        return;
    for (const auto& [spinner, slider] : _spinnerToSlider)
    {
        const std::string name = spinner->objectName().toLocal8Bit().toStdString();
        IParam<float>* param = block->GetParam<float>(name);
        if (!param)
            continue;
        const double value = param->GetValue();
        // A row whose value did not move is left as it is, text being typed and all.
        if (spinner->valueFromText(spinner->textFromValue(value)) == spinner->value())
            continue;
        // Blocked, so that showing the value neither writes it back nor maps the picture again.
        const QSignalBlocker blocker(spinner);
        spinner->setValue(value);
        FollowWithSlider(slider, spinner->value());
    }
}

void ExposureWindow::setToneParamValue(double fValue)
{
    QObject* from = sender();
    if (!from)
        return;
    const std::string name = from->objectName().toLocal8Bit().toStdString();
    // Written by a thread of its own, in order: a slow standard output never holds the drag.
    // std::to_string formats a double as "%f" does.
    StdoutLines::Print("Param " + name + " Changed " + std::to_string(fValue) + "\n");
    if (!_toneMap)
        return;
    ParamBlock* block = _toneMap->Parameters();
    if (block && block->SetValue<float>(name, float(fValue)))
        emit ToneParamChangedSignal();
}

void ExposureWindow::ToneMapChanged(const QString& sName)
{
    ClearToneMap();
    emit ToneMapChangedSignal(sName);
}

void ExposureWindow::ClearToneMap()
{
    ClearRows(_form);
    // Every slider and spin box lived in the form, so none of the pairs is left.
    _sliderToSpinner.clear();
    _spinnerToSlider.clear();
    _toneMap = nullptr;
}

void ExposureWindow::ClearPresetChoice()
{
    const QSignalBlocker blocker(_presetList);
    _presetList->setCurrentIndex(-1);
}

void ExposureWindow::ClearRows(QLayout* layout)
{
    if (!layout)
        return;
    // A form keeps the rows of taken items as empty rows, which later rows would sit under.
    if (auto* form = qobject_cast<QFormLayout*>(layout))
    {
        while (form->rowCount() > 0)
            form->removeRow(0);
        return;
    }
    while (QLayoutItem* item = layout->takeAt(0))
    {
        if (QLayout* inner = item->layout())
            ClearRows(inner);
        else if (QWidget* widget = item->widget())
            delete widget;
        delete item;
    }
}

void ExposureWindow::paintEvent(QPaintEvent*)
{
    PaintToolWindowBackground(this, WindowColour(kExposureWindowBackground));
}
