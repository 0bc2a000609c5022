#include "server/window/ExposureWindow.h"

#include "render/pipeline/ParamBlock.h"
#include "render/sampling/IToneMap.h"
#include "server/engine/MgrToneMapPresets.h"
#include "server/window/StdoutLines.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTranslator>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

using Corvane::Render::IParamBase;
using Corvane::Render::ParamBlock;

namespace {

// A tone map that maps nothing; only its parameters matter here.
class FakeToneMap : public Corvane::Render::IToneMap
{
public:
    FakeToneMap() : _block(ParamBlock::CreateParamBlock())
    {
        _block->AddListenerChangeValue(Corvane::Render::ParamChangeDelegate(this, &FakeToneMap::Changed));
    }
    ~FakeToneMap() override { _block->DeleteThis(); }
    void DeleteThis() override { delete this; }
    std::string GetName() const override { return "FakeToneMap"; }
    void InitSession(int, int) override {}
    void InitPass(int, double, double) override {}
    void Shutdown() override {}
    ParamBlock* Parameters() override { return _block; }
    void MapColors(Corvane::Color4fSSE*, Corvane::Color4fSSE*) override {}

    float Value(const std::string& name) const { return _block->GetValue<float>(name); }
    std::vector<std::string> writes;

private:
    bool Changed(IParamBase* param)
    {
        writes.push_back(param->GetName());
        return true;
    }
    ParamBlock* _block;
};

// Three float parameters with a bool and an int among them, as a tone map may have.
std::unique_ptr<FakeToneMap> MakeToneMap()
{
    auto toneMap = std::make_unique<FakeToneMap>();
    ParamBlock* block = toneMap->Parameters();
    block->AddParam<float>("WhitePoint", 0.0f, 1e15f, 10.0f);
    block->AddParam<float>("Key", -0.5f, 2.0f, 0.5f);
    block->AddParam<bool>("Enabled", false, true, true);
    block->AddParam<float>("AERegionSize", 0.0f, 1.0f, 0.75f);
    block->AddParam<int>("Mode", 0, 3, 1);
    return toneMap;
}

// Stands for a translated interface: every text of the window comes back changed.
class MarkingTranslator : public QTranslator
{
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        if (QByteArray(context) != "ExposureWindow")
            return {};
        return QString("~") + sourceText;
    }
};

struct ExposureFixture : ::testing::Test
{
    std::unique_ptr<FakeToneMap> toneMap = MakeToneMap();
    ExposureWindow window{*MgrToneMapPresets::Instance()};

    QStringList RowLabels() const
    {
        QStringList labels;
        for (int row = 0; row < window.GetForm()->rowCount(); ++row)
        {
            auto* label = qobject_cast<QLabel*>(window.GetForm()->itemAt(row, QFormLayout::LabelRole)->widget());
            labels << (label ? label->text() : QString("?"));
        }
        return labels;
    }
    QSlider* Slider(const QString& name) const { return window.findChild<QSlider*>(name); }
    QDoubleSpinBox* Spinner(const QString& name) const { return window.findChild<QDoubleSpinBox*>(name); }
};

}

TEST_F(ExposureFixture, PresetListStartsEmptyInByteOrder)
{
    EXPECT_EQ(window.Frame().titleLabel->text(), "Exposure Parameters");
    QComboBox* presets = window.GetPresetList();
    EXPECT_EQ(presets->currentIndex(), -1);
    std::vector<std::string> expected;
    for (const auto& [name, preset] : MgrToneMapPresets::Instance()->GetPresets())
        expected.push_back(name);
    ASSERT_EQ(presets->count(), int(expected.size()));
    for (int i = 0; i < presets->count(); ++i)
        EXPECT_EQ(presets->itemText(i).toStdString(), expected[size_t(i)]);
}

TEST_F(ExposureFixture, EveryFloatParameterGetsARowInByteOrderAndNothingIsWritten)
{
    ASSERT_TRUE(window.SetToneMap(toneMap.get()));
    EXPECT_EQ(RowLabels(), QStringList({"AERegionSize", "Key", "WhitePoint"}));
    EXPECT_TRUE(toneMap->writes.empty());
    EXPECT_DOUBLE_EQ(Spinner("AERegionSize")->value(), 0.75);
    EXPECT_EQ(Slider("AERegionSize")->value(), 75);
    EXPECT_EQ(window.findChild<QSlider*>("Enabled"), nullptr);
}

TEST_F(ExposureFixture, AHugeRangeKeepsTheSliderAtItsEndAndTheTypedValue)
{
    ASSERT_TRUE(window.SetToneMap(toneMap.get()));
    QSlider* slider = Slider("WhitePoint");
    QDoubleSpinBox* spinner = Spinner("WhitePoint");
    ASSERT_TRUE(slider && spinner);
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 10000);
    EXPECT_DOUBLE_EQ(spinner->minimum(), 0.0);
    EXPECT_DOUBLE_EQ(spinner->maximum(), double(1e15f));

    spinner->setValue(250.0);
    EXPECT_FLOAT_EQ(toneMap->Value("WhitePoint"), 250.0f);
    EXPECT_EQ(slider->value(), 10000);
    EXPECT_DOUBLE_EQ(spinner->value(), 250.0);
    EXPECT_EQ(toneMap->writes, std::vector<std::string>({"WhitePoint"}));

    spinner->setValue(double(1e15f));
    EXPECT_EQ(slider->value(), 10000);
    EXPECT_FLOAT_EQ(toneMap->Value("WhitePoint"), 1e15f);
}

TEST_F(ExposureFixture, TheSliderWritesThroughTheSpinBox)
{
    ASSERT_TRUE(window.SetToneMap(toneMap.get()));
    QSlider* slider = Slider("Key");
    EXPECT_EQ(slider->minimum(), -50);
    EXPECT_EQ(slider->maximum(), 200);
    slider->setValue(125);
    EXPECT_DOUBLE_EQ(Spinner("Key")->value(), 1.25);
    EXPECT_FLOAT_EQ(toneMap->Value("Key"), 1.25f);
    slider->setValue(-50);
    EXPECT_FLOAT_EQ(toneMap->Value("Key"), -0.5f);
}

TEST_F(ExposureFixture, ATranslatedInterfaceStillEditsTheToneMap)
{
    MarkingTranslator translator;
    QApplication::installTranslator(&translator);
    ExposureWindow translated{*MgrToneMapPresets::Instance()};
    QSignalSpy chosen(&translated, &ExposureWindow::ToneMapChangedSignal);
    ASSERT_TRUE(translated.SetToneMap(toneMap.get()));
    QApplication::removeTranslator(&translator);

    auto* label = qobject_cast<QLabel*>(translated.GetForm()->itemAt(1, QFormLayout::LabelRole)->widget());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "~Key");
    translated.findChild<QDoubleSpinBox*>("Key")->setValue(1.5);
    EXPECT_FLOAT_EQ(toneMap->Value("Key"), 1.5f);

    // The list shows translated names but announces the preset's own.
    QComboBox* presets = translated.GetPresetList();
    ASSERT_GT(presets->count(), 0);
    EXPECT_TRUE(presets->itemText(0).startsWith("~"));
    presets->setCurrentIndex(0);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString().toStdString(), MgrToneMapPresets::Instance()->GetPresets().begin()->first);
}

TEST_F(ExposureFixture, ChoosingAPresetEmptiesTheFormUntilTheNewToneMapArrives)
{
    QSignalSpy chosen(&window, &ExposureWindow::ToneMapChangedSignal);
    ASSERT_TRUE(window.SetToneMap(toneMap.get()));
    window.GetPresetList()->setCurrentIndex(1);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString(), window.GetPresetList()->itemText(1));
    EXPECT_EQ(window.GetForm()->rowCount(), 0);
    EXPECT_EQ(window.GetToneMap(), nullptr);
    EXPECT_EQ(window.findChild<QSlider*>(), nullptr);

    // Picking the shown preset again announces nothing.
    window.GetPresetList()->setCurrentIndex(1);
    EXPECT_EQ(chosen.count(), 1);

    auto next = MakeToneMap();
    ASSERT_TRUE(window.SetToneMap(next.get()));
    EXPECT_EQ(RowLabels(), QStringList({"AERegionSize", "Key", "WhitePoint"}));
    Spinner("Key")->setValue(0.25);
    EXPECT_FLOAT_EQ(next->Value("Key"), 0.25f);
    EXPECT_FLOAT_EQ(toneMap->Value("Key"), 0.5f);
}

// Each value the user writes is announced once, so that a finished picture can be mapped again;
// building rows and a write the block refuses announce nothing.
TEST_F(ExposureFixture, AWrittenValueIsAnnouncedOnce)
{
    QSignalSpy changed(&window, &ExposureWindow::ToneParamChangedSignal);
    ASSERT_TRUE(window.SetToneMap(toneMap.get()));
    EXPECT_EQ(changed.count(), 0);
    Spinner("Key")->setValue(1.0);
    EXPECT_EQ(changed.count(), 1);
    Slider("AERegionSize")->setValue(50);
    EXPECT_EQ(changed.count(), 2);
    // A name the block does not know is refused.
    QDoubleSpinBox* key = Spinner("Key");
    key->setObjectName("NoSuchParameter");
    key->setValue(1.5);
    EXPECT_FLOAT_EQ(toneMap->Value("Key"), 1.0f);
    EXPECT_EQ(changed.count(), 2);
}

// A value another thread writes (the exposure region a reticle's drag moves) is shown once the
// window is told, without being written back or announced; the user's next step starts from it.
TEST_F(ExposureFixture, AValueWrittenElsewhereIsShownAndTheNextStepStartsFromIt)
{
    QSignalSpy changed(&window, &ExposureWindow::ToneParamChangedSignal);
    ASSERT_TRUE(window.SetToneMap(toneMap.get()));
    std::thread([&] { toneMap->Parameters()->SetValue<float>("AERegionSize", 0.25f); }).join();
    toneMap->writes.clear();
    window.ShowParamValues();
    EXPECT_DOUBLE_EQ(Spinner("AERegionSize")->value(), 0.25);
    EXPECT_EQ(Slider("AERegionSize")->value(), 25);
    EXPECT_DOUBLE_EQ(Spinner("Key")->value(), 0.5) << "a row whose value stayed is left alone";
    EXPECT_TRUE(toneMap->writes.empty());
    EXPECT_EQ(changed.count(), 0);

    // One step of the slider from the value shown, not from the one the window was built with.
    QTest::keyClick(Slider("AERegionSize"), Qt::Key_Right);
    EXPECT_FLOAT_EQ(toneMap->Value("AERegionSize"), 0.26f);
    EXPECT_EQ(changed.count(), 1);

    // Without a tone map there is nothing to read.
    window.ClearToneMap();
    window.ShowParamValues();
}

// Before its tone map goes, the window lets go of it and of every row, without announcing a preset.
TEST_F(ExposureFixture, ClearingTheToneMapDropsEveryRow)
{
    QSignalSpy chosen(&window, &ExposureWindow::ToneMapChangedSignal);
    ASSERT_TRUE(window.SetToneMap(toneMap.get()));
    window.ClearToneMap();
    EXPECT_EQ(window.GetToneMap(), nullptr);
    EXPECT_EQ(window.GetForm()->rowCount(), 0);
    EXPECT_EQ(window.findChild<QSlider*>(), nullptr);
    EXPECT_EQ(chosen.count(), 0);
    ASSERT_TRUE(window.SetToneMap(toneMap.get()));
    EXPECT_EQ(RowLabels(), QStringList({"AERegionSize", "Key", "WhitePoint"}));
}

TEST_F(ExposureFixture, NoToneMapOrNoParametersGiveNoRows)
{
    EXPECT_FALSE(window.SetToneMap(nullptr));
    EXPECT_EQ(window.GetForm()->rowCount(), 0);

    class Bare : public FakeToneMap
    {
    public:
        ParamBlock* Parameters() override { return nullptr; }
    } bare;
    EXPECT_TRUE(window.SetToneMap(&bare));
    EXPECT_EQ(window.GetForm()->rowCount(), 0);
}

TEST(ExposureWindowClearRowsTest, NestedLayoutsAreEmptiedAndTheirWidgetsDeleted)
{
    QWidget host;
    auto* outer = new QVBoxLayout(&host);
    auto* inner = new QHBoxLayout;
    QPointer<QLabel> top = new QLabel("top");
    QPointer<QSlider> nested = new QSlider;
    outer->addWidget(top);
    outer->addLayout(inner);
    inner->addWidget(nested);
    outer->addStretch();
    ExposureWindow::ClearRows(outer);
    EXPECT_EQ(outer->count(), 0);
    EXPECT_TRUE(top.isNull());
    EXPECT_TRUE(nested.isNull());
    ExposureWindow::ClearRows(nullptr);
}

// A preset with fewer rows than the one before shrinks the shown window to them, as a fresh window
// with that preset is; one with more rows grows it.
TEST_F(ExposureFixture, ThePresetsRowsGiveTheWindowsSize)
{
    auto many = std::make_unique<FakeToneMap>();
    for (char name = 'A'; name <= 'P'; ++name)
        many->Parameters()->AddParam<float>(std::string(1, name), 0.0f, 1.0f, 0.5f);
    ExposureWindow fresh{*MgrToneMapPresets::Instance()};
    fresh.show();
    ASSERT_TRUE(fresh.SetToneMap(toneMap.get()));
    QApplication::processEvents();
    const QSize few = fresh.size();

    window.show();
    ASSERT_TRUE(window.SetToneMap(many.get()));
    QApplication::processEvents();
    ASSERT_GT(window.height(), few.height());

    window.GetPresetList()->setCurrentIndex(1);
    ASSERT_TRUE(window.SetToneMap(toneMap.get()));
    QApplication::processEvents();
    EXPECT_EQ(window.size(), few);

    window.GetPresetList()->setCurrentIndex(2);
    ASSERT_TRUE(window.SetToneMap(many.get()));
    QApplication::processEvents();
    EXPECT_GT(window.height(), few.height());
}

// A preset chosen while the window is open: the new tone map's rows are built in a window on
// screen, and the window fits them, each control at least as large as it asks (the fit counted
// rows the layout had not shown yet as empty, and a slider beside a wide spin box was squeezed to a
// dot). A tone map with fewer rows gets a smaller window.
TEST_F(ExposureFixture, TheRowsOfAPresetChosenWhileTheWindowIsOpenFitInIt)
{
    window.show();
    QApplication::processEvents();
    auto fits = [&] {
        QApplication::processEvents();
        EXPECT_GE(window.width(), window.sizeHint().width());
        EXPECT_GE(window.height(), window.sizeHint().height());
        for (QWidget* control : window.findChildren<QWidget*>())
        {
            if (!qobject_cast<QSlider*>(control) && !qobject_cast<QDoubleSpinBox*>(control))
                continue;
            SCOPED_TRACE(control->metaObject()->className() + (" " + control->objectName().toStdString()));
            EXPECT_TRUE(control->isVisible());
            EXPECT_GE(control->width(), control->sizeHint().width());
            EXPECT_TRUE(window.rect().contains(QRect(control->mapTo(&window, QPoint(0, 0)), control->size())));
        }
    };
    ASSERT_TRUE(window.SetToneMap(toneMap.get()));
    fits();

    window.GetPresetList()->setCurrentIndex(1);
    auto next = MakeToneMap();
    ASSERT_TRUE(window.SetToneMap(next.get()));
    {
        SCOPED_TRACE("the same rows again");
        fits();
    }
    const int height = window.height();

    window.GetPresetList()->setCurrentIndex(2);
    FakeToneMap small;
    small.Parameters()->AddParam<float>("Key", 0.0f, 1.0f, 0.5f);
    ASSERT_TRUE(window.SetToneMap(&small));
    {
        SCOPED_TRACE("one row");
        fits();
    }
    EXPECT_LT(window.height(), height);
}

// ---- the step's line on standard output ----------------------------------------------------

namespace {

// Standard output sent into a pipe for the test's span (its capacity cut to a page, so that a few
// lines fill it); nothing reads it until the test says so.
class StdoutPipe
{
public:
    StdoutPipe()
    {
        std::fflush(stdout);
        int ends[2];
        if (::pipe(ends) != 0)
            return;
        _read = ends[0];
        ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
        _saved = ::dup(STDOUT_FILENO);
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[1]);
    }
    ~StdoutPipe()
    {
        Restore();
        if (_reader.joinable())
            _reader.join();
        if (_read >= 0)
            ::close(_read);
    }
    bool Ready() const { return _read >= 0 && _saved >= 0; }
    // From now on a thread takes everything written until standard output is restored.
    void StartReading()
    {
        _reader = std::thread([this] {
            char buffer[4096];
            ssize_t got;
            while ((got = ::read(_read, buffer, sizeof buffer)) > 0)
                _text.append(buffer, size_t(got));
        });
    }
    // Everything written, once the lines are out and standard output is back.
    std::string Text()
    {
        Restore();
        if (_reader.joinable())
            _reader.join();
        return _text;
    }

private:
    void Restore()
    {
        if (_saved < 0)
            return;
        std::fflush(stdout);
        ::dup2(_saved, STDOUT_FILENO);
        ::close(_saved);
        _saved = -1;
    }
    int _read = -1;
    int _saved = -1;
    std::thread _reader;
    std::string _text;
};

}

// Every step of a drag prints its "Param ... Changed ..." line, in the order of the steps, while
// nobody reads standard output: the window's thread never waits for the output (it once stood
// 74 ms in one write). 300 lines are far more than the pipe holds; a step that waited for them
// would hang here until the watchdog reads them out.
TEST_F(ExposureFixture, EachStepsLineIsPrintedInOrderWithoutWaitingForTheOutput)
{
    ASSERT_TRUE(window.SetToneMap(toneMap.get()));
    QSlider* slider = Slider("Key");
    ASSERT_NE(slider, nullptr);
    std::string expected, printed;
    bool waited = false;
    char line[64];
    {
        StdoutPipe output;
        ASSERT_TRUE(output.Ready());
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> hold(lock);
            if (!finished.wait_for(hold, std::chrono::seconds(20), [&] { return done; })) {
                waited = true;
                output.StartReading();
            }
        });
        for (int step = 0; step < 300; ++step) {
            const int value = step % 2 ? 150 : -25 + step % 100;
            if (slider->value() == value)
                continue;
            slider->setValue(value);
            std::snprintf(line, sizeof line, "Param Key Changed %f\n", value / 100.0);
            expected += line;
        }
        {
            std::lock_guard<std::mutex> hold(lock);
            done = true;
        }
        finished.notify_one();
        watchdog.join();
        if (!waited)
            output.StartReading();
        StdoutLines::Flush();
        printed = output.Text();
    }
    EXPECT_FALSE(waited) << "the steps waited for standard output";
    EXPECT_EQ(printed, expected);
}
